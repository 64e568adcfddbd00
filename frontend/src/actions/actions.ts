// The one-key actions on tasks: delete and its undo, star, copy, the hand-over
// to the user's own editor and the two settings files, and the delayed sweep
// of images no task uses any more.

import {
  deleteCaptures,
  deleteIssues,
  editConfig,
  editFolderConfig,
  editPage,
  openInEditor,
  readIssue,
  sweepAssets,
  toggleStar,
  undoLast,
  writeClipboard,
  type CellView,
  type FolderView,
} from "../client";
import { deletedFolderPath, folderRestored, pageRestoredElsewhere } from "../folders/actions";
import { folderName, parentPath } from "../folders/rules";
import { currentFolder, currentView, goToPage, reloadQuietly } from "../folders/session";
import type { HandlerMap } from "../keys/bind";
import type { ModeMemory } from "../modes";
import { flash } from "../moves/actions";
import { notifyError, useStore } from "../store";
import { inEditorSession } from "./editorSessions";
import { operands } from "./operands";
import { deletedNotice, firstNew, starFlips, sweptNotice, undoOutcome, type UndoOutcome } from "./rules";
import { actionSeams } from "./seams";

const store = useStore.getState;

// After a change on disk: the search list and the Inbox, when shown, then
// the current folder.
async function refreshViews(): Promise<FolderView | null> {
  const { search, inbox } = actionSeams;
  if (search?.held()) await search.refresh();
  if (inbox && inbox.entry() !== null) await inbox.reload();
  return reloadQuietly();
}

// ---- The image sweep ---------------------------------------------------------

let sweepTimer: ReturnType<typeof setTimeout> | undefined;

/** Sweeps the unused images of `path` (the current folder by default) 15 s
 * from now, in place of any sweep still pending: only the folder of the last
 * delete is swept. */
export function scheduleSweep(path: string | null = currentFolder()): void {
  cancelSweep();
  if (path === null) return;
  sweepTimer = setTimeout(() => {
    sweepTimer = undefined;
    sweepAssets(path).then(
      (removed) => {
        const text = sweptNotice(removed);
        if (text !== null) store().notify(text);
      },
      () => {},
    );
  }, 15_000);
}

export function cancelSweep(): void {
  clearTimeout(sweepTimer);
  sweepTimer = undefined;
}

// ---- Delete and undo ---------------------------------------------------------

async function deleteTasks(memory: ModeMemory): Promise<void> {
  const path = currentFolder();
  const { ids, folder, kind } = operands(memory);
  if (path === null || folder === null || ids.length === 0) return;
  const captures = actionSeams.inbox?.entry() === "capture";
  let deleted;
  try {
    deleted = captures ? await deleteCaptures(parentPath(path), ids) : await deleteIssues(folder, ids);
  } catch (error) {
    notifyError(`Could not delete: ${String(error)}`);
    return;
  }
  await refreshViews();
  const runEnd = kind === "peek" ? (actionSeams.peek?.moveOn() ?? null) : null;
  store().clearMarks();
  store().notify(deletedNotice(deleted.count, deleted.title, runEnd), { undoable: true });
  scheduleSweep(captures ? path : folder);
}

// The ids the Inbox and the Postponed list show now.
const listed = (kind: "inbox" | "postponed") => actionSeams.lists[kind]?.().ids ?? [];

async function undo(): Promise<void> {
  if (actionSeams.restoreHeldDraft?.()) return;
  const path = currentFolder() ?? deletedFolderPath();
  if (path === null) return;
  const before = new Set([...listed("inbox"), ...listed("postponed")]);
  const mode = store().mode;
  let outcome: UndoOutcome;
  try {
    const current = currentFolder();
    const answer = await undoLast(path);
    outcome = undoOutcome(answer, current === null ? null : folderName(current), actionSeams.search?.held() ?? false);
  } catch (error) {
    notifyError(`Could not undo: ${String(error)}`);
    return;
  }
  switch (outcome.kind) {
    case "nothing":
      return;
    case "otherFolder":
      return pageRestoredElsewhere(outcome.folder, outcome.page);
    case "folderBack":
      return folderRestored(outcome.folder);
    case "search":
      await actionSeams.search?.refresh();
      await reloadQuietly();
      store().clearNotice();
      return;
    case "here":
      return undoneHere(outcome, mode === "postponed" || mode === "inbox", before);
  }
}

