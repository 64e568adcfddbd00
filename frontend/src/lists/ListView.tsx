import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { bodyKinds } from "../grid";
import { traceAction } from "../trace";
import { useInSight } from "../inSight";
import { useSight } from "./sight";
import { drawnRanks, keepVisible, visibleRanks, type Row } from "./slots";

export type ListViewProps = {
  rows: readonly Row[];
  /** The rank of the selected row among the rows. */
  selected: number;
  label: string;
  empty: string;
  head?: ReactNode;
  marks: ReadonlySet<string>;
  /** A row was clicked: its rank. */
  onSelect(rank: number): void;
  /** The list was scrolled so that the selection left the visible ranks: the
   * rank it moves to. */
  onScrollSelect(rank: number): void;
  onWheel?(event: WheelEvent, list: HTMLElement): void;
};

// Rows drawn beyond the visible ones at each end, so that a step or a short
// scroll never shows a gap before the next frame.
const OVERSCAN = 8;

/** A list of task rows with a selection and marks, as the Inbox and the
 * Postponed page draw them; holes are never drawn. A long list draws only the
 * rows in view (and a few around them) inside a box of the whole list's
 * height, so that opening it costs the same for 20 rows as for 500. */
export function ListView({ rows, selected, label, empty, head, marks, onSelect, onScrollSelect, onWheel }: ListViewProps) {
  const area = useRef<HTMLDivElement>(null);
  // The box that scrolls; the rows' list inside it is as tall as all its
  // rows, those not drawn standing in as its padding.
  const box = useRef<HTMLDivElement>(null);
  const [top, setTop] = useState(0);
  const anyMarked = rows.some((row) => marks.has(row.id));
  // The row height follows the cell font size, the room the window.
  const sight = useSight("rows", area);
  const rowHeight = sight.row;
  // Before a row was measured, a guess that errs towards drawing more.
  const { first, last } = drawnRanks(top, sight.room || window.innerHeight, rowHeight || 24, rows.length, selected, OVERSCAN);

  // The selected row scrolls into view, to the nearest edge, whenever it
  // changes (a step, another section, a list opened at it) and whenever the
  // room changes; it is the list's cursor, which no panel or notice covers.
  const spare = useRef<HTMLDivElement>(null);
  useInSight(() => box.current?.querySelector('[aria-selected="true"]'), [selected, rows[selected]?.id, rowHeight], spare);

  // The wheel is heard over the whole list area, an empty list included.
  useEffect(() => {
    const element = area.current;
    if (!element || !onWheel) return;
    const listener = (event: WheelEvent) => onWheel(event, box.current ?? element);
    element.addEventListener("wheel", listener, { passive: false });
    return () => element.removeEventListener("wheel", listener);
  }, [onWheel]);

  // Rows are drawn again only when what they show changes, so the row
  // handler stays the same function across the list's own redraws.
  const latestSelect = useRef(onSelect);
  useLayoutEffect(() => {
    latestSelect.current = onSelect;
  });
  const select = useCallback((rank: number) => latestSelect.current(rank), []);

  const onScroll = () => {
    const element = box.current;
    if (!element) return;
    setTop(element.scrollTop);
    const kept = keepVisible(selected, visibleRanks(element.scrollTop, element.clientHeight, rowHeight, rows.length));
    if (kept !== selected) onScrollSelect(kept);
  };

  // The list takes the room it is given, never its longest title's width: a long title is cut.
  return (
    <div ref={area} className="flex min-h-0 min-w-0 flex-1 flex-col">
      {head && <h2 className="flex h-(--ve-section-head) shrink-0 items-center truncate text-sm text-(--ve-dim)">{head}</h2>}
      {rows.length === 0 ? (
        <p className="flex h-(--ve-list-row) items-center px-3 text-(--ve-dim)">{empty}</p>
      ) : (
        <div ref={box} data-wheel-list className="min-h-0 overflow-y-auto" onScroll={onScroll}>
          <ul role="listbox" aria-label={label} className="relative" style={{ paddingTop: first * rowHeight, paddingBottom: (rows.length - last) * rowHeight }}>
            {rows.slice(first, last).map((row, i) => {
              const rank = first + i;
              const current = rank === selected;
              return <ListRow key={row.id} row={row} rank={rank} current={current} marked={marks.has(row.id)} bar={current && anyMarked} select={select} />;
            })}
          </ul>
          <div ref={spare} />
        </div>
      )}
    </div>
  );
}

type RowProps = { row: Row; rank: number; current: boolean; marked: boolean; bar: boolean; select(rank: number): void };

// A row is drawn again only when what it shows changes: the Inbox builds its
// rows afresh on every change, so they are compared by what they hold.
const sameRow = (a: RowProps, b: RowProps) =>
  a.rank === b.rank &&
  a.current === b.current &&
  a.marked === b.marked &&
  a.bar === b.bar &&
  a.select === b.select &&
  a.row.id === b.row.id &&
  a.row.title === b.row.title &&
  a.row.star === b.row.star &&
  a.row.body === b.row.body &&
  a.row.note === b.row.note;

const ListRow = memo(function ListRow({ row, rank, current, marked, bar, select }: RowProps) {
  const kinds = bodyKinds(row.body, row.title);
  return (
    <li
      role="option"
      aria-selected={current}
      data-id={row.id}
      data-marked={marked || undefined}
      data-action="navDown navUp"
      className={`relative flex h-(--ve-list-row) cursor-default items-center gap-3 px-3 ${current || marked ? "ve-list-cursor" : ""}`}
      onClick={() => {
        traceAction("selectRow", "click");
        select(rank);
      }}
    >
      {bar && <span className="absolute top-0 bottom-0 left-0 w-[3px] bg-(--ve-fg)" />}
      <span title={row.title} className="min-w-0 truncate" style={{ color: row.star ? "var(--ve-star, var(--ve-fg))" : undefined }}>
        {row.title}
      </span>
      <span className="flex shrink-0 gap-[5px]" data-kinds={kinds.join(" ")}>
        {kinds.map((kind) => (
          <span key={kind} data-kind={kind} className="relative h-[7px] w-[7px]">
            <span className="absolute top-[2.5px] left-0 h-[2px] w-[7px] bg-(--ve-grid-line)" />
            <span className="absolute top-0 left-[2.5px] h-[7px] w-[2px] bg-(--ve-grid-line)" />
          </span>
        ))}
      </span>
      <span className="flex-1" />
      {row.note !== null && (
        <span data-note className="shrink-0 text-[0.8em] whitespace-nowrap text-(--ve-dim)">
          {row.note}
        </span>
      )}
    </li>
  );
}, sameRow);
