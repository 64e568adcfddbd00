// Writing tasks: the cell editor and the sheet over the board, the New task
// dialog, creating and rewriting, and the draft held after a discard so that
// undo brings it back. Nothing typed is lost: a discard, a tab switch or a
// mode left by any other way holds the draft; a failed create gives the text
// back to an editor.

import { create } from "zustand";
import { createIssue, createIssueText, loadFolder, readIssue, rewriteIssue, sendToPage, type CreatedView, type FolderView } from "../client";
import type { Panels, PanelStep } from "../coreActions";
import { folderName, folderPath } from "../folders/rules";
import { currentFolder, currentView, forgetFolder, goToPage, reloadCurrent, reloadQuietly, selectTab, session, showCreated, showPending, useSession, withdrawPending, type SessionState } from "../folders/session";
import { isOpenInExternalEditor } from "../editorSessions";
import type { HandlerMap } from "../keys/bind";
import type { Mode, ModeMemory } from "../modes";
import { askRoom, dropRoom, flash, folderList, unflash } from "../moves/actions";
import type { Notice } from "../notices";
import { isInboxRow, onScreen, viewOf } from "../screen";
import { notifyError, useStore } from "../store";
import { traceAction } from "../trace";
import { addedNotice, editSeed, folderTexts, headingExpansion, rankMentions, sameText, splitTitleBody, titleIn, titleOfText } from "./rules";

/** An existing task being edited in the sheet. */
export type Rewriting = {
  id: string;
  /** The folder path it was read from. */
  dir: string;
  /** The exact text read, which the back end compares with the file. */
  opened: string;
  /** The text the editor started with. */
  seed: string;
  from: Mode;
  inbox: boolean;
};

/** A discarded text kept for undo while its notice is shown. */
export type HeldDraft = {
  cell: string;
  page: number;
  /** The tab's folder it was written in. */
  folder: string | null;
  text: string;
  notice: Notice | null;
  rewriting: Rewriting | null;
};

export type NewTaskDialog = {
  /** A folder name, or null while one must be chosen. */
  folder: string | null;
  title: string;
  /** The folder names the picker offers, or null when it is closed. */
  picking: string[] | null;
};

export type EditorsState = {
  /** An editor (cell or sheet) is open in mode `create`. */
  editing: boolean;
  /** The open editor's text, as of the last read through `currentDraft`. */
  draft: string;
  /** Raised for each fresh cell editor. */
  fresh: number;
  sheetOpen: boolean;
  /** Raised at every opening of the sheet; each opening makes a fresh one. */
  opening: number;
  where: string;
  growFrom: Element | null;
  /** Where the sheet puts the caret; null for the end of the text. */
  caretStart: number | null;
  leaving: { target: Element | null } | null;
  rewriting: Rewriting | null;
  held: HeldDraft | null;
  dialog: NewTaskDialog | null;
  /** The mention words of the dialog's folder when it is not the current one. */
  dialogWords: { path: string; words: string[] } | null;
};

export const useEditors = create<EditorsState>()(() => ({
  editing: false,
  draft: "",
  fresh: 0,
  sheetOpen: false,
  opening: 0,
  where: "",
  growFrom: null,
  caretStart: null,
  leaving: null,
  rewriting: null,
  held: null,
  dialog: null,
  dialogWords: null,
}));

// The open editor's text reaches the draft when the draft is read, not at
// every change: copying a text of megabytes would hold each key.
let unread: (() => string) | null = null;

function editors(): EditorsState {
  if (unread) {
    const read = unread;
    unread = null;
    useEditors.setState({ draft: read() });
  }
  return useEditors.getState();
}

function set(change: Partial<EditorsState>): void {
  if ("draft" in change) unread = null;
  useEditors.setState(change);
}
const store = useStore.getState;

// Set while this module changes the mode or the tab itself, so the watchers
// below do not take those changes for someone else's.
let steering = false;
// A save in flight: a second submit would compare against a file the first
// one already wrote.
let saving = false;

function steer(change: () => void): void {
  steering = true;
  try {
    change();
  } finally {
    steering = false;
  }
}

const setMode = (mode: Mode) => steer(() => store().setMode(mode));

/** The grid cell element of the current page, for the sheet to grow from or
 * shrink into. */
function cellElement(cell: string): Element | null {
  return document.querySelector(`[role="gridcell"][data-cell="${cell}"]`);
}

