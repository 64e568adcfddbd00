// The pure rules of moving tasks, pages and tabs: the move preview and its
// swaps, the notices of sends, where a deleted page lands, the carried order
// of pages and tabs, and the folder picker's options.

import type { FolderView, PageView, RoomView } from "../client";
import { parseCell, ROW_ORDER } from "../grid";

export type Held = { id: string; from: string; at: string };

const idAt = (page: PageView, cell: string) => page.cells.find((c) => c.cell === cell)?.id ?? null;

function distance(a: string, b: string): number {
  const p = parseCell(a)!;
  const q = parseCell(b)!;
  return Math.abs(p.col - q.col) + Math.abs(p.row - q.row);
}

/** Whether the page still holds the held task where it was picked up. */
export function stillHeld(page: PageView, held: Held): boolean {
  return idAt(page, held.from) === held.id;
}

/** The page drawn while a task is carried, and the cell the task in the way
 * steps aside to (the free cell nearest to `at`, first in row order among
 * equals), or null when nothing is in the way. */
export function movePreview(page: PageView, held: Held): { page: PageView; displaced: string | null } {
  if (held.at === held.from || !stillHeld(page, held)) return { page, displaced: null };
  const carried = page.cells.find((c) => c.cell === held.from)!;
  const inTheWay = page.cells.find((c) => c.cell === held.at)!;
  const free = (cell: string) => cell === held.from || (cell !== held.at && idAt(page, cell) === null);
  let displaced: string | null = null;
  if (inTheWay.id !== null) {
    for (const cell of ROW_ORDER) {
      if (free(cell) && (displaced === null || distance(cell, held.at) < distance(displaced, held.at))) displaced = cell;
    }
  }
  const cells = page.cells.map((c) => {
    if (c.cell === held.at) return { ...carried, cell: c.cell };
    if (c.cell === displaced) return { ...inTheWay, cell: c.cell };
    if (c.cell === held.from) return { cell: c.cell, id: null, title: null, star: false, body: "" };
    return c;
  });
  return { page: { ...page, cells }, displaced };
}

/** The page drawn while a new task is typed into `cell`: the planned moves
 * applied in their order (each `from` task drawn in its `to` cell, `from`
 * left empty) and, when the plan bumps a task, the cell itself empty. */
export function roomPreview(page: PageView, cell: string, room: RoomView): PageView {
  const empty = (name: string) => ({ cell: name, id: null, title: null, star: false, body: "" });
  const at = new Map(page.cells.map((c) => [c.cell, c]));
  for (const { from, to } of room.moves) {
    const task = at.get(from);
    if (!task || !at.has(to)) continue;
    at.set(to, { ...task, cell: to });
    at.set(from, empty(from));
  }
  if (room.bumps) at.set(cell, empty(cell));
  return { ...page, cells: page.cells.map((c) => at.get(c.cell)!) };
}

/** The `swap_cells` pairs that settle a carried task, in order. */
export function settleSwaps(page: PageView, held: Held): [string, string][] {
  if (held.at === held.from || !stillHeld(page, held)) return [];
  const { displaced } = movePreview(page, held);
  if (displaced === null || displaced === held.from) return [[held.from, held.at]];
  return [
    [held.at, displaced],
    [held.from, held.at],
  ];
}

/** "Sent to {label}" or "Sent {n} tasks to {label}", with the bump suffix. */
export function sentNotice(sent: number, label: string, bumped: readonly string[], folder: string): string {
  const head = sent === 1 ? `Sent to ${label}` : `Sent ${sent} tasks to ${label}`;
  return head + bumpSuffix(bumped, folder);
}

/** " — "{title}" bumped to {folder} (inbox)" for one bumped task, " — {n}
 * bumped to …" for several, "" for none. */
export function bumpSuffix(bumped: readonly string[], folder: string): string {
  if (bumped.length === 0) return "";
  const what = bumped.length === 1 ? `"${bumped[0]}"` : String(bumped.length);
  return ` — ${what} bumped to ${folder} (inbox)`;
}

/** The label of the page at `index`: its name, or "page {n}". */
export function pageLabel(page: PageView | undefined, index: number): string {
  return page?.name ? page.name : `page ${index + 1}`;
}

/** Where the view lands after page `index` of `count` pages was deleted: the
 * page that took its place, or the new last page. */
export function landingAfterDelete(index: number, count: number): number {
  return Math.max(Math.min(index, count - 2), 0);
}

/** `to` moved by `step`, kept within 0 … count − 1. */
export function carry(to: number, step: 1 | -1, count: number): number {
  return Math.min(Math.max(to + step, 0), count - 1);
}

/** The order a list takes when the item at `from` is put at `to`. */
export function reorder<T>(items: readonly T[], from: number, to: number): T[] {
  const next = [...items];
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}

/** "Deleted {what}" or "Deleted {what} and its {count}". */
export function deletedPageNotice(number: number, name: string | null, tasks: number): string {
  const what = name ? `${name} page` : `page ${number}`;
  if (tasks === 0) return `Deleted ${what}`;
  return `Deleted ${what} and its ${tasks === 1 ? "1 task" : `${tasks} tasks`}`;
}

export type PickerOption = { folder: string } | { add: string };

/** The picker's options for a query: the folders containing it regardless of
 * case, in the given order, then, with an add action, "add" when the trimmed
 * text is not empty and no existing name equals it regardless of case. */
export function pickerOptions(folders: readonly string[], query: string, add: { existing?: readonly string[] } | null): PickerOption[] {
  const wanted = query.toLowerCase();
  const options: PickerOption[] = folders.filter((f) => f.toLowerCase().includes(wanted)).map((folder) => ({ folder }));
  const text = query.trim();
  if (add && text !== "" && !(add.existing ?? folders).some((f) => f.toLowerCase() === text.toLowerCase())) options.push({ add: text });
  return options;
}

/** How many tasks of `before` lie on another page or cell in `after`; tasks
 * that left the pages are not counted. */
export function movedTasks(before: FolderView, after: FolderView): number {
  const places = (view: FolderView) =>
    new Map(view.pages.flatMap((page) => page.cells.filter((c) => c.id !== null).map((c) => [c.id!, `${page.id} ${c.cell}`] as const)));
  const now = places(after);
  let moved = 0;
  for (const [id, place] of places(before)) if (now.has(id) && now.get(id) !== place) moved++;
  return moved;
}
