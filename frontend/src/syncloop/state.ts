// The sync loop's state: the last sync status, the current sync problem and
// whether "synced" is showing. The syncs in flight and the folder's last
// change time are in syncs.ts, the editor sessions in editorSessions.ts.

import { create } from "zustand";
import { editorSessionCount } from "../editorSessions";
import type { SyncStatusView } from "../client";
import { syncLabel, type SyncLabel } from "./rules";

/** A sync's message to the user. */
export type SyncMessage = { text: string; details?: string; error: boolean };

export type SyncLoopState = {
  /** The last `sync_status` answer; null before one and after a failed one. */
  status: SyncStatusView | null;
  /** The message of the last sync that did not succeed. */
  problem: SyncMessage | null;
  /** "synced" is showing for its moment after another label. */
  syncedShown: boolean;
};

export const useSyncLoop = create<SyncLoopState>()(() => ({
  status: null,
  problem: null,
  syncedShown: false,
}));

/** How long "synced" shows after the label changes to it. */
export const SYNCED_SHOWN_MS = 5000;

let syncedTimer: ReturnType<typeof setTimeout> | undefined;

// "synced" shows for a moment when the label turns to it from another
// non-empty label, so it never shows at start or twice in a row.
useSyncLoop.subscribe((now, before) => {
  // The editor count alone only turns a dirty label into another dirty one.
  const sessions = editorSessionCount();
  const next = syncLabel(now.status, sessions);
  const previous = syncLabel(before.status, sessions);
  if (next === previous) return;
  clearTimeout(syncedTimer);
  const shown = next === "synced" && previous !== null;
  if (shown) syncedTimer = setTimeout(() => useSyncLoop.setState({ syncedShown: false }), SYNCED_SHOWN_MS);
  if (shown !== now.syncedShown) useSyncLoop.setState({ syncedShown: shown });
});

/** The label the status bar shows with `editorSessions` open, or null for none. */
export function shownLabel(state: SyncLoopState, editorSessions: number): SyncLabel | null {
  const label = syncLabel(state.status, editorSessions);
  return label === "synced" && !state.syncedShown ? null : label;
}