/** The current folder's words for @completion. */
export function currentWords(): string[] {
  const view = currentView();
  return view ? rankMentions(folderTexts(view)) : [];
}

/** The draft is now `text`, or, from an editor, what `text` gives when the
 * draft is read. */
export function setDraft(text: string | (() => string)): void {
  if (typeof text === "string") set({ draft: text });
  else unread = text;
}

/** The draft as it is now. */
export const currentDraft = (): string => editors().draft;

function openSheet(where: string, growFrom: Element | null): void {
  set({ leaving: null, growFrom, opening: editors().opening + 1, where, sheetOpen: true });
}

function closeSheet(target: Element | null): void {
  if (editors().sheetOpen) set({ sheetOpen: false, leaving: { target } });
}

/** The closing animation is over. */
export function sheetLeft(): void {
  set({ leaving: null });
}

// ---- Starting ------------------------------------------------------------------

function startNew(memory: ModeMemory): void {
  const page = currentView()?.pages[store().pageIndex];
  // Without a page to write on (no tab open), the dialog files it instead.
  if (store().mode !== "normal" || !page) {
    void openDialog(memory);
    return;
  }
  set({ editing: true, draft: "", fresh: editors().fresh + 1, sheetOpen: false, leaving: null, rewriting: null, caretStart: null });
  setMode("create");
  void askRoom();
}

async function startEdit(memory: ModeMemory): Promise<void> {
  const from = store().mode;
  const { selected } = onScreen(memory);
  if (selected === null) return;
  const { id, folder: path } = selected;
  if (isOpenInExternalEditor(id)) {
    notifyError("Open in your editor — finish there first");
    return;
  }
  let opened: string;
  try {
    opened = await readIssue(path, id);
  } catch (error) {
    notifyError(String(error));
    return;
  }
  if (store().mode !== from || editors().editing) return;
  const seed = editSeed(opened);
  const inbox = isInboxRow(selected);
  set({ editing: true, rewriting: { id, dir: path, opened, seed, from, inbox }, draft: seed, fresh: editors().fresh + 1, caretStart: null });
  openSheet("editing", from === "normal" ? cellElement(store().cell) : null);
  setMode("create");
}

/** Mod+Enter in the cell editor: the text as a heading document in the sheet. */
export function expandToSheet(): void {
  const draft = headingExpansion(editors().draft);
  set({ draft, caretStart: draft.length });
  const { cell } = store();
  openSheet(`new task · ${cell}`, cellElement(cell));
}

// ---- Creating ------------------------------------------------------------------

/** Submits the open editor: creates the task, or saves the edit. */
export function submit(): void {
  const { editing, rewriting, sheetOpen, draft } = editors();
  // A blank first line gives no title: nothing is sent.
  if (!editing || splitTitleBody(draft).title === "") return;
  if (rewriting) {
    void saveEdit(rewriting, draft);
    return;
  }
  const path = currentFolder();
  const page = currentView()?.pages[store().pageIndex];
  if (path === null || !page) return;
  void createFromEditor(path, page.id, store().cell, draft, sheetOpen);
}

async function createFromEditor(path: string, pageKey: string, cell: string, text: string, sheet: boolean): Promise<void> {
  const pageIndex = store().pageIndex;
  const { title, body } = sheet ? { title: titleOfText(text), body: null } : splitTitleBody(text);
  const written = sheet ? `${text.trimEnd()}\n` : body === null ? `# ${title}\n` : `# ${title}\n\n${body}\n`;
  set({ editing: false, draft: "" });
  dropRoom();
  closeSheet(cellElement(cell));
  setMode("normal");
  // Into an empty cell the task shows, flashed, in the frame that closes the
  // editor. Keys meanwhile act on the folder as last loaded, as they would
  // before the task was drawn.
  const pending = showPending(path, pageKey, { cell, id: "", title, star: false, body: written });
  if (pending) flash(cell);
  // The task drawn goes, with its flash, when the answer puts it elsewhere or
  // nowhere.
  const withdraw = () => {
    if (!pending) return;
    withdrawPending(pending);
    unflash(cell);
  };
  traceAction("createTask", "field", { text: titleOfText(text) });
  let created;
  try {
    created = await (sheet ? createIssueText(path, text, cell, pageKey) : createIssue(path, title, cell, pageKey, body));
  } catch (error) {
    // Nothing was written: the task drawn goes in the same frame as the
    // editor comes back.
    withdraw();
    const draft: HeldDraft = { cell, page: pageIndex, folder: folderName(path), text, notice: null, rewriting: null };
    const back = giveBack(draft, sheet);
    notifyError(`Could not create: ${String(error)}`);
    // Otherwise the text is held with the error that reports it.
    if (!back) set({ held: { ...draft, notice: store().notice } });
    return;
  }
  // The usual create only filled the empty cell it was asked for: the task
  // drawn becomes the real one, which looks the same (the flash goes on),
  // and the folder reloads behind it.
  if (created.bumped === null && !created.overflowed && created.page === pageKey && created.cell === cell) {
    if (showCreated(path, pageKey, { cell, id: created.id, title, star: false, body: written }, pending)) {
      flash(cell);
      void reloadQuietly();
      return;
    }
  }
  // Elsewhere: the page as the disk has it replaces the task drawn.
  let view: FolderView | null;
  try {
    view = await reloadCurrent();
  } catch (error) {
    withdraw();
    notifyError(`Could not create: ${String(error)}`);
    return;
  }
  withdraw();
  followCreated(created, pageKey, folderName(path), view);
}

