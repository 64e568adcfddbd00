import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ListView } from "./ListView";
import type { Row } from "./slots";

const rows: Row[] = Array.from({ length: 500 }, (_, i) => ({ id: `T${i}`, title: `Task ${i}`, star: false, body: "", note: i % 2 ? "due" : null }));

const props = { selected: 0, label: "Captured", empty: "Nothing to triage.", marks: new Set<string>(), onSelect: () => {}, onScrollSelect: () => {} };

afterEach(cleanup);

describe("the list view", () => {
  it("draws a screenful of a long list, not every row", () => {
    render(<ListView {...props} rows={rows} />);
    const drawn = screen.getAllByRole("option");
    expect(drawn.length).toBeGreaterThan(20);
    expect(drawn.length).toBeLessThan(100);
    expect(drawn[0].getAttribute("aria-selected")).toBe("true");
  });

  it("draws the selected row of a long list wherever it lies, so that it can be scrolled into view", () => {
    render(<ListView {...props} rows={rows} selected={323} />);
    const selected = screen.getAllByRole("option").filter((row) => row.getAttribute("aria-selected") === "true");
    expect(selected.map((row) => row.textContent)).toEqual(["Task 323due"]);
  });

  it("names its list, marks rows and answers a click with the row's rank", () => {
    const onSelect = vi.fn();
    render(<ListView {...props} rows={rows.slice(0, 3)} marks={new Set(["T2"])} onSelect={onSelect} />);
    expect(screen.getByRole("listbox", { name: "Captured" })).toBeTruthy();
    const drawn = screen.getAllByRole("option");
    expect(drawn.map((row) => row.hasAttribute("data-marked"))).toEqual([false, false, true]);
    expect(drawn[1].textContent).toContain("due");
    fireEvent.click(drawn[2]);
    expect(onSelect).toHaveBeenCalledWith(2);
  });

  it("shows the empty text for no rows", () => {
    render(<ListView {...props} rows={[]} />);
    expect(screen.getByText("Nothing to triage.")).toBeTruthy();
    expect(screen.queryByRole("listbox")).toBeNull();
  });
});
