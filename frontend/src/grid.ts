// The grid model and the board's pure rules: cell addresses, the two cell
// orders, the cursor's moves, page steps and landings, body kinds, the rail's
// inputs and the wheel. The views only draw what these answer; the folder
// session, moves, reading and the lists use them too, so they sit below all.

import type { CellView, FolderView, PageView } from "./client";

export type Cell = { col: number; row: number };

const COLUMNS = "ABCD";

/** The cell of an address "A1" … "D4"; null for any other text. */
export function parseCell(text: string): Cell | null {
  if (text.length !== 2) return null;
  const col = COLUMNS.indexOf(text[0]);
  const row = "1234".indexOf(text[1]);
  return col < 0 || row < 0 ? null : { col, row };
}

export function cellName({ col, row }: Cell): string {
  return `${COLUMNS[col]}${row + 1}`;
}

/** Column by column: A1, A2, A3, A4, B1, … D4, the order of a page's cells. */
export const GRID_ORDER: readonly string[] = [0, 1, 2, 3].flatMap((col) => [0, 1, 2, 3].map((row) => cellName({ col, row })));

/** Row by row: A1, B1, C1, D1, A2, … D4. */
export const ROW_ORDER: readonly string[] = [0, 1, 2, 3].flatMap((row) => [0, 1, 2, 3].map((col) => cellName({ col, row })));

export type Direction = "left" | "right" | "up" | "down";

const STEP: Record<Direction, Cell> = {
  left: { col: -1, row: 0 },
  right: { col: 1, row: 0 },
  up: { col: 0, row: -1 },
  down: { col: 0, row: 1 },
};

/** The neighbour of `cell` in a direction, wrapping within its row or
 * column; an address that does not parse is answered unchanged. */
export function neighbour(cell: string, direction: Direction): string {
  const at = parseCell(cell);
  if (!at) return cell;
  const step = STEP[direction];
  return cellName({ col: (at.col + step.col + 4) % 4, row: (at.row + step.row + 4) % 4 });
}

const occupied = (cell: CellView) => cell.id !== null;

/** The cell the cursor takes on arriving at a page: the first empty one in
 * grid order, A1 when the page is full. */
export function arrivalCell(page: PageView | undefined): string {
  return page?.cells.find((cell) => !occupied(cell))?.cell ?? "A1";
}

/** The index one step from `index`, or null past either end (Postponed, at
 * `pageCount`, is the last place). */
export function stepPage(index: number, step: 1 | -1, pageCount: number): number | null {
  const next = index + step;
  return next < 0 || next > pageCount ? null : next;
}

/** A remembered page index as the board restores it: up to the page count
 * kept, a negative one 0, a larger one the last page. */
export function restoredIndex(saved: number, pageCount: number): number {
  if (saved < 0) return 0;
  return saved <= pageCount ? saved : Math.max(pageCount - 1, 0);
}

/** Where a folder's view lands: a page by index or key, at a cell when
 * given, or the Postponed page, at a waiting task's row when given. */
export type Landing = { index: number; cell?: string } | { key: string; cell?: string } | { postponed: true; task?: string };

/** The page index a landing resolves to in a folder view, or null when its
 * page key is not there. */
export function resolveLanding(landing: Landing, view: FolderView): number | null {
  const pages = view.pages.length;
  if ("postponed" in landing) return pages;
  if ("key" in landing) {
    const index = view.pages.findIndex((page) => page.id === landing.key);
    return index < 0 ? null : index;
  }
  return Math.min(Math.max(landing.index, 0), Math.max(pages - 1, 0));
}

/** The title of the page at `index`: its name when set, else "Page {n}". */
export function pageTitle(page: PageView | undefined, index: number): string {
  return page?.name ? page.name : `Page ${index + 1}`;
}

/** `view` with `cell` in place of the cell of the same name on page
 * `pageKey`; the other pages stay the same objects. */
export function placeCell(view: FolderView, pageKey: string, cell: CellView): FolderView {
  return { ...view, pages: view.pages.map((p) => (p.id === pageKey ? { ...p, cells: p.cells.map((c) => (c.cell === cell.cell ? cell : c)) } : p)) };
}

/** The cells a `markAll` marks: every occupied cell of the page. */
export function occupiedCells(page: PageView | undefined): string[] {
  return (page?.cells ?? []).filter(occupied).map((cell) => cell.cell);
}

/** A digit key's range for n pages: "1", or "1 … {m}" with m at most 9. */
export function keyRange(pages: number): string {
  return pages <= 1 ? "1" : `1 … ${Math.min(pages, 9)}`;
}

// ---- Body kinds -----------------------------------------------------------

export type BodyKind = "text" | "image" | "link";

const MD_IMAGE = /!\[[^\]]*\]\([^)]*\)/g;
const HTML_IMAGE = /<img\b[^>]*>/gi;
const MD_LINK = /\[[^\]]*\]\([^)]*\)/g;
const AUTOLINK = /<https?:\/\/[^\s>]+>/g;
const BARE_LINK = /https?:\/\/\S+/g;

/** The body without its title line: when the first non-blank line, less its
 * leading "#"s and trimmed, is the trimmed title, that line and the blank
 * lines after it go; otherwise the text stays whole. A byte-order mark that
 * starts the body is not part of its first line. */
