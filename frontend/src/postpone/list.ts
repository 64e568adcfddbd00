// The Postponed page's list: the current folder's waiting tasks that are not
// due yet, in a slot order that keeps rows in place while the page is open,
// the selected row and the marks on it.

import { create } from "zustand";
import type { FolderView, WaitingView } from "../client";
import { currentFolder, currentView, useSession } from "../folders/session";
import { answerFor, type ScreenTask } from "../screen";
import { useStore } from "../store";
import { notDue } from "./rules";
import { mergeOrder, selectedSlot, slotsOf, stepSlot } from "../lists/slots";

export type PostponedList = {
  /** The slot order of the rows while the page stays open. */
  order: string[];
  /** The selected slot index. */
  selected: number;
};

export const usePostponed = create<PostponedList>()(() => ({ order: [], selected: 0 }));

const list = usePostponed.getState;
const set = usePostponed.setState;
const store = useStore.getState;

// The not-due list is worked out once per loaded view: it changes when the
// folder is reloaded, not as the clock moves.
const notDueOf = new WeakMap<FolderView, WaitingView[]>();

/** The current folder's waiting tasks that are not due, in the order received. */
export function notDueList(view: FolderView | undefined = currentView()): WaitingView[] {
  if (!view) return [];
  let rows = notDueOf.get(view);
  if (!rows) {
    rows = notDue(view.waiting, new Date());
    notDueOf.set(view, rows);
  }
  return rows;
}

/** The list's slots: a task id, or null for a row that went away. */
export function postponedSlots(): (string | null)[] {
  return slotsOf(list().order, new Set(notDueList().map((row) => row.id)));
}

const onPostponed = () => store().pageIndex === store().pageCount;

/** The selected row's task id on the Postponed page, or null (elsewhere, or no rows). */
export function selectedWaiting(): string | null {
  if (!onPostponed()) return null;
  const slots = postponedSlots();
  return slots[selectedSlot(slots, list().selected)] ?? null;
}

/** J and K on the list: one row down or up, wrapping. */
export function stepPostponed(step: 1 | -1): void {
  const { slot, wrapped } = stepSlot(postponedSlots(), list().selected, step);
  set({ selected: slot });
  if (wrapped) store().notify("Back at the top");
}

export function selectPostponed(slot: number): void {
  set({ selected: slot });
}

export function toggleMarkPostponed(): void {
  const id = selectedWaiting();
  if (id !== null) store().toggleMark(id);
}

export function markAllPostponed(): void {
  store().markAll(postponedSlots().filter((id): id is string => id !== null));
}

// ---- Following the folder ----------------------------------------------------

/** The tasks the Postponed list shows now. */
function listedPostponed(): string[] {
  return notDueList().map((row) => row.id);
}

// The task actions read the list as the Postponed page's view: its rows
// marked by id, the selected one, and selecting a task that came back by undo.
answerFor("postponed", {
  answer: () => {
    const folder = currentFolder();
    if (folder === null) return { tasks: [], selected: null };
    const titles = new Map(notDueList().map((row) => [row.id, row.title]));
    const tasks = postponedSlots().flatMap((id): ScreenTask[] => (id === null ? [] : [{ id, title: titles.get(id) ?? null, folder, kind: "task", mark: id }]));
    const selected = selectedWaiting();
    return { tasks, selected: tasks.find((task) => task.id === selected) ?? null };
  },
  listed: listedPostponed,
  select: (id) => {
    const slot = postponedSlots().indexOf(id);
    if (slot >= 0) set({ selected: slot });
    return slot >= 0;
  },
});

// The order is taken afresh when the page is entered or the folder changes,
// and merged when the folder's view is reloaded meanwhile.
function freshOrder(): void {
  set({ order: listedPostponed(), selected: 0 });
}

function mergeFresh(): void {
  const ids = listedPostponed();
  set({ order: mergeOrder(list().order, ids) });
  const { marks } = store();
  const listed = new Set(ids);
  if ([...marks].some((id) => !listed.has(id))) store().markAll([...marks].filter((id) => listed.has(id)));
}

let folder: string | null = null;

useSession.subscribe((now, before) => {
  const path = currentFolder();
  const changedFolder = path !== folder;
  folder = path;
  if (!onPostponed()) return;
  if (changedFolder) freshOrder();
  else if (path !== null && now.views[path] !== before.views[path]) mergeFresh();
});

useStore.subscribe((now, before) => {
  const entered = now.pageIndex === now.pageCount && before.pageIndex !== before.pageCount;
  if (entered) {
    folder = currentFolder();
    freshOrder();
  }
});
