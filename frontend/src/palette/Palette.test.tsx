import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Palette } from "./Palette";

const none = { syncProblem: false, updatesReady: false, updateInstalled: false };

afterEach(cleanup);

function open(under: Parameters<typeof Palette>[0]["under"] = "normal") {
  const run = vi.fn();
  render(<Palette under={under} state={none} run={run} />);
  const field = screen.getByRole("textbox", { name: "Run a command" }) as HTMLInputElement;
  const list = screen.getByRole("listbox", { name: "Commands" });
  const highlighted = () => screen.getByRole("option", { selected: true }).getAttribute("data-action");
  return { run, field, list, highlighted };
}

describe("Palette", () => {
  it("opens with the focus in the query and runs the first match of an alias", () => {
    const { run, field, highlighted } = open();
    expect(document.activeElement).toBe(field);
    expect(highlighted()).toBe("addTask");
    fireEvent.change(field, { target: { value: "cp" } });
    expect(highlighted()).toBe("compactPage");
    expect(screen.getAllByRole("option")[0].textContent).toBe("Compact current pagecp");
    fireEvent.keyDown(field, { key: "Enter" });
    expect(run).toHaveBeenCalledWith("compactPage");
  });

  it("moves the highlight without wrapping and holds it to a shorter list", () => {
    const { field, highlighted } = open("peek");
    fireEvent.keyDown(field, { key: "ArrowUp" });
    expect(highlighted()).toBe("addTask");
    for (let i = 0; i < 20; i++) fireEvent.keyDown(field, { key: "ArrowDown" });
    expect(highlighted()).toBe("forceSync");
    fireEvent.change(field, { target: { value: "current" } });
    expect(highlighted()).toBe("revealFolder");
  });

  it("walks the list by j and k and sends other characters back to the query", () => {
    const { field, list, highlighted } = open();
    fireEvent.keyDown(field, { key: "Tab" });
    expect(document.activeElement).toBe(list);
    fireEvent.keyDown(list, { key: "j" });
    fireEvent.keyDown(list, { key: "j" });
    fireEvent.keyDown(list, { key: "k" });
    expect(highlighted()).toBe("revealFolder");
    fireEvent.keyDown(list, { key: "f" });
    expect(field.value).toBe("f");
    expect(document.activeElement).toBe(field);
    expect(highlighted()).toBe("revealFolder"); // first of "f": labels holding it, in table order
    fireEvent.keyDown(field, { key: "Tab" });
    fireEvent.keyDown(list, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(field);
  });

  it("runs a clicked row without taking the focus, and says when nothing matches", () => {
    const { run, field } = open();
    const row = screen.getAllByRole("option")[2];
    expect(fireEvent.mouseDown(row)).toBe(false);
    fireEvent.click(row);
    expect(run).toHaveBeenCalledWith("openTerminal");
    fireEvent.change(field, { target: { value: "nothing like it" } });
    expect(screen.queryAllByRole("option")).toEqual([]);
    expect(screen.getByText("No command matches.")).toBeTruthy();
    fireEvent.keyDown(field, { key: "Enter" });
    expect(run).toHaveBeenCalledTimes(1);
  });

  it("shows the keys of a command's source entry", () => {
    open();
    expect(screen.getAllByRole("option")[0].textContent).toBe("New tasknti");
  });
});
