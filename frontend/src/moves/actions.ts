// Moving tasks, pages and tabs: move mode with its held task, sends to a
// page, moves to another folder through the picker, compacting, the page
// commands, and carrying a page along the rail or a tab along the strip.

import { create } from "zustand";
import {
  addPage,
  compactFolder,
  compactPage,
  deletePage,
  listFolders,
  loadFolder,
  movePage,
  moveToFolder,
  planRoom,
  renamePage,
  sendToPage,
  swapCells,
  type FolderView,
  type RoomView,
} from "../client";
import { keyRange, neighbour, type Direction } from "../grid";
import type { Panels, PanelStep } from "../coreActions";
import { folderName } from "../folders/rules";
import {
  applyLanding,
  currentFolder,
  currentView,
  goToPage,
  reloadCurrent,
  reloadQuietly,
  session,
  setTabs,
  showPage,
  useSession,
} from "../folders/session";
import { keysHandled, type HandlerMap } from "../keys/bind";
import type { Mode, ModeMemory } from "../modes";
import { onScreen, operandsOf, viewOf, withRunEnd, type Screen, type ScreenTask, type ViewKind } from "../screen";
import { notifyError, useStore } from "../store";
import { syncAfterPageFiles } from "../syncloop/loop";
import { traceAction } from "../trace";
import {
  carry,
  deletedPageNotice,
  landingAfterDelete,
  movedTasks,
  movePreview,
  pageLabel,
  reorder,
  sentNotice,
  settleSwaps,
  stillHeld,
  type Held,
} from "./rules";

export type NameDialog = {
  title: string;
  label: string;
  placeholder: string;
  text: string;
  submit(text: string): Promise<void>;
};

export type FolderPicker = {
  title: string;
  folders: string[];
  empty: string;
  /** The add choice, with the names that already exist. */
  add?: { existing: string[]; run(name: string): void };
  pick(folder: string): void;
  /** "tabs" for the new-tab picker; "move" when it opened over move mode;
   * "triage" for filing Inbox captures. */
  kind: "move" | "tabs" | "triage" | "other";
};

export type MovesState = {
  /** What was on screen when move mode was entered: the move's tasks. */
  moving: Screen | null;
  held: Held | null;
  pageMove: { path: string; key: string; from: number; to: number } | null;
  tabMove: { folder: string; from: number; to: number } | null;
  picker: FolderPicker | null;
  dialog: NameDialog | null;
  flashed: string | null;
  /** Where the tasks of a cell will go while a new task is typed into it. */
  room: { cell: string; room: RoomView } | null;
};

export const useMoves = create<MovesState>()(() => ({
  moving: null,
  held: null,
  pageMove: null,
  tabMove: null,
  picker: null,
  dialog: null,
  flashed: null,
  room: null,
}));

const moves = useMoves.getState;
const set = useMoves.setState;
const store = useStore.getState;

let flashTimer: ReturnType<typeof setTimeout> | undefined;
// While a settle's swaps run, the held task stays drawn.
let settling = false;

/** Flashes a cell for 700 ms; a later flash takes over. */
export function flash(cell: string): void {
  clearTimeout(flashTimer);
  set({ flashed: cell });
  flashTimer = setTimeout(() => set({ flashed: null }), 700);
}

/** Stops the flash of `cell` (a flash of another cell goes on). */
export function unflash(cell: string): void {
  if (moves().flashed !== cell) return;
  clearTimeout(flashTimer);
  set({ flashed: null });
}

const currentPage = () => {
  const { pageIndex } = store();
  return currentView()?.pages[pageIndex];
};

/** Asks where the tasks of the cursor cell would go to make room there, and
 * keeps the plan while the new task is still being typed. A failure leaves
 * no preview. */
export async function askRoom(): Promise<void> {
  const path = currentFolder();
  const page = currentPage();
  const { cell, pageIndex } = store();
  set({ room: null });
  if (path === null || !page) return;
  let room: RoomView;
  try {
    room = await planRoom(path, page.id, cell);
  } catch {
    return;
  }
  if (store().mode !== "create" || store().pageIndex !== pageIndex) return;
  set({ room: { cell, room } });
  const last = room.moves.at(-1);
  if (last) flash(last.to);
}

