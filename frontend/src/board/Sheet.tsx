import { memo, useMemo, type CSSProperties } from "react";
import type { CellView, PageView } from "../client";
import { traceAction } from "../trace";
import { useStore } from "../store";
import { CellEditor } from "../editors/Editors";
import { bodyKinds, parseCell, type BodyKind } from "./rules";

// The sheet is laid out in percentages of its width and in rows of a fixed
// height, so every line below is a position on that one grid.
const ROW = "calc(3 * var(--ve-cell-font-size) + 60px)";
const CHAMFER = "polygon(6px 0, calc(100% - 6px) 0, 100% 6px, 100% calc(100% - 6px), calc(100% - 6px) 100%, 6px 100%, 0 calc(100% - 6px), 0 6px)";

const x = (col: number) => `${col * 25}%`;
const y = (row: number) => `calc(${row} * ${ROW})`;

export type SheetProps = {
  page: PageView;
  /** The cell that a moved-aside task will take, framed dashed. */
  displaced?: string | null;
  flashed?: string | null;
};

/** One page of sixteen cells: fills, cells, the cursor frame, kind markers
 * and the crossings where the boundaries meet. */
export function Sheet({ page, displaced = null, flashed = null }: SheetProps) {
  const cursor = useStore((s) => s.cell);
  const marks = useStore((s) => s.marks);
  // The kinds change with the page only, not with each cursor move.
  const kindsOf = useMemo(() => new Map(page.cells.map((c) => [c.cell, c.id ? bodyKinds(c.body, c.title) : []])), [page]);
  const cursorAt = parseCell(cursor);
  const cursorStar = page.cells.find((c) => c.cell === cursor)?.star === true;
  const cursorColour = cursorStar ? "var(--ve-star, var(--ve-fg))" : "var(--ve-cursor, var(--ve-idle))";
  const filled = (col: number, row: number) => {
    if (col < 0 || col > 3 || row < 0 || row > 3) return false;
    const name = `${"ABCD"[col]}${row + 1}`;
    return name === cursor || marks.has(name);
  };

  return (
    <div
      className="relative w-full"
      style={{ height: `calc(4 * ${ROW})`, clipPath: CHAMFER, fontSize: "var(--ve-cell-font-size)" }}
    >
      {page.cells.map(({ cell }) => {
        const at = parseCell(cell)!;
        if (cell !== cursor && !marks.has(cell)) return null;
        const own = cell === cursor;
        return (
          <div
            key={`fill-${cell}`}
            className="ve-selected-fill absolute"
            style={{
              left: `calc(${x(at.col)} + ${at.col === 0 ? 1 : 0}px)`,
              top: `calc(${y(at.row)} + ${at.row === 0 ? 1 : 0}px)`,
              width: `calc(25% - ${(at.col === 0 ? 1 : 0) + (at.col === 3 ? 1 : 0)}px)`,
              height: `calc(${ROW} - ${(at.row === 0 ? 1 : 0) + (at.row === 3 ? 1 : 0)}px)`,
              border: own ? undefined : "1.5px solid var(--ve-bg)",
            }}
          />
        );
      })}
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
          row={cursorAt.row}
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
      {page.cells.map((c) => {
        if (!c.id) return null;
        const at = parseCell(c.cell)!;
        const kinds = kindsOf.get(c.cell)!;
        const lit = c.cell === cursor;
        const colour = lit ? cursorColour : "var(--ve-grid-line)";
        const under = filled(at.col, at.row) || filled(at.col, at.row - 1);
        return kinds.map((kind, i) => (
          <Plus
            key={`${c.cell}-${kind}`}
            size={7}
            colour={colour}
            background={under ? undefined : "var(--ve-bg)"}
            left={`calc(${x(at.col)} + ${12.5 + i * 12}px)`}
            top={`calc(${y(at.row)} - 3.5px + ${at.row === 0 ? 4 : 0}px)`}
          />
        ));
      })}
      {[0, 1, 2, 3, 4].flatMap((col) =>
        [0, 1, 2, 3, 4].map((row) => {
          const corner = cursorAt !== null && (col === cursorAt.col || col === cursorAt.col + 1) && (row === cursorAt.row || row === cursorAt.row + 1);
          const inner = (v: number) => (v === 0 ? 1 : v === 4 ? -1 : 0);
          const anyFill = filled(col - 1, row - 1) || filled(col, row - 1) || filled(col - 1, row) || filled(col, row);
          return (
            <Plus
              key={`x-${col}-${row}`}
              size={13}
              colour={corner ? cursorColour : "var(--ve-grid-line)"}
              background={anyFill ? undefined : "var(--ve-bg)"}
              pad={6}
              left={`calc(${x(col)} - 6.5px + ${inner(col)}px)`}
              top={`calc(${y(row)} - 6.5px + ${inner(row)}px)`}
            />
          );
        }),
      )}
    </div>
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
      className="relative min-w-0 overflow-hidden px-[0.75rem] pt-3 pb-12"
      style={{ color: c.star ? "var(--ve-star, var(--ve-fg))" : undefined }}
      onClick={() => {
        traceAction("selectCell", "click", { text: c.cell });
        useStore.getState().setCell(c.cell);
      }}
    >
      <span className="line-clamp-3 break-words">{c.title}</span>
      {displaced && <span className="absolute inset-1 border border-dashed border-(--ve-dim)" />}
    </div>
  );
});

/** A plus of two 2 px bars, `size` long, optionally on a square that reaches
 * `pad` further on each side. */
const Plus = memo(function Plus({ size, colour, background, pad = 0, left, top }: { size: number; colour: string; background?: string; pad?: number; left: string; top: string }) {
  const box: CSSProperties = {
    left: `calc(${left} - ${pad}px)`,
    top: `calc(${top} - ${pad}px)`,
    width: size + 2 * pad,
    height: size + 2 * pad,
    background,
  };
  const bar = (horizontal: boolean): CSSProperties => ({
    position: "absolute",
    background: colour,
    left: horizontal ? pad : pad + (size - 2) / 2,
    top: horizontal ? pad + (size - 2) / 2 : pad,
    width: horizontal ? size : 2,
    height: horizontal ? 2 : size,
  });
  return (
    <div className="pointer-events-none absolute" style={box}>
      <span style={bar(true)} />
      <span style={bar(false)} />
    </div>
  );
});
