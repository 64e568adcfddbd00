import { useMemo } from "react";
import type { FolderView } from "../client";
import { ListView } from "../lists/ListView";
import { selectedSlot, slotsOf, type Row } from "../lists/slots";
import { useStore } from "../store";
import { notDueList, selectPostponed, usePostponed } from "./list";
import { whenLabel } from "./rules";

/** The Postponed page: the waiting tasks not due yet, each with its when-label. */
export function PostponedList({ view }: { view: FolderView }) {
  const order = usePostponed((s) => s.order);
  const selectedIndex = usePostponed((s) => s.selected);
  const marks = useStore((s) => s.marks);
  const waiting = notDueList(view);
  const byId = useMemo(() => new Map(waiting.map((row) => [row.id, row])), [waiting]);
  const slots = slotsOf(order, new Set(byId.keys()));
  const present = slots.flatMap((id, slot) => (id === null ? [] : [{ slot, row: byId.get(id)! }]));
  const selected = selectedSlot(slots, selectedIndex);
  const now = new Date();
  const rows: Row[] = present.map(({ row }) => ({ id: row.id, title: row.title, star: row.star, body: row.body, note: whenLabel(row, now) }));
  const select = (rank: number) => selectPostponed(present[rank].slot);
  return (
    <section aria-label="Postponed" className="flex h-full min-h-0 flex-col text-(length:--ve-cell-font-size)">
      <ListView
        rows={rows}
        selected={Math.max(present.findIndex((p) => p.slot === selected), 0)}
        label="Postponed"
        empty="Nothing waiting."
        head="Postponed"
        marks={marks}
        onSelect={select}
        onScrollSelect={select}
      />
    </section>
  );
}