export function dropRoom(): void {
  set({ room: null });
}

function leaveMove(memory: ModeMemory): void {
  set({ held: null, moving: null });
  store().setMode(memory.enteredFrom);
}

// The tasks a move works on: those on screen when move mode was entered,
// else (a picker opened at once) those on screen now. Marks cleared since
// then no longer count.
function moveOperands(memory: ModeMemory): { screen: Screen; tasks: ScreenTask[] } {
  const screen = moves().moving ?? onScreen(memory);
  return { screen, tasks: operandsOf(screen, store().marks) };
}

function carryTask(direction: Direction, memory: ModeMemory): void {
  const { pageIndex, pageCount, cell } = store();
  if (memory.enteredFrom !== "normal" || pageIndex >= pageCount) return;
  const page = currentPage();
  if (!page) return;
  let held = moves().held;
  if (held && !stillHeld(page, held)) {
    leaveMove(memory);
    store().notify("The page changed under the move, so nothing was moved");
    return;
  }
  if (!held) {
    const id = page.cells.find((c) => c.cell === cell)?.id;
    if (!id) return;
    held = { id, from: cell, at: cell };
  }
  const at = neighbour(held.at, direction);
  set({ held: { ...held, at } });
  store().setCell(at);
}

async function settle(memory: ModeMemory): Promise<void> {
  const held = moves().held;
  const page = currentPage();
  const path = currentFolder();
  const swaps = held && page ? settleSwaps(page, held) : [];
  settling = true;
  store().setMode(memory.enteredFrom);
  if (!held || !page || path === null || swaps.length === 0) {
    settling = false;
    set({ held: null });
    return;
  }
  // The settled page shows at once, so a key pressed before the swaps are
  // written acts on the tasks where they are drawn.
  showPage(path, movePreview(page, held).page);
  try {
    for (const [a, b] of swaps) await swapCells(path, page.id, a, b);
    await reloadQuietly();
    flash(held.at);
  } catch (error) {
    notifyError(`Could not move it: ${String(error)}`);
    void reloadQuietly();
  } finally {
    settling = false;
    set({ held: null });
  }
}

/** Sends the operands to page `index`; `follow` goes there with them. */
export async function sendTo(index: number, follow: boolean, memory: ModeMemory): Promise<void> {
  const path = currentFolder();
  const view = currentView();
  const { screen, tasks } = moveOperands(memory);
  const ids = tasks.map((task) => task.id);
  if (path === null || !view || ids.length === 0 || index < 0 || index >= view.pages.length) return;
  const target = view.pages[index];
  const label = pageLabel(target, index);
  const back = memory.enteredFrom;
  if ((back === "normal" || back === "peek") && index === store().pageIndex) {
    store().notify(`Already on ${label}`);
    return;
  }
  const sent: string[] = [];
  const bumped: string[] = [];
  let last: string | null = null;
  try {
    for (const id of ids) {
      const answer = await sendToPage(path, id, target.id, [...sent]);
      sent.push(id);
      last = answer.cell;
      if (answer.bumped !== null) bumped.push(answer.bumped);
    }
  } catch (error) {
    notifyError(`Could not move it: ${String(error)}`);
    return;
  }
  const titles = bumped.map((id) => target.cells.find((c) => c.id === id)?.title ?? "a task");
  const held = moves().held;
  store().clearMarks();
  set({ held: null, moving: null });
  store().setMode(back);
  if (sent.length === 1) viewOf(screen.view)?.placed?.(sent[0], index, last);
  if (follow) {
    goToPage(index);
    if (last) store().setCell(last);
  } else if (held) store().setCell(held.from);
  await reloadQuietly();
  if (follow && last) flash(last);
  // Following the tasks, the page they went to says enough unless some were bumped.
  if (!follow || titles.length > 0) store().notify(sentNotice(ids.length, label, titles, folderName(path)));
}

