// A list that keeps its rows' places while its content changes underneath:
// rows that went away leave holes (never drawn), new rows go after the last
// row still there. Selections are slot indices.

/** Merges the ids of a fresh list into a slot order. */
export function mergeOrder(order: readonly string[], ids: readonly string[]): string[] {
  const known = new Set(order);
  const added = ids.filter((id) => !known.has(id));
  if (added.length === 0) return [...order];
  const present = new Set(ids);
  let last = -1;
  order.forEach((id, i) => present.has(id) && (last = i));
  return [...order.slice(0, last + 1), ...added, ...order.slice(last + 1)];
}

/** The slots of an order: each id, or null for a hole; holes at the end dropped. */
export function slotsOf(order: readonly string[], present: ReadonlySet<string>): (string | null)[] {
  const slots = order.map((id) => (present.has(id) ? id : null));
  while (slots.length > 0 && slots[slots.length - 1] === null) slots.pop();
  return slots;
}

/** The slot that is selected for a selected index: that slot when it holds a
 * row, else the first row after it, else the last row before it, else 0. */
export function selectedSlot(slots: readonly unknown[], index: number): number {
  if (slots[index] != null) return index;
  for (let i = index + 1; i < slots.length; i++) if (slots[i] != null) return i;
  for (let i = Math.min(index, slots.length) - 1; i >= 0; i--) if (slots[i] != null) return i;
  return 0;
}

/** The slot indices that hold rows, in order (a row's rank is its place here).
 * A slot is a row's id or the row itself; null is a hole. */
export function rowSlots(slots: readonly unknown[]): number[] {
  return slots.flatMap((slot, i) => (slot == null ? [] : [i]));
}

/** One step down (+1) or up (−1) from the selected slot, wrapping: the new
 * slot, and whether it wrapped past the end going down. */
export function stepSlot(slots: readonly unknown[], index: number, step: 1 | -1): { slot: number; wrapped: boolean } {
  const rows = rowSlots(slots);
  const from = selectedSlot(slots, index);
  if (rows.length < 2) return { slot: from, wrapped: false };
  const rank = rows.indexOf(from) + step;
  if (rank >= rows.length) return { slot: rows[0], wrapped: true };
  return { slot: rows[(rank + rows.length) % rows.length], wrapped: false };
}

/** The ranks visible in a list scrolled `offset` px down, `height` high, of
 * rows `rowHeight` high, with 1 px of tolerance; every rank when nothing is
 * drawn. */
export function visibleRanks(offset: number, height: number, rowHeight: number, count: number): { first: number; last: number } {
  const lastRank = count - 1;
  if (count === 0 || height === 0 || rowHeight === 0) return { first: 0, last: Math.max(lastRank, 0) };
  const first = Math.min(Math.max(Math.ceil((offset - 1) / rowHeight), 0), lastRank);
  const last = Math.min(Math.floor((offset + height + 1) / rowHeight) - 1, lastRank);
  return { first, last: Math.max(last, first) };
}

/** The ranks a list draws, from `first` up to `last` (not included): those
 * in view of a list scrolled `offset` px down, `height` high, of rows
 * `rowHeight` high, and `overscan` more at each end. The selected rank is
 * always among them: when it would not be, the ranks drawn are those in view
 * once the list has scrolled it in at the nearest edge, as it does next. */
export function drawnRanks(
  offset: number,
  height: number,
  rowHeight: number,
  count: number,
  selected: number,
  overscan: number,
): { first: number; last: number } {
  const around = (at: number) => ({
    first: Math.min(Math.max(Math.floor(at / rowHeight) - overscan, 0), count),
    last: Math.min(Math.ceil((at + height) / rowHeight) + overscan, count),
  });
  const inView = around(offset);
  if (selected < inView.first) return around(selected * rowHeight);
  if (selected >= inView.last && selected < count) return around((selected + 1) * rowHeight - height);
  return inView;
}

/** A rank moved into the visible range: to its nearest end when outside. */
export function keepVisible(rank: number, range: { first: number; last: number }): number {
  return Math.min(Math.max(rank, range.first), range.last);
}

/** A row of a list (an Inbox section, the Postponed list) as the list view draws it. */
export type Row = { id: string; title: string; star: boolean; body: string; note: string | null };
