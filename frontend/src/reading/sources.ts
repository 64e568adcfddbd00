// What reading needs of the Inbox and of the Postponed list, which their own
// views keep: each connects its source here when it mounts. Until then the
// Inbox is empty and the Postponed list has no selection.

import type { InboxSection } from "./rules";

export type InboxSource = {
  /** The Inbox sections in order, each with its rows. */
  sections(): InboxSection[];
  /** The section shown and its selected row, while the Inbox is shown. */
  current(): { section: InboxSection; selected: number } | null;
  /** Whether the id is among the captures or the due rows. */
  has(id: string): boolean;
  /** The local star of a capture. */
  captureStar(id: string): boolean;
  /** Shows the Inbox at a section ("Captured" or "{folder} (inbox)") with the task selected. */
  open(section: string, id: string): void;
  /** The folder path of the current Inbox entry's section, or null. */
  entryPath(): string | null;
};

export type PostponedSource = {
  /** The selected row of the Postponed list. */
  selected(): number;
};

const NO_INBOX: InboxSource = {
  sections: () => [],
  current: () => null,
  has: () => false,
  captureStar: () => false,
  open: () => {},
  entryPath: () => null,
};

export const sources: { inbox: InboxSource; postponed: PostponedSource } = {
  inbox: NO_INBOX,
  postponed: { selected: () => 0 },
};

export function connectInbox(inbox: InboxSource): void {
  sources.inbox = inbox;
}

export function connectPostponed(postponed: PostponedSource): void {
  sources.postponed = postponed;
}