function sendStep(step: 1 | -1, memory: ModeMemory): void {
  const view = currentView();
  const first = moveOperands(memory).tasks[0]?.id;
  if (!view || first === undefined) return;
  const { pageIndex } = store();
  const holds = (i: number) => view.pages[i]?.cells.some((c) => c.id === first) ?? false;
  let source = holds(pageIndex) ? pageIndex : view.pages.findIndex((_, i) => holds(i));
  if (source < 0) source = view.pages.length;
  const target = source + step;
  if (target < 0 || target >= view.pages.length) return;
  void sendTo(target, true, memory);
}

/** The repository's folders for a picker, or null after saying why not. */
export async function folderList(path: string): Promise<string[] | null> {
  try {
    return await listFolders(path);
  } catch (error) {
    notifyError(`Could not list folders: ${String(error)}`);
    return null;
  }
}

async function openMovePicker(memory: ModeMemory): Promise<void> {
  const path = currentFolder();
  const { screen, tasks } = moveOperands(memory);
  if (path === null || tasks.length === 0) return;
  const folders = await folderList(path);
  if (folders === null) return;
  // A task of another folder is not offered its own folder.
  const own = screen.selected !== null && screen.selected.folder !== path ? folderName(screen.selected.folder) : null;
  set({
    picker: {
      title: "Move to folder",
      folders: folders.filter((folder) => folder !== own),
      empty: "This repo has no folders yet.",
      kind: store().mode === "move" ? "move" : "other",
      pick: (folder) => void moveToPicked(screen.view, tasks, folder, memory),
    },
  });
}

async function moveToPicked(from: ViewKind, tasks: readonly ScreenTask[], folder: string, memory: ModeMemory): Promise<void> {
  traceAction("pickFolder", "field", { text: folder });
  const wasMove = moves().picker?.kind === "move";
  set({ picker: null });
  if (wasMove && store().mode === "move") leaveMove(memory);
  try {
    for (const task of tasks) await moveToFolder(task.folder, folder, task.id);
  } catch (error) {
    notifyError(`Could not move it: ${String(error)}`);
    return;
  }
  store().clearMarks();
  await Promise.all([viewOf("filter")?.afterChange?.(), reloadQuietly()]);
  store().notify(withRunEnd(`Moved to ${folder}`, viewOf(from)?.moveOn?.() ?? null));
}

async function compact(whole: boolean): Promise<void> {
  const path = currentFolder();
  const page = currentPage();
  if (path === null || (!whole && !page)) return;
  const before = currentView();
  try {
    // The command counts the cells that changed; the notice counts the tasks.
    const changed = whole ? await compactFolder(path) : await compactPage(path, page!.id);
    const after = (await reloadQuietly()) ?? (await loadFolder(path).catch(() => null));
    if (changed === 0) store().notify("Nothing to compact");
    else store().notify(`${before && after ? movedTasks(before, after) : changed} moved`, { undoable: true });
  } catch (error) {
    notifyError(`Could not compact: ${String(error)}`);
  }
}

/** Reloads and, when `path` is still the current folder, lands on `index`. */
/** Reloads the folder and lands on page `index`, unless the user pressed a
 * key since `keys` (keysHandled at the action's start): then the page and
 * cell they chose stay. */
async function reloadAndLand(path: string, index: number, keys: number): Promise<void> {
  let view: FolderView | null = null;
  try {
    view = await reloadCurrent();
  } catch {
    return;
  }
  if (view && currentFolder() === path && keysHandled() === keys) applyLanding({ index }, view);
}

async function addOnePage(): Promise<void> {
  const path = currentFolder();
  if (path === null) return;
  const keys = keysHandled();
  try {
    const n = await addPage(path);
    syncAfterPageFiles(path);
    store().notify(`Added page ${n}`);
    // The answer is the new page's number; its index is one less.
    await reloadAndLand(path, n - 1, keys);
  } catch (error) {
    notifyError(String(error));
  }
}

// A page looked up again by its key in a fresh load: its index there (-1
// when gone) and the fresh page count.
async function refind(path: string, key: string): Promise<{ index: number; count: number }> {
  const fresh = await loadFolder(path);
  return { index: fresh.pages.findIndex((page) => page.id === key), count: fresh.pages.length };
}

