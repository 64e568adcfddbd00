// The key table: every action a key or the palette can start, by command id,
// with its keys, label, group and the modes in which it is live. Its order is
// the order of the palette's list and of the Hotkeys overlay's rows.

import { BROWSING, MODES, type Mode } from "../modes";

export type Group = "Pages" | "Tabs" | "Task" | "Move" | "Filter" | "App";

export type Entry<Id extends string = string> = {
  id: Id;
  /** Key strings: modifiers first ("Mod", "Shift", "Alt", "Ctrl"), then the key. */
  keys: readonly string[];
  label: string;
  group: Group;
  /** The modes in which the entry is live. */
  modes: readonly Mode[];
  /** Modes in which the Hotkeys overlay lists the entry struck through. */
  unavailable?: readonly Mode[];
  /** Never listed in the Hotkeys overlay. */
  hidden?: true;
  /** The palette's short name. */
  alias?: string;
  /** Listed in the palette, never in the Hotkeys overlay. */
  command?: true;
  /** Shows another entry's keys instead of its own. */
  keysFrom?: string;
  /** Never fires while the focus is in a text field. */
  notWhileTyping?: true;
  /** Keys that another part (the @-completion menu) handles itself: written
   * here for reference, never bound, listed or offered. */
  documentsOnly?: true;
  /** Bound by the first-run screen, not by the application root. */
  firstRun?: true;
};

type More = Omit<Entry, "id" | "keys" | "label" | "group" | "modes">;

function e<Id extends string>(id: Id, keys: string[], label: string, group: Group, modes: readonly Mode[], more: More = {}): Entry<Id> {
  return { id, keys, label, group, modes, ...more };
}

const B = BROWSING;
const ALL = MODES;
const but = (mode: Mode) => B.filter((m) => m !== mode);
const palette = (alias: string): More => ({ alias, command: true });

