import { describe, expect, it } from "vitest";
import {
  activeAfterClose,
  cycleTab,
  folderName,
  folderPath,
  goneNotice,
  isFolderName,
  newProblems,
  problemKey,
  problemsNotice,
  pruneTabs,
  rescuedEntry,
  restoreTabs,
  withTabBack,
} from "./rules";

describe("folder paths", () => {
  it.each([
    ["/r/Work", "Work"],
    ["/r/Work//", "Work"],
  ])("%s is named %s", (path, name) => expect(folderName(path)).toBe(name));

  it("replaces the target's last component", () => expect(folderPath("/home/me/tasks/Work/", "Home")).toBe("/home/me/tasks/Home"));

  it.each([
    ["Work", true],
    ["My work", true],
    ["", false],
    [".git", false],
    ["..", false],
    ["../etc", false],
    ["a/b", false],
    [" Work", false],
    ["assets", false],
    ["a\0b", false],
  ])("%j is a folder name: %s", (name, ok) => expect(isFolderName(name)).toBe(ok));
});

describe("restoring the saved tabs", () => {
  it.each([
    ["duplicates go, the index is capped", ["a", "b", "a"], 5, null, { tabs: ["a", "b"], active: 1, gone: [] }],
    ["an empty list stays empty", [], 0, null, { tabs: [], active: 0, gone: [] }],
    ["names that are no folder names are dropped, never opened", ["../x", "Work", ".git", "/etc"], 1, null, { tabs: ["Work"], active: 0, gone: [] }],
    ["tabs of folders no longer there are gone", ["Work", "Home", "Play"], 2, ["Play"], { tabs: ["Play"], active: 0, gone: ["Work", "Home"] }],
    ["the active tab is followed", ["Work", "Home", "Play"], 2, ["Home", "Play"], { tabs: ["Home", "Play"], active: 1, gone: ["Work"] }],
  ])("%s", (_, saved, active, known, restored) => expect(restoreTabs(saved, active, known)).toEqual(restored));
});

describe("tabs", () => {
  it.each([
    // tabs, active, gone, result
    [["a", "b", "c"], 1, ["a"], { tabs: ["b", "c"], active: 0 }],
    [["a", "b", "c"], 2, ["b"], { tabs: ["a", "c"], active: 1 }],
    [["a", "b", "c"], 1, ["b"], { tabs: ["a", "c"], active: 1 }],
    [["a", "b", "c"], 2, ["b", "c"], { tabs: ["a"], active: 0 }],
    [["a"], 0, ["a"], { tabs: [], active: 0 }],
  ])("pruning %j at %i of %j", (tabs, active, gone, result) => expect(pruneTabs({ tabs, active }, new Set(gone))).toEqual(result));

  it.each([
    [["a", "b", "c"], 2, 1, 1], // closing the second while the third is active: the third, now second
    [["a", "b", "c"], 0, 0, 0],
    [["a", "b", "c"], 2, 2, 1],
    [["a"], 0, 0, 0],
  ])("closing in %j with %i active, tab %i: %i active", (tabs, active, closed, result) => expect(activeAfterClose({ tabs, active }, closed)).toBe(result));

  it.each([
    [3, 2, 1, false, 0], // the last tab wraps to the first with an empty Inbox
    [3, 2, 1, true, 3], // with items it goes to the Inbox
    [3, 3, 1, true, 0], // from the Inbox, next is the first tab
    [3, 3, -1, true, 2], // and previous the last
    [3, 0, -1, false, 2],
  ])("%i tabs, at %i, step %i, Inbox %s: %i", (count, now, step, inbox, to) => expect(cycleTab(count, now, step as 1 | -1, inbox)).toBe(to));

  it("with no positions nothing happens", () => expect(cycleTab(0, 0, 1, false)).toBeNull());

  it.each([
    // tabs, name, remembered index, tabs after, active
    [["a", "c"], "b", 1, ["a", "b", "c"], 1], // back at its old place
    [["a"], "b", 5, ["a", "b"], 1], // a place past the end is the end
    [["a", "c"], "b", null, ["a", "c", "b"], 2], // no memory of it: at the end
    [[], "b", 0, ["b"], 0],
    [["a", "b"], "b", 0, ["a", "b"], 1], // already open: only made active
  ])("putting %j's %s back at %s", (tabs, name, at, after, active) =>
    expect(withTabBack({ tabs, active: 0 }, name, at)).toEqual({ tabs: after, active }),
  );
});

describe("problems and notices", () => {
  it("announces a problem once, and a new one beside it", () => {
    const broken = { page: "page-2", id: null, reason: "page file is malformed: x" };
    const seen = new Set([problemKey(broken)]);
    expect(problemKey(broken)).toBe("page-2||page file is malformed: x");
    expect(newProblems([broken], seen)).toEqual([]);
    const other = { page: null, id: "T1", reason: "other" };
    expect(newProblems([broken, other], seen)).toEqual([other]);
  });

  it.each([
    [[], "this folder", null],
    [["page file is malformed: x"], "this folder", "In this folder: page file is malformed: x"],
    [["git ignores captures here"], "the Inbox", "In the Inbox: git ignores captures here"],
    [["a", "b"], "the Inbox", "2 problems in the Inbox"],
  ])("new problems %j of %s are told as %j", (reasons, place, told) =>
    expect(problemsNotice(reasons.map((reason) => ({ id: null, page: null, reason })), place)).toBe(told),
  );

  it.each([
    [["Work"], null, "Work folder is gone"],
    [["Work"], "Jobs", "Work folder is gone. Jobs folder is new: open it with Ctrl T"],
    [["Work", "Home"], "Jobs", "2 folders are gone: Work, Home"],
  ])("gone %j, new %s", (gone, fresh, text) => expect(goneNotice(gone, fresh, "Ctrl T")).toBe(text));

  it.each([
    [{ folder: "Home", tasks: 1, deleted: true, renamedTo: null }, "Home folder was deleted. 1 task left in it was moved to the Inbox."],
    [{ folder: "Home", tasks: 3, deleted: false, renamedTo: "Casa" }, "Home folder was renamed to Casa. 3 tasks left in it were moved to the Inbox."],
    [{ folder: "Home", tasks: 2, deleted: false, renamedTo: null }, "Home folder is no longer a Velmo folder. 2 tasks left in it were moved to the Inbox."],
  ])("rescued %o", (rescued, text) => expect(rescuedEntry(rescued)).toEqual({ key: `rescued:Home:${rescued.tasks}`, folder: "Home", text }));
});