// Where a create that did not simply fill its cell went, told and shown.
function followCreated(created: CreatedView, pageKey: string, folder: string, view: FolderView | null): void {
  if (created.overflowed) {
    const title = view?.waiting.find((w) => w.id === created.id)?.title ?? "the task";
    store().notify(`That page is gone and no page has room — "${title}" went to ${folder} (inbox)`);
    return;
  }
  if (created.page !== pageKey) {
    const index = view?.pages.findIndex((p) => p.id === created.page) ?? -1;
    if (index < 0) {
      store().notify("That page is gone — the task went onto another page");
      return;
    }
    goToPage(index);
    store().setCell(created.cell);
    store().notify(`That page is gone — the task went onto page ${index + 1}`);
  }
  flash(created.cell);
  if (created.bumped !== null) store().notify(`Page full — "${titleIn(view ?? undefined, created.bumped) ?? "a task"}" bumped to ${folder} (inbox)`);
}

// A create that failed: the text goes back into an editor when nothing else
// has been started meanwhile. Answers whether it did.
function giveBack(draft: HeldDraft, sheet: boolean): boolean {
  if (store().mode !== "normal" || editors().editing) return false;
  set({ editing: true, draft: draft.text, fresh: editors().fresh + 1, caretStart: null, rewriting: null });
  if (sheet) openSheet(`new task · ${draft.cell}`, null);
  setMode("create");
  return true;
}

// ---- Saving an edit ------------------------------------------------------------------

function closeEdit(rewriting: Rewriting): void {
  set({ editing: false, rewriting: null, draft: "" });
  closeSheet(rewriting.from === "normal" ? cellElement(store().cell) : null);
  setMode(rewriting.from);
}

// While a save is on its way the sheet stays, and every key typed meanwhile
// stops at it: the text it would change is already sent, and the board behind
// it is not what the user is looking at. Answers the function that lets keys
// through again.
function holdKeys(): () => void {
  const hold = (event: Event) => {
    event.preventDefault();
    event.stopImmediatePropagation();
  };
  for (const type of ["keydown", "beforeinput"]) window.addEventListener(type, hold, true);
  return () => {
    for (const type of ["keydown", "beforeinput"]) window.removeEventListener(type, hold, true);
  };
}

async function saveEdit(rewriting: Rewriting, draft: string): Promise<void> {
  if (saving) return;
  if (sameText(draft, rewriting.seed)) {
    closeEdit(rewriting);
    return;
  }
  saving = true;
  const release = holdKeys();
  let outcome;
  try {
    outcome = await rewriteIssue(rewriting.dir, rewriting.id, draft, rewriting.opened);
  } catch (error) {
    notifyError(`Could not save: ${String(error)}`);
    return;
  } finally {
    saving = false;
    release();
  }
  if (outcome === "changed") {
    notifyError("Changed outside Velmo since you opened it — not saved");
    return;
  }
  // The sheet may have been discarded while the save was on its way.
  if (editors().rewriting === rewriting) closeEdit(rewriting);
  void viewOf("filter")?.afterChange?.();
  if (rewriting.inbox) void viewOf("inbox")?.afterChange?.();
  await reloadQuietly();
  if (rewriting.from === "peek") viewOf("peek")?.reread?.();
  if (outcome === "written") store().notify("Saved");
}

