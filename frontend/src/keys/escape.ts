// The order in which Escape backs out: the first rule that applies wins.

import type { Mode } from "../modes";

/** What is open or held when Escape is pressed. */
export type BackContext = {
  mode: Mode;
  /** An error notice is shown. */
  errorShown: boolean;
  /** The New task dialog, when open: whether it shows its folder list, and
   * whether a folder had been chosen before. */
  newTask: { showingFolders: boolean; folderChosen: boolean } | null;
  fileOnto: boolean;
  /** A folder picker for moving or filing tasks. */
  folderPicker: boolean;
  /** The picker of folders to open in a new tab. */
  tabPicker: boolean;
  marked: boolean;
  /** A task is carried in Move mode. */
  carrying: boolean;
  /** The mode the filter was entered from. */
  filterFrom: Mode;
};

export type BackStep =
  | "clearError"
  | "nothing"
  | "returnUnder"
  | "closeNewTaskFolders"
  | "closeNewTask"
  | "closeFileOnto"
  | "closeFolderPicker"
  | "closeTabPicker"
  | "clearMarks"
  | "dropCarried"
  | "returnEnteredFrom"
  | "cancelPageMove"
  | "cancelTabMove"
  | "leavePeek"
  | "leaveFilterToInbox"
  | "leaveFilter"
  | "backOut";

/** The one thing Escape does in a context. `leaveFilter` empties the filter
 * and then backs out as `backOut` does; every other step is the whole effect. */
export function backStep(c: BackContext): BackStep {
  // A notice gives way to the panels: one open lies above it, and closes first.
  if (c.errorShown && !panelOpen(c)) return "clearError";
  if (c.mode === "firstRun") return "nothing";
  if (c.mode === "syncHelp") return "returnUnder";
  if (c.newTask) return c.newTask.showingFolders && c.newTask.folderChosen ? "closeNewTaskFolders" : "closeNewTask";
  if (c.fileOnto) return "closeFileOnto";
  if (c.folderPicker) return "closeFolderPicker";
  if (c.tabPicker) return "closeTabPicker";
  if (c.marked) return "clearMarks";
  if (c.mode === "help" || c.mode === "palette") return "returnUnder";
  if (c.mode === "move" && c.carrying) return "dropCarried";
  if (c.mode === "wait" || c.mode === "move") return "returnEnteredFrom";
  if (c.mode === "movePage") return "cancelPageMove";
  if (c.mode === "moveTab") return "cancelTabMove";
  if (c.mode === "peek") return "leavePeek";
  if (c.mode === "filter") return c.filterFrom === "inbox" ? "leaveFilterToInbox" : "leaveFilter";
  return "backOut";
}

/** Whether a panel floats over the view: a picker, the File onto panel, or
 * the panel of a mode (postponing, moving a task, a page or a tab). */
function panelOpen(c: BackContext): boolean {
  return c.fileOnto || c.folderPicker || c.tabPicker || ["wait", "move", "movePage", "moveTab"].includes(c.mode);
}
