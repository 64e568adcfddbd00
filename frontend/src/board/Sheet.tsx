import { memo, useMemo } from "react";
import type { CellView, PageView } from "../client";
import { peekCell } from "../reading/actions";
import { traceAction } from "../trace";
import { useStore } from "../store";
import { CellEditor, useCellEditorOpen } from "../editors/Editors";
import { bodyKinds, parseCell, type BodyKind } from "../grid";
import { CHAMFER, Crossing } from "../SheetFrame";

// The sheet is laid out in percentages of its width and in rows of a fixed
// height, so every line below is a position on that one grid.
const ROW = "calc(3 * var(--ve-cell-font-size) + 60px)";

const x = (col: number) => `${col * 25}%`;
const y = (row: number) => `calc(${row} * ${ROW})`;
// A boundary on the sheet's outer edge is drawn 1 px inside it.
const inner = (line: number) => (line === 0 ? 1 : line === 4 ? -1 : 0);

export type SheetProps = {
  page: PageView;
  /** The cell that a moved-aside task will take, framed dashed. */
  displaced?: string | null;
  flashed?: string | null;
};

/** One page of sixteen cells: fills, cells, the cursor frame and the cell
 * editor clipped to the sheet's octagon; over them the kind markers and the
 * crossings where the boundaries meet. */
export function Sheet({ page, displaced = null, flashed = null }: SheetProps) {
  const cursor = useStore((s) => s.cell);
  const marks = useStore((s) => s.marks);
  const editorOpen = useCellEditorOpen();
  // The kinds change with the page only, not with each cursor move. A task
  // being written has them already, so its answer changes nothing drawn.
  const kindsOf = useMemo(() => new Map(page.cells.map((c) => [c.cell, c.id !== null ? bodyKinds(c.body, c.title) : []])), [page]);
  const cursorAt = parseCell(cursor);
  const cursorStar = page.cells.find((c) => c.cell === cursor)?.star === true;
  const cursorColour = cursorStar ? "var(--ve-star, var(--ve-cursor))" : "var(--ve-cursor, var(--ve-idle))";
  const named = (col: number, row: number) => (col < 0 || col > 3 || row < 0 || row > 3 ? null : `${"ABCD"[col]}${row + 1}`);
  // The cursor cell or a marked cell.
  const lit = (col: number, row: number) => {
    const name = named(col, row);
    return name !== null && (name === cursor || marks.has(name));
  };
  // What shows a fill: the cursor cell unless the cell editor covers it, and marked cells.
  const filled = (col: number, row: number) => {
    const name = named(col, row);
    return name !== null && ((name === cursor && !editorOpen) || marks.has(name));
  };

  return (
    <div className="relative w-full" data-sheet style={{ height: `calc(4 * ${ROW})`, fontSize: "var(--ve-cell-font-size)" }}>
      <div className="absolute inset-0" style={{ clipPath: CHAMFER }}>
        {page.cells.map(({ cell }) =>
          cell !== cursor && marks.has(cell) ? <Fill key={`fill-${cell}`} at={parseCell(cell)!} marked /> : null,
        )}
        {/* The cursor's fill is one element that moves with the cursor: the web
            view paints on the CPU, and taking a positioned element out or
            putting one in repaints far more than the cells concerned. */}
        {cursorAt && <Fill at={cursorAt} marked={false} />}
        <div role="grid" className="absolute inset-0 grid grid-flow-col grid-cols-4 grid-rows-4">
          {page.cells.map((c) => (
            <GridCell
              key={c.cell}
              cell={c}
              selected={c.cell === cursor}
              kinds={kindsOf.get(c.cell)!}
              flashed={c.cell === flashed}
              displaced={c.cell === displaced}
            />
          ))}
        </div>
        {cursorAt && (
          <CellEditor
            box={{ left: `calc(${x(cursorAt.col)} + 1px)`, top: `calc(${y(cursorAt.row)} + 1px)`, width: "calc(25% - 2px)", height: `calc(${ROW} - 2px)` }}
          />
        )}
        {cursorAt && (
          <div
            className="pointer-events-none absolute"
            style={{
              left: `calc(${x(cursorAt.col)} - ${cursorAt.col > 0 ? 1 : 0}px)`,
              top: `calc(${y(cursorAt.row)} - ${cursorAt.row > 0 ? 1 : 0}px)`,
              width: `calc(25% + ${(cursorAt.col > 0 ? 1 : 0) + (cursorAt.col < 3 ? 1 : 0)}px)`,
              height: `calc(${ROW} + ${(cursorAt.row > 0 ? 1 : 0) + (cursorAt.row < 3 ? 1 : 0)}px)`,
              border: `2px solid ${cursorColour}`,
            }}
          />
        )}
      </div>
      {page.cells.map((c) => {
        const kinds = kindsOf.get(c.cell)!;
        if (kinds.length === 0) return null;
        const at = parseCell(c.cell)!;
        const colour = c.cell === cursor ? cursorColour : "var(--ve-grid-line)";
        const line = `calc(${y(at.row)} + ${inner(at.row)}px)`;
        const under = lit(at.col, at.row) || lit(at.col, at.row - 1);
        // The strip is background only on the side away from a fill, so the
        // fill reaches the line 1 px past the boundary.
        const shade = editorOpen ? "whole" : lit(at.col, at.row) ? "above" : "below";
        return (
          <div key={`kinds-${c.cell}`} className="pointer-events-none">
            {/* Hidden, not taken out, while no fill lies under it: as with the cursor's fill. */}
            <span
              data-kind-strip={under ? shade : undefined}
              className={`absolute h-[7px]${under ? "" : " invisible"}`}
              style={{
                left: `calc(${x(at.col)} + 2px)`,
                top: `calc(${line} - 3.5px)`,
                width: 12.5 - 2 + (kinds.length - 1) * 12 + 7 + 7,
                background: STRIP_SHADE[shade],
              }}
            />
            {kinds.map((kind, i) => (
              <Marker key={kind} colour={colour} left={`calc(${x(at.col)} + ${12.5 + i * 12}px)`} top={`calc(${line} - 3.5px)`} />
            ))}
          </div>
        );
      })}
      {[0, 1, 2, 3, 4].flatMap((col) =>
        [0, 1, 2, 3, 4].map((row) => {
          const corner = cursorAt !== null && (col === cursorAt.col || col === cursorAt.col + 1) && (row === cursorAt.row || row === cursorAt.row + 1);
          const cut = [filled(col - 1, row - 1), filled(col, row - 1), filled(col - 1, row), filled(col, row)] as const;
          return (
            <Crossing
              key={`x-${col}-${row}`}
              colour={corner ? cursorColour : "var(--ve-grid-line)"}
              cut={cut}
              left={`calc(${x(col)} + ${inner(col)}px)`}
              top={`calc(${y(row)} + ${inner(row)}px)`}
            />
          );
        }),
      )}
    </div>
  );
}

