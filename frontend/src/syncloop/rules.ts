// The sync loop's pure rules: what a failed sync's conflict was about, the
// status bar's sync label, and when a sync may commit changes made outside.

import type { SyncStatusView } from "../client";

/** How long the folder must have been still before a sync commits what other
 * programs changed in it. */
export const QUIET_MS = 15_000;

// Crockford's base32 in capitals: digits and A to Z without I, L, O and U.
const TASK_FILE = /(?:^|\/)[0-9A-HJKMNP-TV-Z]{26}\.md$/;
const PAGE_FILE = /(?:^|\/)\.velmo\/page-\d+\.toml$/;
const POSTPONED_FILE = /(?:^|\/)\.velmo\/postponed\.toml$/;
const CONFLICT_LINE = /^CONFLICT \([^)]*\): Merge conflict in (.*)$/m;

/** What a sync failure's first conflict was about, as the notice names it
 * ("a page in work", "Postponed", "a task", "the same file"), or null when
 * the text reports no conflict. The folder is what is left of the path once
 * the matched file (with its ".velmo/" for board files) and one "/" are cut. */
export function conflictWhat(failure: string): string | null {
  const found = CONFLICT_LINE.exec(failure);
  if (!found) return null;
  const path = found[1].trim();
  for (const [pattern, what] of [
    [PAGE_FILE, "a page"],
    [POSTPONED_FILE, "Postponed"],
    [TASK_FILE, "a task"],
  ] as const) {
    const match = pattern.exec(path);
    if (!match) continue;
    const folder = path.slice(0, match.index + (match[0].startsWith("/") ? 1 : 0)).replace(/\/$/, "");
    return folder === "" ? what : `${what} in ${folder}`;
  }
  return "the same file";
}

export type SyncLabel =
  | "needs attention"
  | "this computer only"
  | "waiting for your editor"
  | "saving…"
  | "waiting to sync"
  | "synced";

/** The sync label for a status (null before one is known) and the number of
 * editor sessions in progress; null shows nothing. */
export function syncLabel(status: SyncStatusView | null, editorSessions: number): SyncLabel | null {
  if (!status) return null;
  if (status.conflicted) return "needs attention";
  if (!status.hasRemote) return "this computer only";
  if (status.dirty) return editorSessions > 0 ? "waiting for your editor" : "saving…";
  if (status.ahead > 0) return "waiting to sync";
  return "synced";
}

/** Whether an unforced sync at `now` commits changes made outside: no editor
 * the application started is open, and the folder has been still for more
 * than the quiet time since `lastChange` (both in milliseconds). */
export function quietEnough(now: number, lastChange: number, editorSessions: number): boolean {
  return editorSessions === 0 && now - lastChange > QUIET_MS;
}