// ---- Cancelling and the held draft ------------------------------------------------

/** Escape in an editor, or the editor left by any other way: the editor
 * closes and a text worth keeping is held for undo. `toMode` is false when
 * someone else already chose the mode. */
export function cancel(toMode = true): void {
  const draft = closeEditor(toMode);
  if (draft) holdDraft(draft);
}

/** Closes the open editor; answers its text when it is worth keeping. */
function closeEditor(toMode: boolean): HeldDraft | null {
  const { editing, draft, rewriting } = editors();
  if (!editing) return null;
  const { cell, pageIndex } = store();
  set({ editing: false, draft: "", rewriting: null });
  dropRoom();
  closeSheet(rewriting ? (rewriting.from === "normal" ? cellElement(cell) : null) : cellElement(cell));
  if (toMode) setMode(rewriting ? rewriting.from : "normal");
  const unchanged = rewriting ? sameText(draft, rewriting.seed) : draft.trim() === "";
  if (unchanged) return null;
  return { cell, page: pageIndex, folder: session().tabs[session().active] ?? null, text: draft, notice: null, rewriting };
}

/** Announces a discarded text with an undoable notice and holds it. */
function holdDraft(draft: HeldDraft): void {
  const title = titleOfText(draft.text);
  store().notify(draft.rewriting ? `Discarded your edit to "${title || "a task"}"` : `Discarded "${title || "a draft"}"`, { undoable: true });
  set({ held: { ...draft, notice: store().notice } });
}

/** Undo while a draft is held: the draft comes back into its editor.
 * Answers whether there was one; without one undo acts on the back end. */
export function restoreHeldDraft(): boolean {
  const held = editors().held;
  if (!held) return false;
  set({ held: null });
  store().clearNotice();
  set({ editing: true, draft: held.text, fresh: editors().fresh + 1, caretStart: null, rewriting: held.rewriting });
  if (held.rewriting) {
    openSheet("editing", null);
    setMode("create");
    return true;
  }
  const tab = held.folder === null ? -1 : session().tabs.indexOf(held.folder);
  steer(() => {
    if (tab >= 0 && tab !== session().active) selectTab(tab);
    store().setMode("normal");
    store().setPage(held.page);
    store().setCell(held.cell);
  });
  if (held.text.includes("\n")) openSheet(`new task · ${held.cell}`, null);
  setMode("create");
  void askRoom();
  return true;
}

// ---- The New task dialog ------------------------------------------------------------

/** The path of a board folder by name: a sibling of the current folder, or of
 * the start target when no tab is open. */
function pathOfFolder(name: string): string | null {
  const base = currentFolder() ?? session().target;
  return typeof base === "string" ? folderPath(base, name) : null;
}

/** The folder a new task from the dialog goes to: the folder of the task
 * read in peek, of the Inbox row selected, or of the chosen search result
 * while the query is not being typed; else (a capture, which is in no folder
 * yet, or nothing selected) the current tab's folder. */
function dialogFolder(memory: ModeMemory): string | undefined {
  const { view, selected } = onScreen(memory);
  const typing = document.activeElement instanceof HTMLInputElement;
  const named = view === "peek" || view === "inbox" || (view === "filter" && !typing);
  if (named && selected !== null && selected.kind !== "capture") return folderName(selected.folder);
  return session().tabs[session().active];
}

async function openDialog(memory: ModeMemory): Promise<void> {
  const folder = dialogFolder(memory);
  if (folder !== undefined) {
    set({ dialog: { folder, title: "", picking: null } });
    void loadDialogWords();
    return;
  }
  const base = session().target;
  if (typeof base !== "string") return;
  const folders = await folderList(base);
  if (folders !== null) set({ dialog: { folder: null, title: "", picking: folders } });
}

export function setDialogTitle(title: string): void {
  const dialog = editors().dialog;
  if (dialog) set({ dialog: { ...dialog, title } });
}

/** Tab in the dialog: the folder picker, the title kept. */
export async function pickAnotherFolder(): Promise<void> {
  const base = currentFolder() ?? session().target;
  if (typeof base !== "string") return;
  traceAction("toFolders", "key");
  const folders = await folderList(base);
  const dialog = editors().dialog;
  if (folders !== null && dialog) set({ dialog: { ...dialog, picking: folders } });
}

export function pickFolder(folder: string): void {
  traceAction("pickFolder", "field", { text: folder });
  const dialog = editors().dialog;
  if (dialog) set({ dialog: { ...dialog, folder, picking: null } });
  void loadDialogWords();
}