// The background part of a kind-marker strip 7 px high centred on its
// boundary: above the line 1 px below it, below the line 1 px above it, or all.
const STRIP_SHADE = {
  above: "linear-gradient(to bottom, var(--ve-bg) 4.5px, transparent 4.5px)",
  below: "linear-gradient(to bottom, transparent 2.5px, var(--ve-bg) 2.5px)",
  whole: "var(--ve-bg)",
};

/** The fill of the cursor cell or of a marked one, which keeps a line of
 * background round it; 1 px inside the sheet's outer edges. */
function Fill({ at, marked }: { at: { col: number; row: number }; marked: boolean }) {
  return (
    <div
      className="ve-selected-fill absolute"
      style={{
        left: `calc(${x(at.col)} + ${at.col === 0 ? 1 : 0}px)`,
        top: `calc(${y(at.row)} + ${at.row === 0 ? 1 : 0}px)`,
        width: `calc(25% - ${(at.col === 0 ? 1 : 0) + (at.col === 3 ? 1 : 0)}px)`,
        height: `calc(${ROW} - ${(at.row === 0 ? 1 : 0) + (at.row === 3 ? 1 : 0)}px)`,
        border: marked ? "1.5px solid var(--ve-bg)" : undefined,
      }}
    />
  );
}

// One cell; drawn again only when its own inputs change, so a cursor move
// redraws two cells, not sixteen.
const GridCell = memo(function GridCell({ cell: c, selected, kinds, flashed, displaced }: { cell: CellView; selected: boolean; kinds: BodyKind[]; flashed: boolean; displaced: boolean }) {
  return (
    <div
      role="gridcell"
      aria-selected={selected}
      data-cell={c.cell}
      data-star={c.star}
      data-kinds={kinds.join(" ")}
      data-empty={c.id === null}
      data-flash={flashed}
      data-displaced={displaced}
      data-action="navLeft navDown navUp navRight"
      data-dblclick-action={c.id ? "peek" : undefined}
      className="relative min-w-0 scroll-m-[13px] overflow-hidden px-[0.75rem] pt-[12px] pb-[48px]"
      style={{ color: c.star ? "var(--ve-star, var(--ve-fg))" : undefined }}
      onClick={() => {
        traceAction("selectCell", "click");
        useStore.getState().setCell(c.cell);
      }}
      onDoubleClick={() => {
        // Not a task being written, which has no id yet.
        if (c.id) peekCell(c.cell);
      }}
    >
      {/* The row holds three lines of 1em + 12px besides the padding: a large
          cell font takes that line height, so its three lines end inside the cell. */}
      <span className="line-clamp-3 leading-[min(1.5em,1em+12px)] break-words">{c.title}</span>
      {displaced && <span className="absolute inset-[4px] border border-dashed border-(--ve-dim)" />}
    </div>
  );
});

/** A kind marker: a plus 7 by 7 of 2 px bars, its box's top left at (`left`, `top`). */
const Marker = memo(function Marker({ colour, left, top }: { colour: string; left: string; top: string }) {
  return (
    <div className="pointer-events-none absolute h-[7px] w-[7px]" data-kind-marker style={{ left, top }}>
      <span className="absolute top-[2.5px] left-0 h-[2px] w-[7px]" style={{ background: colour }} />
      <span className="absolute top-0 left-[2.5px] h-[7px] w-[2px]" style={{ background: colour }} />
    </div>
  );
});