// The undo put things back in the current folder: show where.
async function undoneHere({ page, cell }: { page: string | null; cell: string | null }, fromList: boolean, before: ReadonlySet<string>): Promise<void> {
  if (cell === null) await actionSeams.inbox?.reload();
  let view = await reloadQuietly();
  store().clearNotice();
  if (cell === null && fromList) {
    const id = firstNew(before, [listed("inbox"), listed("postponed")]);
    if (id !== null) (listed("inbox").includes(id) ? actionSeams.lists.inbox : actionSeams.lists.postponed)?.().select?.(id);
  }
  if (page === null) return;
  const indexIn = (v: FolderView | null) => v?.pages.findIndex((p) => p.id === page) ?? -1;
  if (indexIn(view) < 0) view = await reloadQuietly();
  const index = indexIn(view);
  if (index < 0) return;
  if (index !== store().pageIndex) goToPage(index);
  if (cell !== null) {
    store().setCell(cell);
    flash(cell);
  }
}

// ---- Star and copy -----------------------------------------------------------

// The task's cell on the current folder's pages, when it is on one.
function cellOf(id: string): CellView | undefined {
  for (const page of currentView()?.pages ?? []) {
    const cell = page.cells.find((c) => c.id === id);
    if (cell) return cell;
  }
  return undefined;
}

async function star(memory: ModeMemory): Promise<void> {
  const { ids, folder } = operands(memory);
  if (ids.length === 0) return;
  const inbox = actionSeams.inbox;
  if (inbox?.entry() === "capture") return inbox.flipStars(ids);
  if (currentFolder() === null || folder === null) return;
  try {
    // A task not on the current folder's pages counts as not starred.
    for (const id of starFlips(ids.map((id) => ({ id, star: cellOf(id)?.star ?? false })))) await toggleStar(folder, id);
  } catch (error) {
    notifyError(`Could not star it: ${String(error)}`);
    return;
  }
  store().clearMarks();
  await refreshViews();
}

const titleOf = (id: string) => cellOf(id)?.title ?? currentView()?.waiting.find((w) => w.id === id)?.title ?? null;

async function copy(memory: ModeMemory): Promise<void> {
  const { selected, folder, title } = operands(memory);
  if (currentFolder() === null || folder === null || selected === null) return;
  try {
    await writeClipboard(await readIssue(folder, selected));
  } catch (error) {
    notifyError(`Could not copy: ${String(error)}`);
    return;
  }
  store().notify(`Copied "${title ?? titleOf(selected) ?? "task"}"`);
}

// ---- The user's editor -------------------------------------------------------

// The current page's key when it is frozen and the board is in normal mode.
function frozenPage(): string | null {
  const { mode, pageIndex } = store();
  const view = currentView();
  const page = view?.pages[pageIndex];
  return mode === "normal" && page && view?.frozen.includes(page.id) ? page.id : null;
}

async function externalEditor(memory: ModeMemory): Promise<void> {
  const path = currentFolder();
  if (path === null) return;
  const frozen = frozenPage();
  if (frozen !== null) {
    return inEditorSession(async () => {
      try {
        await editPage(path, frozen);
        await reloadQuietly();
      } catch (error) {
        notifyError(String(error));
      }
    });
  }
  const { selected, folder } = operands(memory);
  if (selected === null || folder === null) return;
  // The call returns when the editor program has exited.
  await inEditorSession(async () => {
    try {
      await openInEditor(folder, selected);
    } catch (error) {
      notifyError(String(error));
      return;
    }
    await refreshViews();
    if (store().mode === "peek") actionSeams.peek?.reread();
  }, selected);
}

function editThisFolderConfig(): void {
  const path = currentFolder();
  if (path !== null) void inEditorSession(() => editFolderConfig(path)).catch((error) => notifyError(String(error)));
}

export function actionHandlers(memory: ModeMemory): HandlerMap {
  return {
    delete: () => void deleteTasks(memory),
    undo: () => void undo(),
    star: () => void star(memory),
    copyIssue: () => void copy(memory),
    externalEditor: () => void externalEditor(memory),
    editFolderConfig: editThisFolderConfig,
    editConfig: () => void editConfig().catch((error) => notifyError(String(error))),
  };
}
