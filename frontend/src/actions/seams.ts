// What the task actions need of the views other modules own: the list views
// (peek, Postponed, Inbox, search results), the held draft, the Inbox and the
// search list. Each owner fills in its part when it starts; a part left
// empty means that view is not there, and the actions skip it.

import type { OperandViewKind } from "./rules";

/** A list view as the actions see it. */
export type ListView = {
  /** The ids listed, in list order. */
  ids: readonly string[];
  /** The selected row's task, or null. */
  selected: string | null;
  /** The folder the selected task lives in, when not the current folder. */
  folder?: string;
  /** The selected task's title, when the list knows it. */
  title?: string;
  /** Selects a row by id. */
  select?(id: string): void;
};

export type ActionSeams = {
  lists: Partial<Record<Exclude<OperandViewKind, "grid">, () => ListView>>;
  /** Brings back the held draft; false when none is held. */
  restoreHeldDraft?(): boolean;
  inbox?: {
    /** The kind of the current Inbox entry, or null when there is none. */
    entry(): "capture" | "due" | null;
    reload(): Promise<void>;
    /** Flips the local stars of captures, which are not on disk yet. */
    flipStars(ids: readonly string[]): void;
  };
  search?: {
    /** Whether a repository search list is held. */
    held(): boolean;
    refresh(): Promise<void>;
  };
  peek?: {
    /** Moves on along the peek run after its task was acted on; the run's
     * end text when it is over, else null. */
    moveOn(): string | null;
    /** Reads the peeked task again after an outside edit. */
    reread(): void;
    /** The peeked task was sent to page `index` (from 0), into `cell`. */
    placed(id: string, index: number, cell: string | null): void;
  };
};

export const actionSeams: ActionSeams = { lists: {} };
