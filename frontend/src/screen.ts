// What is on screen, as every action on tasks sees it: which view is shown,
// its tasks in view order, the selected one, and for each the folder a
// command on it goes to and its kind. Each view answers for itself when its
// module loads, with what it does after an action on its tasks. An action
// reads the answer once, when it starts, so a mode it enters on the way
// (move, the postpone entry, a picker) cannot change what it acts on, and
// every command goes to the task's own folder.

import { OVERLAYS, type Mode, type ModeMemory } from "./modes";
import { useStore } from "./store";

export type ViewKind = "grid" | "peek" | "postponed" | "inbox" | "filter";

/** A task in a folder (on a page or waiting), an Inbox capture (in no
 * folder yet), or a due task as a row of its folder's Inbox section. */
export type TaskKind = "task" | "capture" | "due";

export type ScreenTask = {
  id: string;
  title: string | null;
  /** The folder path a command on the task goes to: the repository root
   * for a capture. */
  folder: string;
  kind: TaskKind;
  /** What marks it among the store's marks (its cell on the grid, its id
   * in a list); absent where marks do not count. */
  mark?: string;
};

export type ViewAnswer = {
  /** The tasks in view order. */
  tasks: readonly ScreenTask[];
  selected: ScreenTask | null;
};

export type Screen = ViewAnswer & { view: ViewKind };

/** How a view answers, and what it does after an action on its tasks.
 * `listed` and `select` belong to the lists a task can come back into by
 * undo: every task they hold (all Inbox sections, not only the one shown),
 * and selecting one of them (after an undo, or on landing at it). The other
 * hooks are called by the action, at once and in its own order, on the view
 * it acted on or on the lists its change shows in; a view without a hook has
 * nothing to do there. */
export type View = {
  answer(): ViewAnswer;
  listed?(): readonly string[];
  select?(id: string): boolean;
  /** Reads the view's own list again after tasks changed on disk (nothing
   * when it holds none). */
  afterChange?(): Promise<void>;
  /** Whether the view holds a list of its own, which an undo reads again. */
  holdsList?(): boolean;
  /** Moves on after the task shown was acted on (`gone` counts as gone at
   * once); answers the closing sentence when the view closed with it, else
   * null. */
  moveOn?(gone?: string): string | null;
  /** Reads the task shown again after it was written. */
  reread?(): void;
  /** The task shown was sent to page `index` (from 0), into `cell`. */
  placed?(id: string, index: number, cell: string | null): void;
  /** Flips the stars of captures, which the view keeps until they are filed. */
  starCaptures?(ids: readonly string[]): void;
  /** Keeps a postponement for captures until they are filed. */
  postponeCaptures?(ids: readonly string[], postponement: LocalPostponement): void;
};

const views: Partial<Record<ViewKind, View>> = {};

/** Called once by the module that owns the view. */
export function answerFor(kind: ViewKind, view: View): void {
  views[kind] = view;
}

export function viewOf(kind: ViewKind): View | undefined {
  return views[kind];
}

/** The view behind `mode`: an overlay shows the mode under it, and `move` or
 * `wait` the mode they were entered from. */
export function viewBehind(mode: Mode, memory: ModeMemory): ViewKind {
  let behind = OVERLAYS.includes(mode) ? memory.under : mode;
  if (behind === "move" || behind === "wait") behind = memory.enteredFrom;
  return behind === "peek" || behind === "postponed" || behind === "inbox" || behind === "filter" ? behind : "grid";
}

const NOTHING: ViewAnswer = { tasks: [], selected: null };

/** What is on screen now. */
export function onScreen(memory: ModeMemory): Screen {
  const view = viewBehind(useStore.getState().mode, memory);
  return { view, ...(views[view]?.answer() ?? NOTHING) };
}

/** The tasks an action works on: the marked tasks in view order, then the
 * selected task when it is not among them. */
export function operandsOf({ tasks, selected }: ViewAnswer, marks: ReadonlySet<string>): ScreenTask[] {
  const marked = tasks.filter((task) => task.mark !== undefined && marks.has(task.mark));
  return selected === null || marked.some((task) => task.id === selected.id) ? marked : [...marked, selected];
}

/** Whether the selected task is an Inbox row (a capture or a due task), which
 * is filed rather than moved and makes the Inbox lists reload after acting. */
export const isInboxRow = (task: ScreenTask | null) => task !== null && task.kind !== "task";

/** Whether a task of the Inbox is being read (from the Inbox's list or its
 * filter): it lives outside the current folder, so the page rail steps aside
 * and the Inbox tab shows as the selected one. */
export const readingInboxTask = (mode: Mode) => mode === "peek" && isInboxRow(views.peek?.answer().selected ?? null);

/** A capture's postponement as the postpone entry hands it over: the key
 * `file_postponed` takes, its "for" phrase, and its "in" phrase worked out
 * from now. */
export type LocalPostponement = { key: string; forPhrase: string; inPhrase(): string };

/** An action's notice with the closing sentence of a peek run it ended. */
export const withRunEnd = (text: string, end: string | null) => (end === null ? text : `${text}. ${end}.`);