export const KEY_TABLE = [
  e("navLeft", ["H", "ArrowLeft"], "Left", "Pages", ["normal"], { unavailable: ["postponed", "inbox"] }),
  e("navRight", ["L", "ArrowRight"], "Right", "Pages", ["normal"], { unavailable: ["postponed", "inbox"] }),
  e("navUp", ["K", "ArrowUp"], "Up", "Pages", B),
  e("navDown", ["J", "ArrowDown"], "Down", "Pages", B),
  e("filter", ["Mod+F"], "Filter tasks", "Pages", B),
  e("filterRepo", ["Mod+Shift+F"], "Filter every folder", "Pages", B),
  e("backToQuery", ["Shift+Tab"], "Back to the query", "Filter", ["filter"]),
  e("completeMention", ["Tab"], "Take the @ completion", "Task", ["normal", "filter"], { hidden: true, documentsOnly: true }),
  e("walkMentions", ["↑", "↓"], "Walk the @ completions", "Task", ["normal", "filter"], { hidden: true, documentsOnly: true }),
  e("gotoPostponed", ["P"], "Go to Postponed", "Pages", but("inbox"), { unavailable: ["inbox"] }),
  e("enterMove", ["M"], "Move selected task", "Pages", B),
  e("pageNext", ["Alt+J"], "Next page", "Pages", ["normal", "postponed", "inbox"]),
  e("pagePrev", ["Alt+K"], "Previous page", "Pages", ["normal", "postponed", "inbox"]),
  e("scrollDown", ["Alt+J"], "Scroll down", "Pages", ["peek", "filter"]),
  e("scrollUp", ["Alt+K"], "Scroll up", "Pages", ["peek", "filter"]),
  e("newIssue", ["I"], "New task", "Task", B),
  e("addTask", [], "New task", "Task", B, { ...palette("nt"), keysFrom: "newIssue" }),
  e("postpone", ["Space"], "Postpone", "Task", B),
  e("peek", ["Enter"], "View", "Task", but("peek"), { unavailable: ["peek"] }),
  e("editHere", ["Mod+Enter"], "Built-in editor", "Task", B),
  e("externalEditor", ["E"], "Edit (external editor)", "Task", B),
  e("delete", ["D"], "Delete", "Task", B),
  e("undo", ["U"], "Undo delete", "Task", B, { hidden: true }),
  e("toggleMark", ["X"], "Select tasks", "Task", ["normal", "postponed", "inbox"]),
  e("markAll", ["Mod+A"], "Select every task here", "Task", ["normal", "postponed", "inbox"], { notWhileTyping: true }),
  e("star", ["S"], "Star", "Task", B),
  e("copyIssue", ["Y"], "Copy task (yank)", "Task", B),
  e("moveLeft", ["H", "ArrowLeft"], "Move left", "Move", ["move"]),
  e("moveRight", ["L", "ArrowRight"], "Move right", "Move", ["move"]),
  e("moveUp", ["K", "ArrowUp"], "Move up", "Move", ["move"]),
  e("moveDown", ["J", "ArrowDown"], "Move down", "Move", ["move"]),
  e("settleMove", ["Enter"], "Put the task here", "Move", ["move"]),
  e("moveToNextPage", ["Alt+J"], "Move task to the next page", "Move", ["move"]),
  e("moveToPrevPage", ["Alt+K"], "Move task to the previous page", "Move", ["move"]),
  e("moveToFolder", ["F"], "Move task to another folder", "Move", ["move"], palette("mf")),
  e("newTab", ["Mod+T"], "New tab", "Tabs", B),
  e("closeTab", ["Mod+W"], "Close tab", "Tabs", B),
  e("revealFolder", [], "Reveal current folder in file manager", "Tabs", ["normal", "peek"], palette("fi")),
  e("openTerminal", [], "Open current folder in terminal", "Tabs", ["normal", "peek"], palette("te")),
  e("editFolderConfig", [], "Edit current folder configuration (external editor)", "Tabs", ["normal"], palette("fcfg")),
  e("gotoInbox", ["N"], "Go to Inbox", "Tabs", but("inbox")),
  e("nextTab", ["Alt+L"], "Next tab", "Tabs", B),
  e("prevTab", ["Alt+H"], "Previous tab", "Tabs", B),
  e("moveTabLeft", ["Alt+I"], "Move tab left", "Tabs", but("inbox"), { unavailable: ["inbox"] }),
  e("moveTabRight", ["Alt+O"], "Move tab right", "Tabs", but("inbox"), { unavailable: ["inbox"] }),
  e("moveTab", [], "Move current tab", "Tabs", ["normal"], palette("mt")),
  e("compactPage", [], "Compact current page", "Pages", ["normal"], palette("cp")),
  e("compactFolder", [], "Compact all pages of current folder", "Pages", ["normal"], palette("ca")),
  e("addPage", [], "Add page", "Pages", ["normal"], palette("ap")),
  e("renamePage", [], "Rename current page", "Pages", ["normal"], palette("rp")),
  e("deletePage", [], "Delete current page", "Pages", ["normal"], palette("dp")),
  e("movePage", [], "Move current page", "Pages", ["normal"], palette("mp")),
  e("carryPageDown", ["J", "ArrowDown"], "Carry page down", "Move", ["movePage"]),
  e("carryPageUp", ["K", "ArrowUp"], "Carry page up", "Move", ["movePage"]),
  e("settlePage", ["Enter"], "Put the page here", "Move", ["movePage"]),
  e("carryTabLeft", ["H", "ArrowLeft"], "Carry tab left", "Move", ["moveTab"]),
  e("carryTabRight", ["L", "ArrowRight"], "Carry tab right", "Move", ["moveTab"]),
  e("settleTab", ["Enter"], "Put the tab here", "Move", ["moveTab"]),
  e("renameFolder", [], "Rename this tab's folder", "Tabs", ["normal"], palette("rf")),
  e("deleteFolder", [], "Delete this tab's folder", "Tabs", ["normal"], palette("df")),
  e("createFolder", [], "Add folder", "Tabs", B, palette("af")),
  e("showAttention", [], "Show what needs attention", "App", B, palette("at")),
  e("forceSync", [], "Sync repo now", "App", B, palette("sy")),
  e("syncDetails", [], "Show sync details", "App", B, palette("sd")),
  e("checkUpdates", [], "Check for updates", "App", B, palette("cu")),
  e("restartToUpdate", [], "Restart to finish updating", "App", B, palette("rs")),
  e("editConfig", [], "Edit Velmo configuration (external editor)", "App", ["normal"], palette("cfg")),
  e("palette", ["Mod+K"], "Command palette", "App", B),
  e("toggleHelp", ["Shift+/"], "Hotkeys", "App", [...B, "help"]),
  e("firstRunGo", ["Enter"], "Go on", "App", ["firstRun"], { firstRun: true }),
  e("firstRunPrev", ["H", "ArrowLeft"], "Previous option", "App", ["firstRun"], { firstRun: true }),
  e("firstRunNext", ["L", "ArrowRight"], "Next option", "App", ["firstRun"], { firstRun: true }),
  e("zoomIn", ["Mod+="], "Zoom in", "App", ALL),
  e("zoomOut", ["Mod+-"], "Zoom out", "App", ALL),
  e("zoomReset", ["Mod+0"], "Reset zoom", "App", ALL),
  e("back", ["Escape"], "Back", "App", ALL, { hidden: true }),
];

export type CommandId = (typeof KEY_TABLE)[number]["id"];

const BY_ID = new Map<string, Entry>(KEY_TABLE.map((entry) => [entry.id, entry]));

/** The entry of a command id, or undefined for an id the table does not have. */
export function entryOf(id: string): Entry | undefined {
  return BY_ID.get(id);
}

/** The keys shown for an entry: its own, or those of its `keysFrom` entry. */
export function shownKeys(entry: Entry): readonly string[] {
  return entry.keysFrom ? (entryOf(entry.keysFrom)?.keys ?? []) : entry.keys;
}

/** The entries live in a mode, in table order. */
export function liveIn(mode: Mode): Entry<CommandId>[] {
  return KEY_TABLE.filter((entry) => entry.modes.includes(mode));
}

/** The palette commands live in a mode, in table order. */
export function paletteCommandsIn(mode: Mode): Entry<CommandId>[] {
  return liveIn(mode).filter((entry) => entry.command);
}
