import { afterEach, describe, expect, it } from "vitest";
import { GRID_ORDER } from "../board/rules";
import type { FolderView, PageView } from "../client";
import { useSession } from "../folders/session";
import { createModeMemory, type Mode, type ModeMemory } from "../modes";
import { useMoves } from "../moves/actions";
import { useStore } from "../store";
import { operands } from "./operands";
import { deletedNotice, firstNew, operandView, starFlips, sweptNotice, undoOutcome } from "./rules";
import { actionSeams } from "./seams";

/** A page from "cell:id" words; every other cell empty. */
function page(grid: string): PageView {
  const at = Object.fromEntries(grid.split(" ").filter(Boolean).map((w) => w.split(":")));
  return { id: "page-1", name: null, cells: GRID_ORDER.map((cell) => ({ cell, id: at[cell] ?? null, title: at[cell] ?? null, star: false, body: "" })) };
}

describe("the view an action works on", () => {
  const memory = (under: Mode, enteredFrom: Mode): ModeMemory => ({ ...createModeMemory(), under, enteredFrom });
  it.each([
    ["normal", "normal", "normal", "grid"],
    ["move", "normal", "normal", "grid"],
    ["peek", "normal", "normal", "peek"],
    ["palette", "peek", "normal", "peek"],
    ["move", "normal", "peek", "peek"],
    ["wait", "normal", "postponed", "postponed"],
    ["help", "move", "inbox", "inbox"], // an overlay over a move begun in the Inbox
    ["syncHelp", "filter", "normal", "filter"],
    ["create", "peek", "peek", "grid"],
  ] as [Mode, Mode, Mode, string][])("%s over %s, entered from %s: %s", (mode, under, from, kind) =>
    expect(operandView(mode, memory(under, from))).toBe(kind),
  );
});

describe("operands", () => {
  const view: FolderView = { pages: [page("A1:a B2:b C3:c D4:d")], problems: [], waiting: [], frozen: [] };
  afterEach(() => {
    useStore.setState(useStore.getInitialState());
    useMoves.setState({ held: null });
    actionSeams.lists = {};
  });

  function onBoard(mode: Mode, cell: string, marks: string[], held: string | null = null) {
    useSession.setState({ target: "/r/Work", tabs: ["Work"], active: 0, views: { "/r/Work": view } });
    useStore.setState({ mode, cell, marks: new Set(marks), pageCount: 1, pageIndex: 0 });
    useMoves.setState({ held: held === null ? null : { id: held, from: "A1", at: cell } });
  }

  it.each([
    // cursor, marks, held task, operands
    ["C3", ["B2", "A1"], null, ["a", "b", "c"]], // marks in grid order, then the cursor's task
    ["B2", ["B2", "D4"], null, ["b", "d"]], // the selected task only once
    ["A2", [], null, []], // an empty cell and nothing marked
    ["A2", ["A3", "D4"], null, ["d"]], // a marked empty cell holds no task
    ["B2", [], "a", ["a"]], // a carried task over another is the one selected
  ] as [string, string[], string | null, string[]][])("cursor %s, marks %j, holding %s: %j", (cell, marks, held, ids) => {
    onBoard(held === null ? "normal" : "move", cell, marks, held);
    expect(operands(createModeMemory()).ids).toEqual(ids);
  });

  it.each([
    ["postponed", ["x", "z", "y"]], // marks count on the Postponed list, in list order, then the selected row
    ["filter", ["y"]], // not in the search results: the selected row alone
  ] as [Mode, string[]][])("in %s with z and x marked and y selected: %j", (mode, ids) => {
    onBoard(mode, "A1", ["z", "x"]);
    actionSeams.lists[mode as "postponed" | "filter"] = () => ({ ids: ["x", "y", "z"], selected: "y" });
    expect(operands(createModeMemory()).ids).toEqual(ids);
  });

  it("acts in the folder the selected result lives in", () => {
    onBoard("filter", "A1", []);
    actionSeams.lists.filter = () => ({ ids: ["q"], selected: "q", folder: "/r/Home" });
    expect(operands(createModeMemory())).toMatchObject({ ids: ["q"], folder: "/r/Home" });
  });
});

describe("star", () => {
  it.each([
    [[], []],
    [[["a", true], ["b", false]], ["a"]], // the first is starred: all end unstarred
    [[["a", false], ["b", true], ["c", false]], ["a", "c"]], // the first is not: all end starred
    [[["a", true]], ["a"]],
  ] as [[string, boolean][], string[]][])("%j flips %j", (stars, flipped) =>
    expect(starFlips(stars.map(([id, star]) => ({ id, star })))).toEqual(flipped),
  );
});

describe("notices", () => {
  it.each([
    [1, "Buy milk", null, 'Deleted "Buy milk"'],
    [3, "3 tasks", null, "Deleted 3 tasks"],
    [1, "Buy milk", "That was the last one", 'Deleted "Buy milk". That was the last one.'],
  ])("%i deleted, %s, run end %s", (count, title, end, text) => expect(deletedNotice(count, title, end)).toBe(text));

  it.each([
    [0, null],
    [1, "Removed 1 unused image"],
    [4, "Removed 4 unused images"],
  ])("%i images swept: %s", (n, text) => expect(sweptNotice(n)).toBe(text));
});

describe("what an undo does next", () => {
  it.each([
    ["nothing to undo", null, "Work", false, { kind: "nothing" }],
    ["one deleted task", { page: "page-2", cell: "B3", folder: null }, "Work", false, { kind: "here", page: "page-2", cell: "B3" }],
    ["several deleted tasks", { page: "", cell: "", folder: null }, "Work", false, { kind: "here", page: null, cell: null }],
    ["a compact", { page: "", cell: "", folder: null }, "Work", false, { kind: "here", page: null, cell: null }],
    ["a deleted page here", { page: "page-3", cell: "", folder: "Work" }, "Work", false, { kind: "here", page: "page-3", cell: null }],
    ["a deleted page elsewhere", { page: "page-3", cell: "", folder: "Home" }, "Work", false, { kind: "otherFolder", folder: "Home", page: "page-3" }],
    ["a deleted page with no folder open", { page: "page-1", cell: "", folder: "Home" }, null, false, { kind: "otherFolder", folder: "Home", page: "page-1" }],
    ["a deleted folder", { page: "", cell: "", folder: "Home" }, null, false, { kind: "folderBack", folder: "Home" }],
    ["a task while a search list is held", { page: "page-1", cell: "A1", folder: null }, "Work", true, { kind: "search" }],
  ] as const)("%s", (_, answer, current, searching, outcome) => expect(undoOutcome(answer, current, searching)).toEqual(outcome));

  it("selects the first task listed anew, in list order", () => {
    expect(firstNew(new Set(["a", "b"]), [["a", "c"], ["d"]])).toBe("c");
    expect(firstNew(new Set(["a"]), [["a"], ["d", "e"]])).toBe("d");
    expect(firstNew(new Set(["a"]), [["a"], []])).toBeNull();
  });
});