function openRenamePage(): void {
  const path = currentFolder();
  const page = currentPage();
  if (path === null || !page) return;
  set({
    dialog: {
      title: "Rename current page",
      label: "Page name",
      placeholder: "Page",
      text: page.name ?? "",
      submit: async (text) => {
        traceAction("namePage", "field", { text });
        const { index } = await refind(path, page.id);
        if (index < 0) {
          set({ dialog: null });
          store().notify("The page you were renaming changed, so it was not renamed");
          return;
        }
        await renamePage(path, index + 1, text);
        syncAfterPageFiles(path);
        set({ dialog: null });
        store().notify(text === "" ? `Cleared the name of page ${index + 1}` : `Renamed page ${index + 1} to ${text}`);
        await reloadQuietly();
      },
    },
  });
}

async function deleteCurrentPage(): Promise<void> {
  const path = currentFolder();
  const page = currentPage();
  if (path === null || !page) return;
  const keys = keysHandled();
  try {
    const { index, count } = await refind(path, page.id);
    if (index < 0) {
      store().notify("The page you were deleting changed, so it was not deleted");
      return;
    }
    const deleted = await deletePage(path, index + 1);
    syncAfterPageFiles(path);
    store().notify(deletedPageNotice(deleted.number, deleted.name, deleted.tasks), { undoable: true });
    await reloadAndLand(path, landingAfterDelete(index, count), keys);
  } catch (error) {
    notifyError(String(error));
  }
}

function startPageMove(): void {
  const path = currentFolder();
  const view = currentView();
  const { pageIndex } = store();
  if (path === null || !view || pageIndex >= view.pages.length) return;
  if (view.pages.length < 2) {
    store().notify(`Page ${pageIndex + 1} is your only page, so there is nowhere to move it.`);
    return;
  }
  set({ pageMove: { path, key: view.pages[pageIndex].id, from: pageIndex, to: pageIndex } });
  store().setMode("movePage");
}

function carryPage(step: 1 | -1): void {
  const move = moves().pageMove;
  const count = currentView()?.pages.length ?? 0;
  if (move) set({ pageMove: { ...move, to: carry(move.to, step, count) } });
}

async function settlePage(): Promise<void> {
  const move = moves().pageMove;
  set({ pageMove: null });
  store().setMode("normal");
  if (!move || move.from === move.to) return;
  const keys = keysHandled();
  try {
    await movePage(move.path, move.from + 1, move.to + 1);
    syncAfterPageFiles(move.path);
    store().notify(`Moved page ${move.from + 1} to ${move.to + 1}`);
    await reloadAndLand(move.path, move.to, keys);
  } catch (error) {
    notifyError(String(error));
  }
}

function cancelPageMove(): void {
  set({ pageMove: null });
  store().setMode("normal");
}

function startTabMove(): void {
  const { tabs, active } = session();
  if (tabs.length < 2) {
    store().notify(`${tabs[active] ?? "This folder"} is your only tab, so there is nowhere to move it.`);
    return;
  }
  set({ tabMove: { folder: tabs[active], from: active, to: active } });
  store().setMode("moveTab");
}

function settleTab(): void {
  const move = moves().tabMove;
  set({ tabMove: null });
  store().setMode("normal");
  if (!move || move.from === move.to) return;
  setTabs({ tabs: reorder(session().tabs, move.from, move.to), active: move.to });
}

function cancelTabMove(): void {
  set({ tabMove: null });
  store().setMode("normal");
}

function stepTab(step: 1 | -1): void {
  const { tabs, active } = session();
  const to = active + step;
  if (to < 0 || to >= tabs.length) return;
  setTabs({ tabs: reorder(tabs, active, to), active: to });
}

