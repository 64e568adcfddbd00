import { useEffect, useLayoutEffect, useReducer, useRef, useState, type RefObject } from "react";

/** The height of the box a list shows in and of its rows, in px; 0 until
 * measured. */
export type Sight = { room: number; row: number };

// The last measure of each kind of list, so that a list drawn again draws
// the rows in sight at once.
const kept = new Map<string, Sight>();

/** Measures, after each drawing that shows rows and whenever `room` (the
 * box the list shows in) changes size, the height of the room and of the
 * first `li` in it; `kind` names the lists that share a row height and a
 * room. */
export function useSight(kind: string, room: RefObject<HTMLElement | null>): Sight {
  const [sight, setSight] = useState<Sight>(() => kept.get(kind) ?? { room: 0, row: 0 });
  // The window or the zoom changes the room without the list drawing again.
  const [, drawAgain] = useReducer((n: number) => n + 1, 0);
  const measuredRoom = useRef(sight.room);
  measuredRoom.current = sight.room;
  useEffect(() => {
    const box = room.current;
    if (!box) return;
    // Only a room of another height shows another number of rows; the
    // observer's first report, on opening, is of the room just measured.
    const observer = new ResizeObserver(() => box.clientHeight !== measuredRoom.current && drawAgain());
    observer.observe(box);
    return () => observer.disconnect();
  }, [room]);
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
