// The sync that follows the commands which commit at once (folder and page
// files): unforced, so changes made outside wait for their own quiet time.

import { syncNow } from "./client";

/** Starts a sync of the repository of `path` without waiting; its outcome
 * is the sync loop's business and a failure is ignored here. */
export function syncAfterPageFiles(path: string): void {
  syncNow(path, false).catch(() => {});
}
