// The tasks an action works on, read from the current view: every action on
// tasks (delete, star, copy, the editors, sends and moves) takes them here.

import { currentFolder, currentView } from "../folders/session";
import type { ModeMemory } from "../modes";
import { useMoves } from "../moves/actions";
import { useStore } from "../store";
import { marksCount, markedOnGrid, operandsOf, operandView, type OperandViewKind } from "./rules";
import { actionSeams } from "./seams";

export type Operands = {
  kind: OperandViewKind;
  /** The marked tasks in view order, then the selected one. */
  ids: string[];
  /** The task held by a move, else the selected row's, else the cursor cell's. */
  selected: string | null;
  /** The acting folder: the folder the selected task lives in. */
  folder: string | null;
  /** The selected task's title, when its list knows it. */
  title?: string;
};

/** The operands of an action in the current view. */
export function operands(memory: ModeMemory): Operands {
  const { mode, marks, pageIndex, cell } = useStore.getState();
  const kind = operandView(mode, memory);
  const held = useMoves.getState().held?.id ?? null;
  const folder = currentFolder();
  if (kind === "grid") {
    const page = currentView()?.pages[pageIndex];
    const selected = held ?? page?.cells.find((c) => c.cell === cell)?.id ?? null;
    return { kind, ids: operandsOf(markedOnGrid(page, marks), selected), selected, folder };
  }
  const list = actionSeams.lists[kind]?.();
  if (!list) return { kind, ids: [], selected: null, folder };
  const marked = marksCount(kind) ? list.ids.filter((id) => marks.has(id)) : [];
  const selected = held ?? list.selected;
  return { kind, ids: operandsOf(marked, selected), selected, folder: list.folder ?? folder, title: list.title };
}
