import { useLayoutEffect, useState, type RefObject } from "react";

/** The height of the box a list shows in and of its rows, in px; 0 until
 * measured. */
export type Sight = { room: number; row: number };

// The last measure of each kind of list, so that a list drawn again draws
// the rows in sight at once.
const kept = new Map<string, Sight>();

/** Measures, after each drawing that shows rows, the height of `room` (the
 * box the list shows in) and of the first `li` in it; `kind` names the lists
 * that share a row height and a room. */
export function useSight(kind: string, room: RefObject<HTMLElement | null>): Sight {
  const [sight, setSight] = useState<Sight>(() => kept.get(kind) ?? { room: 0, row: 0 });
  useLayoutEffect(() => {
    const box = room.current;
    const row = box?.querySelector("li")?.getBoundingClientRect().height ?? 0;
    if (!box || row === 0) return;
    const measured = { room: box.clientHeight, row };
    if (measured.room === sight.room && measured.row === sight.row) return;
    kept.set(kind, measured);
    setSight(measured);
  });
  return sight;
}

/** How many rows the room shows, one cut at each end included; `fallback`
 * before anything was measured. */
export function rowsInSight(sight: Sight, fallback: number): number {
  return sight.room > 0 && sight.row > 0 ? Math.ceil(sight.room / sight.row) + 1 : fallback;
}
