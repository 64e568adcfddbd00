// The Postponed page's list: the current folder's waiting tasks that are not
// due yet, in a slot order that keeps rows in place while the page is open,
// the selected row and the marks on it.

import { create } from "zustand";
import type { FolderView, WaitingView } from "../client";
import { currentFolder, currentView, useSession } from "../folders/session";
import { useStore } from "../store";
import { notDue } from "./rules";
import { mergeOrder, selectedSlot, slotsOf, stepSlot } from "./slots";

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

/** The marked rows still listed, in list order, then the selected row. */
export function postponedOperands(): string[] {
  const { marks } = store();
  const ids = postponedSlots().filter((id): id is string => id !== null && marks.has(id));
  const selected = selectedWaiting();
  if (selected !== null && !ids.includes(selected)) ids.push(selected);
  return ids;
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

// The ids listed before an undo, while the undo waits for its tasks to show.
let awaitingReturn: ReadonlySet<string> | null = null;

/** The tasks the Postponed list shows now (for an undo to compare against). */
export function listedPostponed(): string[] {
  return notDueList().map((row) => row.id);
}

/** After an undo: selects the first task of the list that was not among
 * `before`, as soon as the list holds one. */
export function selectReturned(before: readonly string[]): void {
  awaitingReturn = new Set(before);
  pickReturned();
}

function pickReturned(): void {
  if (!awaitingReturn || !onPostponed()) return;
  const fresh = listedPostponed().find((id) => !awaitingReturn!.has(id));
  if (fresh === undefined) return;
  awaitingReturn = null;
  const slot = postponedSlots().indexOf(fresh);
  if (slot >= 0) set({ selected: slot });
}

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
  pickReturned();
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
