import { coverRef } from "../inSight";
import { keysLabel } from "../keys/match";
import { entryOf } from "../keys/table";
import type { Mode } from "../modes";
import { moveModeRows } from "./actions";

/** The panel of move mode, or of carrying a page or a tab, in the window's
 * bottom-right corner; `close` is its ✕. */
export function MovePanel({ mode, returnMode, pages, close }: { mode: Mode; returnMode: Mode; pages: number; close(): void }) {
  let title: string;
  let rows: [string, string][];
  if (mode === "move") {
    title = "Move mode";
    const nextPrev = [entryOf("moveToNextPage"), entryOf("moveToPrevPage")].map((e) => keysLabel(e!.keys.slice(0, 1))).join(" / ");
    rows = moveModeRows(returnMode, pages, nextPrev);
  } else if (mode === "movePage") {
    title = "Moving a page";
    rows = [["j / k", "move it up or down the gutter"], ["enter", "put it here"], ["esc", "cancel"]];
  } else if (mode === "moveTab") {
    title = "Moving a tab";
    rows = [["h / l", "move it left or right along the strip"], ["enter", "put it here"], ["esc", "cancel"]];
  } else return null;
  return (
    <div
      ref={coverRef}
      role="dialog"
      aria-label={title}
      className="fixed right-4 bottom-4 z-30 bg-(--ve-bg-soft) p-3 text-xs shadow-lg"
    >
      <div className="mb-1 flex items-center justify-between gap-6">
        <h2 className="text-(--ve-accent)">{title}</h2>
        <button type="button" aria-label="Close" data-action="back" onClick={close}>
          ✕
        </button>
      </div>
      <KeyRows rows={rows} />
    </div>
  );
}

/** A panel's rows: a key, dim, and what it does. */
export function KeyRows({ rows }: { rows: readonly (readonly [string, string])[] }) {
  return (
    <div className="grid grid-cols-[auto_1fr] gap-x-3">
      {rows.map(([key, effect]) => (
        <div key={key} className="col-span-2 grid grid-cols-subgrid" data-row>
          <span className="text-(--ve-dim)">{key}</span>
          <span>{effect}</span>
        </div>
      ))}
    </div>
  );
}