/** Leaves the picker: back to the dialog when it has a folder, else closes. */
export function closePicker(): void {
  const dialog = editors().dialog;
  set({ dialog: dialog?.folder ? { ...dialog, picking: null } : null });
}

export function closeDialog(): void {
  set({ dialog: null });
}

/** The dialog's folder's words when it is not the current folder. */
async function loadDialogWords(): Promise<void> {
  const folder = editors().dialog?.folder;
  const path = folder ? pathOfFolder(folder) : null;
  if (path === null || path === currentFolder()) return;
  try {
    const words = rankMentions(folderTexts(await loadFolder(path)));
    if (editors().dialog?.folder === folder) set({ dialogWords: { path, words } });
  } catch {
    // no words then
  }
}

/** The words the dialog offers for its folder, given the words loaded for
 * another folder. */
export function dialogMentionWords(folder: string | null, loaded: EditorsState["dialogWords"]): string[] {
  const path = folder ? pathOfFolder(folder) : null;
  if (path === null) return [];
  if (path === currentFolder()) return currentWords();
  return loaded?.path === path ? loaded.words : [];
}

export async function submitDialog(title: string): Promise<void> {
  const dialog = editors().dialog;
  const path = dialog?.folder ? pathOfFolder(dialog.folder) : null;
  if (!dialog?.folder || path === null || title === "") return;
  const folder = dialog.folder;
  traceAction("newTask", "field", { text: title });
  set({ dialog: null });
  let view: FolderView | undefined;
  let created;
  let bumped: string | null;
  try {
    created = await createIssue(path, title, null, null);
    bumped = created.bumped;
    if (created.overflowed) bumped = (await sendToPage(path, created.id, created.page, [])).bumped;
  } catch (error) {
    // The title goes back into the dialog unless another one was opened.
    if (!editors().dialog) set({ dialog: { folder, title, picking: null } });
    notifyError(`Could not create: ${String(error)}`);
    return;
  }
  try {
    if (path === currentFolder()) view = (await reloadCurrent()) ?? undefined;
    else {
      forgetFolder(path);
      view = await loadFolder(path);
      useSession.setState({ views: { ...session().views, [path]: view } });
    }
  } catch (error) {
    notifyError(`Could not create: ${String(error)}`);
    return;
  }
  void viewOf("filter")?.afterChange?.();
  if (bumped !== null) void viewOf("inbox")?.afterChange?.();
  store().notify(addedNotice(title, folder, view, created.page, bumped));
}

// ---- Handlers, Escape and the watchers ---------------------------------------------

export function editorHandlers(memory: ModeMemory): HandlerMap {
  return {
    newIssue: () => startNew(memory),
    addTask: () => startNew(memory),
    editHere: () => void startEdit(memory),
  };
}

/** Escape's view of the New task dialog, joined to the other panels. */
export function editorPanels(others: Panels): Panels {
  return {
    state: () => {
      const dialog = editors().dialog;
      return { ...others.state(), newTask: dialog ? { showingFolders: dialog.picking !== null, folderChosen: dialog.folder !== null } : null };
    },
    close: (step: PanelStep) => {
      if (step === "closeNewTaskFolders") closePicker();
      else if (step === "closeNewTask") closeDialog();
      else others.close(step);
    },
    emptyFilter: others.emptyFilter,
  };
}

// The held draft lives only as long as the notice that announced it.
useStore.subscribe((now, before) => {
  const held = editors().held;
  if (held && now.notice !== before.notice && now.notice !== held.notice) set({ held: null });
  // Mode `create` left by anything but this module (Escape outside the
  // text field, a tab switch): the draft is held, not dropped.
  if (!steering && before.mode === "create" && now.mode !== "create" && editors().editing) cancel(false);
});

const folderOf = (s: SessionState) => (typeof s.target === "string" ? (s.tabs[s.active] ?? null) : null);

// Another folder under an open editor: the draft is held for the folder it
// was written in, and the editor closes.
useSession.subscribe((now, before) => {
  if (steering || !editors().editing || folderOf(now) === folderOf(before)) return;
  const draft = closeEditor(true);
  // Announced once the change is through, so that a notice about the change
  // itself (a folder gone) does not drop the held draft at once.
  if (draft) queueMicrotask(() => holdDraft({ ...draft, folder: folderOf(before) }));
});
