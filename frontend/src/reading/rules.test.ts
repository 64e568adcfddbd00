import { describe, expect, test } from "vitest";
import type { CellView, FolderView, RepoIssueView } from "../client";
import {
  countText,
  counterText,
  folderResults,
  matches,
  moveSelection,
  openingOf,
  pageRun,
  queryWords,
  repoResults,
  startRun,
  walk,
  type PeekItem,
  type Run,
} from "./rules";

const cell = (cell: string, id: string | null, title: string | null = id, body = ""): CellView => ({ cell, id, title, star: false, body });
const view = (pages: CellView[][], waiting: FolderView["waiting"] = []): FolderView => ({
  pages: pages.map((cells, i) => ({ id: `page-${i + 1}`, name: null, cells })),
  problems: [],
  waiting,
  frozen: [],
});

describe("matching", () => {
  test.each([
    ["milk BUY", "Buy oat milk", "", true],
    ["buy milk x", "Buy oat milk", "", false],
    ["  ", "anything", "", true],
    ["oat", null, "the body says OAT", true],
    ["milk\tlist", "Buy oat milk", "shopping list", true],
    ["kb", "milk", "body", false],
  ])("%j against %j / %j: %s", (query, title, body, want) => {
    expect(matches(queryWords(query), title, body)).toBe(want);
  });
});

describe("folder results", () => {
  const folder = view(
    [
      [cell("B1", "b", "milk two"), cell("A2", "a", "milk one"), cell("C1", "c", "bread")],
      [],
      [cell("A1", "d", "Plan", "get milk")],
    ],
    [
      { id: "w1", title: "milk due", date: "2026-01-01", star: true, bumped: false, body: "", exact: false },
      { id: "w2", title: "milk later", date: "2027-01-01", star: false, bumped: false, body: "", exact: false },
    ],
  );
  const due = (date: string) => date < "2026-06-01";

  test("list pages in column-major order, then waiting entries, and count pages", () => {
    const results = folderResults(folder, queryWords("milk"), due);
    expect(results.map((r) => [r.id, r.where, r.spot?.cell ?? null])).toEqual([
      ["a", "page 1", "A2"],
      ["b", "page 1", "B1"],
      ["d", "page 3", "A1"],
      ["w1", "inbox", null],
      ["w2", "postponed", null],
    ]);
    expect(countText(results.slice(0, 3), "milk")).toBe("3 matches on 2 pages");
    expect(countText(results.slice(0, 1), "milk")).toBe("1 match");
  });

  test("a blank query gives no results and no count; a query without results counts none", () => {
    expect(folderResults(folder, queryWords("   "), due)).toEqual([]);
    expect(countText([], "  ")).toBeNull();
    expect(countText([], "zebra")).toBe("0 matches");
  });
});

/** A record of the repository list titled "milk {id}", starred when its id is "p". */
const record = (folder: string | null, id: string, page: string | null, cell: string | null, due = false): RepoIssueView => ({
  folder, id, title: `milk ${id}`, body: "", page, cell, star: id === "p", due,
});

test("repository results tell captures, due tasks, tasks on pages and postponed ones", () => {
  const results = repoResults(
    [record(null, "c", null, null), record("work", "d", null, null, true), record("work", "p", "page-2", "B3"), record("home", "w", null, null)],
    queryWords("milk"),
    (id) => id === "c",
  );
  expect(results.map((x) => [x.where, x.section ?? null, x.star])).toEqual([
    ["captured", "Captured", true],
    ["work (inbox)", "work (inbox)", false],
    ["work · page 2 · B3", null, true],
    ["home · postponed", null, false],
  ]);
  expect(results[2].at).toEqual({ page: "page-2", cell: "B3" });
});

test("a repository result opens where its task is, selected there", () => {
  const list = [record(null, "c", null, null), record("work", "d", null, null, true), record("work", "p", "page-2", "B3"), record("home", "q", "page-1", null), record("home", "w", null, null)];
  expect(repoResults(list, queryWords("milk"), () => false).map(openingOf)).toEqual([
    { section: "Captured", id: "c" },
    { section: "work (inbox)", id: "d" },
    { folder: "work", landing: { key: "page-2", cell: "B3" } },
    { folder: "home", landing: { key: "page-1", cell: undefined } },
    { folder: "home", landing: { postponed: true, task: "w" } },
  ]);
});