export function moveHandlers(memory: ModeMemory): HandlerMap {
  return {
    enterMove: () => {
      const mode = store().mode;
      const screen = onScreen(memory);
      if (screen.selected === null) return;
      // A result of another folder cannot move within this folder's pages.
      if (screen.view === "filter" && screen.selected.folder !== currentFolder()) return void openMovePicker(memory);
      memory.enteredFrom = mode;
      set({ moving: screen });
      store().setMode("move");
    },
    moveLeft: () => carryTask("left", memory),
    moveRight: () => carryTask("right", memory),
    moveUp: () => carryTask("up", memory),
    moveDown: () => carryTask("down", memory),
    settleMove: () => void settle(memory),
    moveToNextPage: () => sendStep(1, memory),
    moveToPrevPage: () => sendStep(-1, memory),
    moveToFolder: () => void openMovePicker(memory),
    compactPage: () => void compact(false),
    compactFolder: () => void compact(true),
    addPage: () => void addOnePage(),
    renamePage: openRenamePage,
    deletePage: () => void deleteCurrentPage(),
    movePage: startPageMove,
    carryPageDown: () => carryPage(1),
    carryPageUp: () => carryPage(-1),
    settlePage: () => void settlePage(),
    moveTab: startTabMove,
    carryTabLeft: () => {
      const move = moves().tabMove;
      if (move) set({ tabMove: { ...move, to: carry(move.to, -1, session().tabs.length) } });
    },
    carryTabRight: () => {
      const move = moves().tabMove;
      if (move) set({ tabMove: { ...move, to: carry(move.to, 1, session().tabs.length) } });
    },
    settleTab,
    moveTabLeft: () => stepTab(-1),
    moveTabRight: () => stepTab(1),
  };
}

/** What Escape needs of the moves: what is open, and how to close it. */
export function movePanels(memory: ModeMemory): Panels {
  return {
    state: () => ({
      newTask: null,
      fileOnto: false,
      folderPicker: moves().picker !== null && moves().picker?.kind !== "tabs",
      tabPicker: moves().picker?.kind === "tabs",
      carrying: moves().held !== null,
    }),
    close: (step: PanelStep) => {
      switch (step) {
        case "dropCarried": {
          const held = moves().held;
          if (held) store().setCell(held.from);
          return leaveMove(memory);
        }
        case "closeFolderPicker":
        case "closeTabPicker":
          return set({ picker: null });
        case "cancelPageMove":
          return cancelPageMove();
        case "cancelTabMove":
          return cancelTabMove();
        default:
          return;
      }
    },
    emptyFilter: () => {},
  };
}

/** A digit in move mode sends the carried tasks to that page. */
export function moveDigit(n: number, memory: ModeMemory): boolean {
  if (store().mode !== "move" || n > Math.min(store().pageCount, 9)) return false;
  void sendTo(n - 1, false, memory);
  return true;
}

// While a page is carried, each reload of its folder finds it again by key;
// switching folders cancels the move.
useSession.subscribe((now) => {
  const move = moves().pageMove;
  if (!move || store().mode !== "movePage") return;
  if (currentFolder() !== move.path) return cancelPageMove();
  const view = now.views[move.path];
  const from = view?.pages.findIndex((page) => page.id === move.key) ?? -1;
  if (from < 0) {
    cancelPageMove();
    store().notify("The page you were moving changed, so it was not moved");
  } else if (from !== move.from || move.to > view!.pages.length - 1) {
    set({ pageMove: { ...move, from, to: Math.min(move.to, view!.pages.length - 1) } });
  }
});

// While a tab is carried, a change of the tabs finds its folder again.
useSession.subscribe((now, before) => {
  const move = moves().tabMove;
  if (!move || now.tabs === before.tabs) return;
  const from = now.tabs.indexOf(move.folder);
  if (from < 0) cancelTabMove();
  else set({ tabMove: { ...move, from, to: Math.min(move.to, now.tabs.length - 1) } });
});

// The held task goes whenever the mode leaves move and its overlays.
useStore.subscribe((now, before) => {
  if (now.mode === before.mode || (!moves().held && !moves().moving)) return;
  const keeps: Mode[] = ["move", "help", "palette"];
  if (!keeps.includes(now.mode)) set(settling ? { moving: null } : { held: null, moving: null });
});

/** The panel rows of move mode. */
export function moveModeRows(returnMode: Mode, pages: number, nextPrev: string): [string, string][] {
  const rows: [string, string][] = [];
  if (returnMode === "normal") rows.push(["h j k l", "move it; the one in the way steps aside"], ["enter", "put it here"]);
  rows.push([keyRange(pages), "move to another page"], [nextPrev, "move to the next / previous page"], ["f", "move to another folder"], ["esc", "put it back"]);
  return rows;
}
