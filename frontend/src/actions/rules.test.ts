import { describe, expect, it } from "vitest";
import { deletedNotice, firstNew, starFlips, sweptNotice, undoOutcome } from "./rules";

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
