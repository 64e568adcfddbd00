// What reading needs of the Inbox, which its own view keeps: it connects its
// source here when it starts. Until then the Inbox is empty.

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
};

const NO_INBOX: InboxSource = {
  sections: () => [],
  current: () => null,
  has: () => false,
  captureStar: () => false,
  open: () => {},
};

export const sources: { inbox: InboxSource } = { inbox: NO_INBOX };

export function connectInbox(inbox: InboxSource): void {
  sources.inbox = inbox;
}
