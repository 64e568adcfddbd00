import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { useStore } from "../store";
import { FirstRunScreen } from "./FirstRunScreen";
import { backEnd } from "../testing/backEnd";

// The back end behind the page's channel: git runs and nothing is missing.
backEnd(({ cmd }) => ({ ok: true, value: cmd === "developer_tools" ? true : null }));

afterEach(cleanup);

async function welcome() {
  useStore.getState().setMode("firstRun");
  render(
    <>
      <button type="button">outside</button>
      <FirstRunScreen />
    </>,
  );
  const make = await screen.findByRole("button", { name: "Make a new repo" });
  const use = screen.getByRole("button", { name: "Use a git repo I have" });
  const box = screen.getByLabelText("First run");
  const [before, after] = [box.firstElementChild as HTMLElement, box.lastElementChild as HTMLElement];
  return { make, use, before, after };
}

const key = (k: string) => act(() => void fireEvent.keyDown(document.activeElement ?? document.body, { key: k }));

describe("the first-run screen's focus", () => {
  it("starts on the step's first button; l and h move between the buttons and stop at the ends", async () => {
    const { make, use } = await welcome();
    expect(document.activeElement).toBe(make);
    await key("h");
    expect(document.activeElement).toBe(make);
    await key("l");
    await key("ArrowRight");
    expect(document.activeElement).toBe(use);
  });

  it("wraps at the focus stops and comes back when focus leaves the screen", async () => {
    const { make, use, before, after } = await welcome();
    act(() => after.focus());
    expect(document.activeElement).toBe(make);
    act(() => before.focus());
    expect(document.activeElement).toBe(use);
    act(() => screen.getByRole("button", { name: "outside" }).focus());
    expect(document.activeElement).toBe(use);
  });
});
