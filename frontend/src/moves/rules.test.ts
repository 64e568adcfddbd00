import { describe, expect, it } from "vitest";
import type { FolderView, PageView } from "../client";
import { GRID_ORDER } from "../grid";
import { carry, deletedPageNotice, landingAfterDelete, movedTasks, movePreview, pickerOptions, reorder, roomPreview, sentNotice, settleSwaps } from "./rules";

/** A page from "cell:tag" words; every other cell empty. */
function page(grid: string, id = "page-1"): PageView {
  const at = Object.fromEntries(grid.split(" ").filter(Boolean).map((w) => w.split(":")));
  return { id, name: null, cells: GRID_ORDER.map((cell) => ({ cell, id: at[cell] ?? null, title: at[cell] ?? null, star: false, body: "" })) };
}

const full = (except: string[]) => GRID_ORDER.filter((c) => !except.includes(c)).map((c) => `${c}:${c.toLowerCase()}`).join(" ");

describe("carrying a task", () => {
  it.each([
    // page, held, displaced cell, swaps
    ["D4 to B2 where only A1, C1 and D4 are free", full(["A1", "C1"]), { id: "d4", from: "D4", at: "B2" }, "A1", [["B2", "A1"], ["D4", "B2"]]],
    ["onto an occupied neighbour with nothing else free", full([]), { id: "b2", from: "B2", at: "C2" }, "B2", [["B2", "C2"]]],
    ["onto an empty cell", "A1:x", { id: "x", from: "A1", at: "B1" }, null, [["A1", "B1"]]],
    ["back where it started", "A1:x", { id: "x", from: "A1", at: "A1" }, null, []],
    ["after it left its cell", "A2:x", { id: "x", from: "A1", at: "B1" }, null, []],
  ])("%s", (_, grid, held, displaced, swaps) => {
    const p = page(grid);
    expect(movePreview(p, held).displaced).toBe(displaced);
    expect(settleSwaps(p, held)).toEqual(swaps);
  });

  it("draws the carried task at its place and the one in the way aside", () => {
    const { page: shown } = movePreview(page("A1:x B1:y"), { id: "x", from: "A1", at: "B1" });
    const at = (cell: string) => shown.cells.find((c) => c.cell === cell)!.id;
    expect([at("A1"), at("B1")]).toEqual(["y", "x"]);
  });
});

describe("notices", () => {
  it.each([
    [1, "Later", [], "Sent to Later"],
    [3, "Later", ["a", "b", "c"], "Sent 3 tasks to Later — 3 bumped to Work (inbox)"],
    [2, "page 2", ["Old one"], 'Sent 2 tasks to page 2 — "Old one" bumped to Work (inbox)'],
  ])("%i sent to %s, bumped %j", (n, label, bumped, text) => expect(sentNotice(n, label, bumped, "Work")).toBe(text));

  it.each([
    [2, null, 0, "Deleted page 2"],
    [2, "Later", 1, "Deleted Later page and its 1 task"],
    [3, null, 4, "Deleted page 3 and its 4 tasks"],
  ])("page %i named %s with %i tasks", (n, name, tasks, text) => expect(deletedPageNotice(n, name, tasks)).toBe(text));
});

describe("compacting", () => {
  const folder = (...grids: string[]): FolderView => ({ pages: grids.map((grid, i) => page(grid, `page-${i + 1}`)), problems: [], waiting: [], frozen: [] });
  it.each([
    // Three tasks slide up one cell each: six cells changed, three tasks moved.
    ["up a column", folder("A2:a A3:b A4:c"), folder("A1:a A2:b A3:c"), 3],
    ["onto the first page", folder("A1:a", "B1:b B2:c"), folder("A1:a B1:b B2:c", ""), 2],
    ["already packed", folder("A1:a B1:b"), folder("A1:a B1:b"), 0],
    ["a task gone meanwhile is not counted", folder("A2:a A3:b"), folder("A1:a"), 1],
  ])("counts the tasks that moved %s", (_, before, after, moved) => expect(movedTasks(before, after)).toBe(moved));
});

describe("pages and tabs", () => {
  it.each([
    [2, 3, 1], // deleting page 3 of 3 lands on page 2
    [0, 3, 0], // page 1 of 3: the page now first
    [1, 3, 1],
  ])("deleting index %i of %i lands on %i", (index, count, to) => expect(landingAfterDelete(index, count)).toBe(to));

  it.each([
    [2, 1, 3, 2], // past the last page stops there
    [0, -1, 3, 0],
    [1, 1, 3, 2],
  ])("carrying %i by %i among %i: %i", (to, step, count, at) => expect(carry(to, step as 1 | -1, count)).toBe(at));

  it("puts a carried item at its place, the others in order", () => {
    expect(reorder(["a", "b", "c", "d"], 0, 2)).toEqual(["b", "c", "a", "d"]);
    expect(reorder(["a", "b", "c", "d"], 3, 1)).toEqual(["a", "d", "b", "c"]);
  });
});

describe("the folder picker", () => {
  const folders = ["Work", "Homework", "Play"];
  it.each([
    ["wo", null, [{ folder: "Work" }, { folder: "Homework" }]],
    ["wo", {}, [{ folder: "Work" }, { folder: "Homework" }, { add: "wo" }]],
    ["WORK", {}, [{ folder: "Work" }, { folder: "Homework" }]],
    ["  ", {}, folders.map((folder) => ({ folder })).filter((o) => o.folder.includes("  "))],
    ["pl", { existing: ["Play", "pl"] }, [{ folder: "Play" }]],
  ])("%j with add %o", (query, add, options) => expect(pickerOptions(folders, query, add)).toEqual(options));
});

describe("making room for a new task", () => {
  const grid = (p: ReturnType<typeof page>) => p.cells.filter((c) => c.id).map((c) => `${c.cell}:${c.id}`).join(" ");
  it.each([
    ["a chain down the column, applied in order", "A1:x A2:y", "A1", [["A2", "A3"], ["A1", "A2"]], false, "A2:x A3:y"],
    ["the last task bumped", "A1:x A2:y", "A1", [["A1", "A2"]], true, "A2:x"],
    ["a free cell", "B1:z", "A1", [], false, "B1:z"],
    ["a move from a cell the page does not have", "A1:x", "A1", [["E9", "A2"]], false, "A1:x"],
  ])("%s", (_, cells, cell, moves, bumps, shown) =>
    expect(grid(roomPreview(page(cells), cell, { moves: moves.map(([from, to]) => ({ from, to })), bumps }))).toBe(shown),
  );
});
