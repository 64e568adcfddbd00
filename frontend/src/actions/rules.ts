// The pure rules of the task actions: the state a star ends in, the
// notices, and what an undo does with the back end's answer.

import type { RestoredView } from "../client";

/** The tasks a star flips: the new state is the opposite of the first
 * operand's star, and only those whose star differs from it change. */
export function starFlips(operands: readonly { id: string; star: boolean }[]): string[] {
  if (operands.length === 0) return [];
  const starred = !operands[0].star;
  return operands.filter((o) => o.star !== starred).map((o) => o.id);
}

/** The notice after a delete: the title quoted for one task, bare for "{n}
 * tasks"; a peek run's end text follows. */
export function deletedNotice(count: number, title: string, runEnd: string | null = null): string {
  const text = count === 1 ? `Deleted "${title}"` : `Deleted ${title}`;
  return runEnd === null ? text : `${text}. ${runEnd}.`;
}

/** The notice after the image sweep, or null when nothing was removed. */
export function sweptNotice(removed: number): string | null {
  if (removed <= 0) return null;
  return removed === 1 ? "Removed 1 unused image" : `Removed ${removed} unused images`;
}

/** What an undo goes on to do with the back end's answer. */
export type UndoOutcome =
  | { kind: "nothing" }
  /** A page came back in a folder that is not the current one. */
  | { kind: "otherFolder"; folder: string; page: string }
  /** A whole folder came back. */
  | { kind: "folderBack"; folder: string }
  /** The repository search list is refreshed. */
  | { kind: "search" }
  /** The current folder is reloaded; with a page, it is shown, and with a
   * cell, the cursor goes there. Without a cell the Inbox lists reload. */
  | { kind: "here"; page: string | null; cell: string | null };

/** The outcome for an answer of `undo_last`, given the current folder's name
 * (null with none open) and whether a repository search list is held. An
 * empty page or cell counts as absent. */
export function undoOutcome(answer: RestoredView | null, current: string | null, searchHeld: boolean): UndoOutcome {
  if (answer === null) return { kind: "nothing" };
  const page = answer.page || null;
  const cell = answer.cell || null;
  const folder = answer.folder || null;
  if (page !== null && folder !== null && folder !== current) return { kind: "otherFolder", folder, page };
  if (folder !== null && page === null) return { kind: "folderBack", folder };
  if (searchHeld) return { kind: "search" };
  return { kind: "here", page, cell };
}

/** The first id of the lists, in order, that was not listed before. */
export function firstNew(before: ReadonlySet<string>, lists: readonly (readonly string[])[]): string | null {
  for (const list of lists) for (const id of list) if (!before.has(id)) return id;
  return null;
}