export function stripTitleLine(body: string, title: string): string {
  const wanted = title.trim();
  if (wanted === "") return body;
  const text = body.replace(/^\uFEFF/, "");
  const first = nonBlankLine(text, 0);
  if (!first || text.slice(first.start, first.end).replace(/^#+/, "").trim() !== wanted) return body;
  const rest = nonBlankLine(text, first.end + 1);
  return rest ? text.slice(rest.start) : "";
}

// The first line from `from` on that is not blank: where it starts and where
// its line end (or the text's end) is. Read line by line from `from`, as a
// body may run to megabytes.
function nonBlankLine(text: string, from: number): { start: number; end: number } | null {
  for (let start = from; start <= text.length; ) {
    const newline = text.indexOf("\n", start);
    const end = newline < 0 ? text.length : newline;
    if (text.slice(start, end).trim() !== "") return { start, end };
    if (newline < 0) return null;
    start = newline + 1;
  }
  return null;
}

/** The kinds of content in a task's body, in the order text, image, link. */
export function bodyKinds(body: string, title: string | null): BodyKind[] {
  const stripped = stripTitleLine(body, title ?? "");
  const hasImage = new RegExp(MD_IMAGE).test(stripped) || new RegExp(HTML_IMAGE).test(stripped);
  const noImages = stripped.replace(MD_IMAGE, " ").replace(HTML_IMAGE, " ");
  const hasLink = [MD_LINK, AUTOLINK, BARE_LINK].some((pattern) => new RegExp(pattern).test(noImages));
  const plain = noImages.replace(MD_LINK, " ").replace(AUTOLINK, " ").replace(BARE_LINK, " ");
  const kinds: BodyKind[] = [];
  if (plain.trim() !== "") kinds.push("text");
  if (hasImage) kinds.push("image");
  if (hasLink) kinds.push("link");
  return kinds;
}

// ---- The page rail --------------------------------------------------------

export type RailInputs = {
  /** Tasks per index; the Postponed index counts the waiting tasks not yet due. */
  counts: number[];
  empty: Set<number>;
  frozen: Set<number>;
};

/** The rail's inputs for a folder view; `due(date)` tells a waiting task that
 * belongs to the Inbox already. */
export function railInputs(view: FolderView, due: (date: string) => boolean): RailInputs {
  const counts = view.pages.map((page) => page.cells.filter(occupied).length);
  const frozenKeys = new Set(view.frozen);
  const frozen = new Set<number>();
  const empty = new Set<number>();
  view.pages.forEach((page, index) => {
    if (frozenKeys.has(page.id)) frozen.add(index);
    else if (counts[index] === 0) empty.add(index);
  });
  const waiting = view.waiting.filter((task) => !due(task.date)).length;
  counts.push(waiting);
  if (waiting === 0) empty.add(view.pages.length);
  return { counts, empty, frozen };
}

// ---- The wheel ------------------------------------------------------------

export type WheelAccumulator = { carried: number; lastTurn: number };

export const WHEEL_TURN_PX = 80;
export const WHEEL_DEAD_MS = 120;

/** Adds one wheel event's vertical delta at time `now`: the new accumulator
 * and the turn it gives (+1 forward, −1 back, 0 none). */
export function wheelStep(acc: WheelAccumulator, delta: number, now: number): { acc: WheelAccumulator; turn: -1 | 0 | 1 } {
  const carried = delta !== 0 && Math.sign(delta) !== Math.sign(acc.carried) ? delta : acc.carried + delta;
  if (Math.abs(carried) < WHEEL_TURN_PX) return { acc: { ...acc, carried }, turn: 0 };
  if (now - acc.lastTurn < WHEEL_DEAD_MS) return { acc: { ...acc, carried: 0 }, turn: 0 };
  return { acc: { carried: 0, lastTurn: now }, turn: carried > 0 ? 1 : -1 };
}

/** The wheel over a scrollable list: events closer than 150 ms apart are one
 * gesture; a gesture that scrolled the list or turned a page turns no page. */
export type ListGesture = { last: number | null; scrolled: boolean; spent: boolean };

const LIST_GESTURE_GAP_MS = 150;

/** One wheel event at `now` over a list that can (or cannot) still scroll in
 * its direction: the list scrolls (and the accumulator starts over), the
 * event is ignored, or it goes to the accumulator, whose turn spends the
 * gesture. */
export function listWheel(
  g: ListGesture,
  acc: WheelAccumulator,
  delta: number,
  now: number,
  canScroll: boolean,
): { g: ListGesture; acc: WheelAccumulator; step: "scroll" | -1 | 0 | 1 } {
  const fresh = g.last === null || now - g.last > LIST_GESTURE_GAP_MS;
  const current = { last: now, scrolled: fresh ? false : g.scrolled, spent: fresh ? false : g.spent };
  if (current.spent) return { g: current, acc, step: 0 };
  if (canScroll) return { g: { ...current, scrolled: true }, acc: { carried: 0, lastTurn: 0 }, step: "scroll" };
  if (current.scrolled) return { g: current, acc, step: 0 };
  const turned = wheelStep(acc, delta, now);
  return { g: { ...current, spent: turned.turn !== 0 }, acc: turned.acc, step: turned.turn };
}

// ---- Attention ------------------------------------------------------------

export type AttentionEntry = { key: string; folder: string; text: string };

/** The number of distinct folders among the entries. */
export function attentionCount(entries: readonly AttentionEntry[]): number {
  return new Set(entries.map((entry) => entry.folder)).size;
}

export function attentionText(count: number): string {
  return count === 1 ? "1 folder needs attention" : `${count} folders need attention`;
}
