// The pure rules of folders and tabs: folder paths and names, restoring the
// saved tabs, pruning and closing tabs, the tab cycle, problems seen, and the
// texts of gone and rescued folders.

import type { ProblemView, RescuedView } from "../client";
import type { AttentionEntry } from "../grid";

const trimSlashes = (path: string) => path.replace(/\/+$/, "");

/** The last component of a path, trailing slashes ignored. */
export function folderName(path: string): string {
  const trimmed = trimSlashes(path);
  return trimmed.slice(trimmed.lastIndexOf("/") + 1);
}

/** The path with trailing slashes and its last component removed. */
export function parentPath(path: string): string {
  const trimmed = trimSlashes(path);
  return trimmed.slice(0, trimmed.lastIndexOf("/"));
}

/** The path of the folder named `name`: the target's last component replaced. */
export function folderPath(target: string, name: string): string {
  return `${parentPath(target)}/${name}`;
}

/** Whether a name can be a board folder's name and so becomes a path of one
 * folder of the repository: one plain component, not a dot name, not the
 * image store. */
export function isFolderName(name: string): boolean {
  return name !== "" && name.trim() === name && !name.startsWith(".") && !/[/\0]/.test(name) && name !== "assets";
}

export type Tabs = { tabs: string[]; active: number };

/** Removes the folders in `gone` from the tab list: the active tab is followed
 * when it stays; otherwise the index drops by the tabs removed before it,
 * kept within the list. */
export function pruneTabs({ tabs, active }: Tabs, gone: ReadonlySet<string>): Tabs {
  const kept = tabs.filter((tab) => !gone.has(tab));
  if (kept.length === 0) return { tabs: kept, active: 0 };
  const activeName = tabs[active];
  if (activeName !== undefined && !gone.has(activeName)) return { tabs: kept, active: kept.indexOf(activeName) };
  const before = tabs.slice(0, active).filter((tab) => gone.has(tab)).length;
  return { tabs: kept, active: Math.min(Math.max(active - before, 0), kept.length - 1) };
}

/** The saved tab list as it is restored: duplicates dropped (first kept),
 * names that are not folder names dropped, the active index capped; with the
 * known folders, tabs not among them are pruned and listed as gone. */
export function restoreTabs(saved: readonly string[], activeTab: number, known: readonly string[] | null): Tabs & { gone: string[] } {
  const tabs = [...new Set(saved)].filter(isFolderName);
  const restored = { tabs, active: Math.min(Math.max(activeTab, 0), Math.max(tabs.length - 1, 0)) };
  if (!known) return { ...restored, gone: [] };
  const gone = tabs.filter((tab) => !known.includes(tab));
  return { ...pruneTabs(restored, new Set(gone)), gone };
}

/** The active index after closing tab `closed`. */
export function activeAfterClose({ tabs, active }: Tabs, closed: number): number {
  if (tabs.length <= 1) return 0;
  return Math.min(closed < active ? active - 1 : active, tabs.length - 2);
}

/** The tabs with `name` put back and active: where it already is, else at
 * `at` (clamped to the strip), else at the end. */
export function withTabBack({ tabs }: Tabs, name: string, at: number | null): Tabs {
  const open = tabs.indexOf(name);
  if (open >= 0) return { tabs, active: open };
  const place = at === null ? tabs.length : Math.min(Math.max(at, 0), tabs.length);
  return { tabs: [...tabs.slice(0, place), name, ...tabs.slice(place)], active: place };
}

/** The next position of `nextTab` (+1) or `prevTab` (−1): positions are the
 * tabs and, when `withInbox`, one more for the Inbox (answered as the index
 * equal to the tab count). Null when there are no positions. */
export function cycleTab(tabCount: number, now: number, step: 1 | -1, withInbox: boolean): number | null {
  const positions = tabCount + (withInbox ? 1 : 0);
  if (positions === 0) return null;
  return (((now + step) % positions) + positions) % positions;
}

/** A problem's key: "{page}|{id}|{reason}", absent parts empty. */
export function problemKey(problem: ProblemView): string {
  return `${problem.page ?? ""}|${problem.id ?? ""}|${problem.reason}`;
}

/** The problems of a load not in the set seen at the last one. */
export function newProblems(problems: readonly ProblemView[], seen: ReadonlySet<string> | undefined): ProblemView[] {
  return problems.filter((problem) => !seen?.has(problemKey(problem)));
}

/** The notice of new problems of `place` ("this folder", "the Inbox"), or
 * null when there are none. */
export function problemsNotice(fresh: readonly ProblemView[], place: string): string | null {
  if (fresh.length === 0) return null;
  return fresh.length === 1 ? `In ${place}: ${fresh[0].reason}` : `${fresh.length} problems in ${place}`;
}

/** The notice for folders found gone; `newName` is the one new folder, when
 * exactly one appeared; `newTabKey` the label of the new-tab key. */
export function goneNotice(gone: readonly string[], newName: string | null, newTabKey: string): string {
  if (gone.length > 1) return `${gone.length} folders are gone: ${gone.join(", ")}`;
  const text = `${gone[0]} folder is gone`;
  return newName ? `${text}. ${newName} folder is new: open it with ${newTabKey}` : text;
}

export function missingEntry(folder: string): AttentionEntry {
  return { key: `missing:${folder}`, folder, text: `${folder} folder is missing: its tab was closed.` };
}

export function rescuedEntry(rescued: RescuedView): AttentionEntry {
  const { folder, tasks } = rescued;
  const moved = tasks === 1 ? "1 task left in it was moved" : `${tasks} tasks left in it were moved`;
  const what = rescued.deleted
    ? "was deleted"
    : rescued.renamedTo !== null
      ? `was renamed to ${rescued.renamedTo}`
      : "is no longer a Velmo folder";
  return { key: `rescued:${folder}:${tasks}`, folder, text: `${folder} folder ${what}. ${moved} to the Inbox.` };
}
