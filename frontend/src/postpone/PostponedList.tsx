import { useEffect, useMemo, useRef } from "react";
import { bodyKinds } from "../board/rules";
import type { FolderView } from "../client";
import { useStore } from "../store";
import { traceAction } from "../trace";
import { notDueList, selectPostponed, usePostponed } from "./list";
import { whenLabel } from "./rules";
import { selectedSlot, slotsOf, visibleRanks } from "./slots";

/** The Postponed page: the waiting tasks not due yet, each with its when-label. */
export function PostponedList({ view }: { view: FolderView }) {
  const order = usePostponed((s) => s.order);
  const selectedIndex = usePostponed((s) => s.selected);
  const marks = useStore((s) => s.marks);
  const box = useRef<HTMLDivElement>(null);
  const rows = notDueList(view);
  const byId = useMemo(() => new Map(rows.map((row) => [row.id, row])), [rows]);
  const slots = slotsOf(order, new Set(byId.keys()));
  const present = slots.flatMap((id, slot) => (id === null ? [] : [{ slot, row: byId.get(id)! }]));
  const selected = selectedSlot(slots, selectedIndex);
  const now = new Date();

  // The selected row is scrolled into view, to the nearest edge.
  useEffect(() => {
    box.current?.querySelector('[aria-selected="true"]')?.scrollIntoView({ block: "nearest" });
  }, [selected]);

  // Scrolling keeps the selection among the visible rows.
  const onScroll = () => {
    const list = box.current;
    const first = list?.querySelector<HTMLElement>("[role=option]");
    if (!list || !first) return;
    const offset = list.getBoundingClientRect().top - first.getBoundingClientRect().top;
    const { first: top, last } = visibleRanks(offset, list.clientHeight, first.offsetHeight, present.length);
    const rank = present.findIndex((p) => p.slot === selected);
    if (rank < top) selectPostponed(present[top].slot);
    else if (rank > last) selectPostponed(present[last].slot);
  };

  return (
    <section aria-label="Postponed" className="flex h-full min-h-0 flex-col">
      <h2 className="flex h-(--ve-section-head) shrink-0 items-center truncate text-sm text-(--ve-dim)">Postponed</h2>
      {present.length === 0 ? (
        <p className="flex h-(--ve-list-row) items-center text-(--ve-dim)">Nothing waiting.</p>
      ) : (
        <div
          ref={box}
          role="listbox"
          aria-label="Postponed"
          data-wheel-list
          onScroll={onScroll}
          className="min-h-0 overflow-y-auto text-(length:--ve-cell-font-size)"
        >
          {present.map(({ slot, row }) => {
            const isSelected = slot === selected;
            const marked = marks.has(row.id);
            return (
              <div
                key={row.id}
                role="option"
                aria-selected={isSelected}
                data-id={row.id}
                data-marked={marked || undefined}
                data-action="navDown navUp"
                onClick={() => {
                  traceAction("selectRow", "click");
                  selectPostponed(slot);
                }}
                className={`relative flex h-(--ve-list-row) items-center gap-2 px-2 ${isSelected || marked ? "ve-list-cursor" : ""}`}
              >
                {isSelected && marks.size > 0 && <span className="absolute top-0 bottom-0 left-0 w-[3px] bg-(--ve-fg)" />}
                <span title={row.title} className={`truncate ${row.star ? "text-(--ve-star,var(--ve-fg))" : ""}`}>
                  {row.title}
                </span>
                <Kinds body={row.body} title={row.title} />
                <span className="flex-1" />
                <span className="shrink-0 text-[0.8em] whitespace-nowrap text-(--ve-dim)" data-when>
                  {whenLabel(row, now)}
                </span>
              </div>
            );
          })}
        </div>
      )}
    </section>
  );
}

function Kinds({ body, title }: { body: string; title: string }) {
  const kinds = bodyKinds(body, title);
  return (
    <span className="flex shrink-0 gap-[5px]" data-kinds={kinds.join(" ")}>
      {kinds.map((kind) => (
        <span key={kind} className="relative h-[7px] w-[7px]">
          <span className="absolute top-[2.5px] left-0 h-[2px] w-[7px] bg-(--ve-grid-line)" />
          <span className="absolute top-0 left-[2.5px] h-[7px] w-[2px] bg-(--ve-grid-line)" />
        </span>
      ))}
    </span>
  );
}
