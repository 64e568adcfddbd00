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
import { deletedFolderPath, folderRestored, pageRestoredElsewhere } from "../tabs/actions";
import { folderName } from "../folders/rules";
import { currentFolder, currentView, goToPage, reloadQuietly } from "../folders/session";
import type { HandlerMap } from "../keys/bind";
import type { ModeMemory } from "../modes";
import { flash } from "../moves/actions";
import { restoreHeldDraft } from "../editors/actions";
import { isInboxRow, onScreen, operandsOf, viewOf, type Screen, type ScreenTask } from "../screen";
import { notifyError, useStore } from "../store";
import { inEditorSession } from "../editorSessions";
import { deletedNotice, firstNew, starFlips, sweptNotice, undoOutcome, type UndoOutcome } from "./rules";

const store = useStore.getState;

// The operands of an action, read from the screen as it starts, and the task
// whose folder and kind it acts by: the selected one, else the first marked
// (all of them lie in one view, so in one folder).
function operands(memory: ModeMemory): Screen & { ids: string[]; lead: ScreenTask | null } {
  const screen = onScreen(memory);
  const tasks = operandsOf(screen, store().marks);
  return { ...screen, ids: tasks.map((task) => task.id), lead: screen.selected ?? tasks[0] ?? null };
}

// After a change on disk: the held search list (it lists every task), the
// Inbox lists when an Inbox row was acted on, then the current folder.
async function refreshViews(acted: ScreenTask): Promise<FolderView | null> {
  await viewOf("filter")?.afterChange?.();
  if (isInboxRow(acted)) await viewOf("inbox")?.afterChange?.();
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
  const screen = operands(memory);
  const { ids, lead } = screen;
  if (path === null || lead === null || ids.length === 0) return;
  // Captures are loose files at the repository's top level.
  const captures = lead.kind === "capture";
  let deleted;
  try {
    deleted = captures ? await deleteCaptures(lead.folder, ids) : await deleteIssues(lead.folder, ids);
  } catch (error) {
    notifyError(`Could not delete: ${String(error)}`);
    return;
  }
  await refreshViews(lead);
  const runEnd = viewOf(screen.view)?.moveOn?.() ?? null;
  store().clearMarks();
  store().notify(deletedNotice(deleted.count, deleted.title, runEnd), { undoable: true });
  scheduleSweep(captures ? path : lead.folder);
}

// Every task the Inbox and the Postponed list hold now.
const listed = () => [...(viewOf("inbox")?.listed?.() ?? []), ...(viewOf("postponed")?.listed?.() ?? [])];

async function undo(): Promise<void> {
  if (restoreHeldDraft()) return;
  const path = currentFolder() ?? deletedFolderPath();
  if (path === null) return;
  const before = new Set(listed());
  const mode = store().mode;
  let outcome: UndoOutcome;
  try {
    const current = currentFolder();
    const answer = await undoLast(path);
    outcome = undoOutcome(answer, current === null ? null : folderName(current), viewOf("filter")?.holdsList?.() ?? false);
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
      await viewOf("filter")?.afterChange?.();
      await reloadQuietly();
      store().clearNotice();
      return;
    case "here":
      return undoneHere(outcome, mode === "postponed" || mode === "inbox", before);
  }
}

// The undo put things back in the current folder: show where.
async function undoneHere({ page, cell }: { page: string | null; cell: string | null }, fromList: boolean, before: ReadonlySet<string>): Promise<void> {
  if (cell === null) await viewOf("inbox")?.afterChange?.();
  let view = await reloadQuietly();
  store().clearNotice();
  if (cell === null && fromList) {
    // The first task back among the captures, the due rows and the
    // Postponed list, in that order, wherever it was listed.
    const inbox = viewOf("inbox")?.listed?.() ?? [];
    const id = firstNew(before, [inbox, viewOf("postponed")?.listed?.() ?? []]);
    if (id !== null) viewOf(inbox.includes(id) ? "inbox" : "postponed")?.select?.(id);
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
  const screen = operands(memory);
  const { ids, lead } = screen;
  if (ids.length === 0 || lead === null) return;
  // Captures are not on disk in a folder yet: their stars are kept locally.
  if (lead.kind === "capture") return viewOf("inbox")?.starCaptures?.(ids);
  if (currentFolder() === null) return;
  try {
    // A task not on the current folder's pages counts as not starred.
    for (const id of starFlips(ids.map((id) => ({ id, star: cellOf(id)?.star ?? false })))) await toggleStar(lead.folder, id);
  } catch (error) {
    notifyError(`Could not star it: ${String(error)}`);
    return;
  }
  store().clearMarks();
  await refreshViews(lead);
}

const titleOf = (id: string) => cellOf(id)?.title ?? currentView()?.waiting.find((w) => w.id === id)?.title ?? null;

async function copy(memory: ModeMemory): Promise<void> {
  const { selected } = onScreen(memory);
  if (currentFolder() === null || selected === null) return;
  try {
    await writeClipboard(await readIssue(selected.folder, selected.id));
  } catch (error) {
    notifyError(`Could not copy: ${String(error)}`);
    return;
  }
  store().notify(`Copied "${selected.title ?? titleOf(selected.id) ?? "task"}"`);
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
  const screen = onScreen(memory);
  const { selected } = screen;
  if (selected === null) return;
  // The call returns when the editor program has exited.
  await inEditorSession(async () => {
    try {
      await openInEditor(selected.folder, selected.id);
    } catch (error) {
      notifyError(String(error));
      return;
    }
    await refreshViews(selected);
    if (store().mode === "peek") viewOf("peek")?.reread?.();
  }, selected.id);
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