describe("repository results hold the records with every word of the query", () => {
  const r = (id: string, title: string, body: string): RepoIssueView => ({ folder: "work", id, title, body, page: null, cell: null, star: false, due: false });
  const list = [r("a", "Buy milk", "at the corner shop"), r("b", "Milk the cow", ""), r("c", "Shop list", "bread, MILK"), r("d", "Call", "")];

  test.each([
    { query: "milk", want: ["a", "b", "c"] },
    { query: "milk shop", want: ["a", "c"] },
    { query: "shop milk corner", want: ["a"] },
    { query: "milk zebra", want: [] },
    { query: "zebra milk", want: [] },
    { query: "  ", want: [] },
  ])("$query", ({ query, want }) => {
    expect(repoResults(list, queryWords(query), () => false).map((x) => x.id)).toEqual(want);
  });
});

test("the selection moves without wrapping", () => {
  expect([moveSelection(4, 1, 5), moveSelection(0, -1, 5), moveSelection(2, 12, 5), moveSelection(3, -12, 5)]).toEqual([4, 0, 4, 0]);
});

describe("peek runs", () => {
  const items: PeekItem[] = ["a", "b", "c"].map((id) => ({ id, title: id, where: "page 1" }));

  /** Walks from the first item by the given steps; the notices and the final place. */
  function walkAll(run: Run, steps: (1 | -1)[], present: (i: PeekItem) => boolean) {
    let at = 0;
    const notices: (string | null)[] = [];
    for (const step of steps) {
      const next = walk(run, at, step, present);
      if (next.kind !== "show") {
        notices.push(next.kind);
        continue;
      }
      run = next.run;
      at = next.index;
      notices.push(next.notice);
    }
    return { notices, at, run };
  }

  test.each([
    { name: "three forward steps come back with all read", steps: [1, 1, 1], gone: [], want: [null, null, "All 3 reviewed"] },
    { name: "back to the start after two of three", steps: [-1, 1, 1], gone: [], want: [null, "Back where you started — 2 of 3 read", "All 3 reviewed"] },
    { name: "a task gone elsewhere is not counted", steps: [1, 1], gone: ["b"], want: [null, "All 2 reviewed"] },
    { name: "every other task gone: nothing happens", steps: [1], gone: ["b", "c"], want: ["same"] },
  ] as const)("$name", ({ steps, gone, want }) => {
    const present = (i: PeekItem) => !(gone as readonly string[]).includes(i.id!);
    expect(walkAll(startRun("normal", items, 0), [...steps], present).notices).toEqual(want);
  });

  test("the lap's second notice is given once", () => {
    const { notices } = walkAll(startRun("normal", items, 0), [-1, 1, 1, 1, 1, 1, 1], () => true);
    expect(notices.filter((n) => n?.startsWith("All")).length).toBe(1);
  });

  test("none present ends the run; after an operation the task acted on may come again", () => {
    const run = startRun("filter", items, 0);
    expect(walk(run, 0, 1, () => false).kind).toBe("end");
    const again = walk(run, 0, 1, (i) => i.id === "a", {});
    expect(again.kind === "show" && again.index).toBe(0);
    expect(walk(run, 0, 1, (i) => i.id === "a", { gone: "a" }).kind).toBe("end");
  });

  test.each([
    [12, 2, true, "normal", "03 / 12 in pages"],
    [12, 2, false, "normal", "–– / 11 in pages"],
    [4, 0, true, "inbox", "1 / 4 in work (inbox)"],
    [3, 0, true, "filter", "1 / 3 in search results"],
    [3, 1, true, "postponed", "2 / 3 in postponed"],
  ] as const)("%i tasks at %i (present %s) from %s read %s", (n, at, here, origin, want) => {
    const many: PeekItem[] = Array.from({ length: n }, (_, i) => ({ id: `t${i}`, title: null, where: "" }));
    const run = startRun(origin, many, 0, "work (inbox)");
    expect(counterText(run, at, (i) => here || i !== many[at])).toBe(want);
  });

  test.each([
    ["B2", "b3"],
    ["D4", "p2a1"],
    ["A1", "a1"],
  ])("a peek on the cursor %s of page 1 starts at %s", (cursor, want) => {
    const folder = view([[cell("A1", "a1"), cell("B2", null, null), cell("B3", "b3")], [cell("A1", "p2a1")]]);
    const { items, first } = pageRun(folder, 0, cursor);
    expect(items[first].id).toBe(want);
    expect(items.map((i) => i.where)).toEqual(["page 1", "page 1", "page 2"]);
  });

  test("an empty folder shows its empty cell", () => {
    const { items } = pageRun(view([[]]), 0, "C2");
    expect(items).toEqual([{ id: null, title: null, where: "page 1", spot: { index: 0, cell: "C2" } }]);
    expect(walk(startRun("normal", items, 0), 0, 1, () => false).kind).toBe("end");
  });

  test("wrapping: a cursor past the last task starts at the first", () => {
    const folder = view([[cell("A1", "a1")], [cell("A1", null, null)]]);
    expect(pageRun(folder, 1, "C3").first).toBe(0);
  });
});
