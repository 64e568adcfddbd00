// The handlers of the modes themselves: Escape, the palette and Hotkeys
// toggles, and the zoom keys.

import type { HandlerMap } from "./keys/bind";
import { backStep, type BackContext, type BackStep } from "./keys/escape";
import type { CommandId } from "./keys/table";
import { toggleOverlay, type ModeMemory } from "./modes";
import { useStore } from "./store";
import { traceAction } from "./trace";

/** Escape's steps whose effect belongs to the view that owns the dialog,
 * panel, picker or move. */
export type PanelStep = Extract<
  BackStep,
  | "closeNewTaskFolders"
  | "closeNewTask"
  | "closeFileOnto"
  | "closeFolderPicker"
  | "closeTabPicker"
  | "dropCarried"
  | "cancelPageMove"
  | "cancelTabMove"
>;

/** What the views beyond the store tell Escape, and what they do for it. */
export type Panels = {
  /** Which of them are open or held now. */
  state(): Pick<BackContext, "newTask" | "fileOnto" | "folderPicker" | "tabPicker" | "carrying">;
  /** Carries out a step that belongs to them. */
  close(step: PanelStep): void;
  /** Empties the filter's query and results and leaves the every-folder search. */
  emptyFilter(): void;
};

/** Nothing open: the panels before the views that own them exist. */
export const NO_PANELS: Panels = {
  state: () => ({ newTask: null, fileOnto: false, folderPicker: false, tabPicker: false, carrying: false }),
  close: () => {},
  emptyFilter: () => {},
};

/** The handlers of `back`, `palette`, `toggleHelp`, `zoomIn`, `zoomOut` and
 * `zoomReset`, working on the store and the root's remembered modes. */
export function coreHandlers(memory: ModeMemory, panels: Panels): HandlerMap {
  const store = useStore.getState;
  const toggle = (overlay: "palette" | "help") => store().setMode(toggleOverlay(store().mode, overlay, memory));
  return {
    back: () => {
      const { mode, notice, marks } = store();
      const step = backStep({
        mode,
        errorShown: notice?.error === true,
        marked: marks.size > 0,
        filterFrom: memory.filterFrom,
        ...panels.state(),
      });
      switch (step) {
        case "clearError":
          return store().clearNotice();
        case "nothing":
          return;
        case "returnUnder":
          return store().setMode(memory.under);
        case "clearMarks":
          return store().clearMarks();
        case "returnEnteredFrom":
          return store().setMode(memory.enteredFrom);
        case "leavePeek":
          return store().setMode(memory.peekFrom ?? "normal");
        case "leaveFilterToInbox":
          panels.emptyFilter();
          return store().setMode("inbox");
        case "leaveFilter":
          panels.emptyFilter();
          return store().backOut();
        case "backOut":
          return store().backOut();
        default:
          return panels.close(step);
      }
    },
    palette: () => toggle("palette"),
    toggleHelp: () => toggle("help"),
    zoomIn: () => store().zoomBy(1),
    zoomOut: () => store().zoomBy(-1),
    zoomReset: () => store().resetZoom(),
  };
}

/** Runs a command chosen in the palette: traced via "palette", the mode set
 * back to the one under the palette, then its handler, as if its key had been
 * pressed in that mode. */
export function runFromPalette(id: CommandId, memory: ModeMemory, handlers: HandlerMap): void {
  traceAction(id, "palette");
  useStore.getState().setMode(memory.under);
  handlers[id]?.();
}
