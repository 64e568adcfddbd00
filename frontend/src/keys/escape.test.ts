import { describe, expect, it } from "vitest";
import { backStep, type BackContext } from "./escape";

const calm: BackContext = {
  mode: "normal",
  errorShown: false,
  newTask: null,
  fileOnto: false,
  folderPicker: false,
  tabPicker: false,
  marked: false,
  carrying: false,
  filterFrom: "normal",
};

describe("backStep", () => {
  it.each<[string, Partial<BackContext>, string]>([
    ["an error before anything", { errorShown: true, mode: "firstRun", marked: true }, "clearError"],
    ["an error before the palette it shows over", { errorShown: true, mode: "palette" }, "clearError"],
    ["the postpone entry before an error: its panel lies above the notice", { errorShown: true, mode: "wait" }, "returnEnteredFrom"],
    ["move mode's panel before an error", { errorShown: true, mode: "move", carrying: true }, "dropCarried"],
    ["a page move before an error", { errorShown: true, mode: "movePage" }, "cancelPageMove"],
    ["a tab move before an error", { errorShown: true, mode: "moveTab" }, "cancelTabMove"],
    ["the File onto panel before an error", { errorShown: true, mode: "inbox", fileOnto: true }, "closeFileOnto"],
    ["a folder picker before an error", { errorShown: true, folderPicker: true }, "closeFolderPicker"],
    ["the tab picker before an error", { errorShown: true, tabPicker: true }, "closeTabPicker"],
    ["nothing on the first-run screen", { mode: "firstRun", marked: true }, "nothing"],
    ["the sync help before dialogs", { mode: "syncHelp", fileOnto: true }, "returnUnder"],
    ["the folder list of a New task dialog with a folder", { newTask: { showingFolders: true, folderChosen: true } }, "closeNewTaskFolders"],
    ["the New task dialog without a chosen folder", { newTask: { showingFolders: true, folderChosen: false } }, "closeNewTask"],
    ["the New task dialog before the File onto panel", { newTask: { showingFolders: false, folderChosen: true }, fileOnto: true }, "closeNewTask"],
    ["the File onto panel before a picker", { fileOnto: true, folderPicker: true }, "closeFileOnto"],
    ["a folder picker before the tab picker", { folderPicker: true, tabPicker: true }, "closeFolderPicker"],
    ["the tab picker before marks", { tabPicker: true, marked: true }, "closeTabPicker"],
    ["marks before the palette", { mode: "palette", marked: true }, "clearMarks"],
    ["the palette", { mode: "palette" }, "returnUnder"],
    ["the Hotkeys overlay", { mode: "help" }, "returnUnder"],
    ["a carried task", { mode: "move", carrying: true }, "dropCarried"],
    ["move with nothing carried", { mode: "move" }, "returnEnteredFrom"],
    ["postpone entry", { mode: "wait" }, "returnEnteredFrom"],
    ["a page move", { mode: "movePage" }, "cancelPageMove"],
    ["a tab move", { mode: "moveTab" }, "cancelTabMove"],
    ["reading", { mode: "peek" }, "leavePeek"],
    ["the filter from the Inbox", { mode: "filter", filterFrom: "inbox" }, "leaveFilterToInbox"],
    ["the filter from the board", { mode: "filter", filterFrom: "postponed" }, "leaveFilter"],
    ["the Inbox", { mode: "inbox" }, "backOut"],
    ["the editor", { mode: "create" }, "backOut"],
    ["normal", {}, "backOut"],
  ])("%s", (_, over, step) => expect(backStep({ ...calm, ...over })).toBe(step));

  it("backs out in order: the error, then the marks, then the mode", () => {
    const steps: string[] = [];
    const c: BackContext = { ...calm, mode: "postponed", errorShown: true, marked: true };
    for (let i = 0; i < 3; i++) {
      const step = backStep(c);
      steps.push(step);
      if (step === "clearError") c.errorShown = false;
      if (step === "clearMarks") c.marked = false;
    }
    expect(steps).toEqual(["clearError", "clearMarks", "backOut"]);
  });
});
