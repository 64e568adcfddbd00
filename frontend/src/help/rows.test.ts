import { describe, expect, it } from "vitest";
import { hotkeyGrid, type HotkeySection } from "./rows";

const sections = (under: Parameters<typeof hotkeyGrid>[0], mac = false) =>
  hotkeyGrid(under, mac).filter((s): s is HotkeySection => s !== null);
const rowsOf = (under: Parameters<typeof hotkeyGrid>[0], mac = false) => sections(under, mac).flatMap((s) => s.rows);
const labels = (under: Parameters<typeof hotkeyGrid>[0]) => rowsOf(under).map((r) => (r.unavailable ? `~${r.label}` : r.label));

describe("hotkeyGrid", () => {
  it("lays out normal's groups, pairs the tab keys and adds the digit rows", () => {
    const grid = hotkeyGrid("normal", false);
    expect(grid.map((s) => s?.group ?? null)).toEqual(["Pages", "Task", "Tabs", "App", null, null, null, null]);
    const pages = grid[0]!.rows.map((r) => `${r.keys} ${r.label}`);
    expect(pages[0]).toBe("h / ← Left");
    expect(pages.at(-1)).toBe("1 … 9 Go to page");
    const tabs = grid[2]!.rows.map((r) => `${r.keys} ${r.label}`);
    expect(tabs).toEqual([
      "Ctrl T New tab",
      "Ctrl W Close tab",
      "n Go to Inbox",
      "Alt H / Alt L Previous / next tab",
      "Alt I Move tab left",
      "Alt O Move tab right",
      "Ctrl 1 … 9 Go to tab",
    ]);
    const app = grid[3]!.rows.map((r) => `${r.keys} ${r.label}`);
    expect(app).toEqual(["Ctrl K Command palette", "? Hotkeys", "Ctrl + Zoom in", "Ctrl - Zoom out", "Ctrl 0 Reset zoom"]);
  });

  it("never lists hidden entries, palette commands or the completion keys", () => {
    const all = labels("normal");
    for (const label of ["Back", "Undo delete", "Take the @ completion", "Compact current page", "New task"])
      expect(all.filter((l) => l === label).length).toBe(label === "New task" ? 1 : 0);
  });

  it("strikes through what the Inbox cannot do and offers sections", () => {
    const all = labels("inbox");
    for (const label of ["~Left", "~Right", "~Go to Postponed", "~Move tab left", "~Move tab right", "Go to section"])
      expect(all).toContain(label);
    expect(all).not.toContain("Go to Inbox");
    expect(all).not.toContain("Go to page");
  });

  it("strikes View through while reading", () => {
    expect(labels("peek")).toContain("~View");
    expect(labels("peek")).not.toContain("Go to page");
  });

  it("lists the move keys under a carried task", () => {
    const grid = hotkeyGrid("move", true);
    expect(grid.map((s) => s?.group ?? null)).toEqual(["Pages", null, "Tabs", "App", null, "Move", null, null]);
    expect(grid[0]!.rows.map((r) => r.label)).toEqual(["Go to page"]);
    expect(grid[2]!.rows.map((r) => r.keys)).toEqual(["⌘ 1 … 9"]);
    expect(grid[5]!.rows.map((r) => r.label)).toContain("Put the task here");
    expect(grid[5]!.rows.map((r) => r.label)).not.toContain("Move task to another folder"); // a palette command
  });

  it("shows the filter's own group when filtering", () => {
    expect(hotkeyGrid("filter", false)[7]?.rows.map((r) => `${r.keys} ${r.label}`)).toEqual(["⇧ ⇥ Back to the query"]);
  });
});
