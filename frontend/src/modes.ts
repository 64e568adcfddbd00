// The fourteen modes of the front end; exactly one is current (the store's
// `mode`). The five browsing modes are the ones the overlays open from.

export const MODES = [
  "normal",
  "postponed",
  "palette",
  "help",
  "move",
  "movePage",
  "moveTab",
  "peek",
  "filter",
  "wait",
  "create",
  "inbox",
  "firstRun",
  "syncHelp",
] as const;

export type Mode = (typeof MODES)[number];

export const BROWSING: readonly Mode[] = ["normal", "peek", "postponed", "inbox", "filter"];

/** The three overlays that share one remembered mode under them. */
export const OVERLAYS: readonly Mode[] = ["help", "palette", "syncHelp"];

/** The modes the application root remembers besides the current one: the mode
 * under an overlay, the mode `move` or `wait` was entered from, the mode
 * `filter` was entered from and the mode a reading (`peek`) came from. */
export type ModeMemory = {
  under: Mode;
  enteredFrom: Mode;
  filterFrom: Mode;
  peekFrom: Mode | null;
};

/** A fresh memory: every remembered mode `normal`, no reading origin. */
export function createModeMemory(): ModeMemory {
  return { under: "normal", enteredFrom: "normal", filterFrom: "normal", peekFrom: null };
}

/** The palette and Hotkeys toggles: from the overlay itself, the mode under it;
 * from any other mode, the overlay, remembering that mode as the one under. */
export function toggleOverlay(current: Mode, overlay: "palette" | "help", memory: ModeMemory): Mode {
  if (current === overlay) return memory.under;
  memory.under = current;
  return overlay;
}

/** What the menu's Hotkeys item does to the mode: opens the overlay over the
 * current mode, unless the first-run screen or an overlay is up (then the mode
 * stays as it is). */
export function showHotkeys(current: Mode, memory: ModeMemory): Mode {
  if (current === "firstRun" || OVERLAYS.includes(current)) return current;
  memory.under = current;
  return "help";
}
