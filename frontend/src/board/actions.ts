// The board's handlers: the cursor, the pages, the marks and the attention
// dialog; the digits and the wheel that turn pages.

import type { HandlerMap } from "../keys/bind";
import { currentFolder, currentView, goToPage, useSession } from "../folders/session";
import { markAllPostponed, stepPostponed, toggleMarkPostponed } from "../postpone/list";
import { answerFor, type ScreenTask } from "../screen";
import { useStore } from "../store";
import { GRID_ORDER, listWheel, neighbour, occupiedCells, stepPage, wheelStep, type Direction, type ListGesture, type WheelAccumulator } from "../grid";

const store = useStore.getState;

// The grid as the task actions see it: the page's tasks in grid order, each
// marked by its cell, and the task under the cursor.
answerFor("grid", {
  answer: () => {
    const folder = currentFolder();
    const page = currentView()?.pages[store().pageIndex];
    if (folder === null || !page) return { tasks: [], selected: null };
    const tasks = GRID_ORDER.flatMap((cell): ScreenTask[] => {
      const task = page.cells.find((c) => c.cell === cell);
      return task?.id ? [{ id: task.id, title: task.title, folder, kind: "task", mark: cell }] : [];
    });
    return { tasks, selected: tasks.find((task) => task.mark === store().cell) ?? null };
  },
});

function nav(direction: Direction): void {
  const { cell, setCell, pageIndex, pageCount } = store();
  if (pageIndex < pageCount) setCell(neighbour(cell, direction));
  else if (direction === "up" || direction === "down") stepPostponed(direction === "down" ? 1 : -1);
}

/** Steps one page forward or back; nothing past either end. */
export function stepPages(step: 1 | -1): void {
  const { pageIndex, pageCount } = store();
  const next = stepPage(pageIndex, step, pageCount);
  if (next !== null) goToPage(next);
}

export function boardHandlers(): HandlerMap {
  return {
    navLeft: () => nav("left"),
    navRight: () => nav("right"),
    navUp: () => nav("up"),
    navDown: () => nav("down"),
    pageNext: () => stepPages(1),
    pagePrev: () => stepPages(-1),
    gotoPostponed: () => {
      store().setMode("normal");
      goToPage(store().pageCount);
    },
    toggleMark: () => {
      const { pageIndex, pageCount, cell, toggleMark } = store();
      if (pageIndex < pageCount) toggleMark(cell);
      else toggleMarkPostponed();
    },
    markAll: () => {
      const { pageIndex, pageCount, markAll } = store();
      if (pageIndex < pageCount) markAll(occupiedCells(currentView()?.pages[pageIndex]));
      else markAllPostponed();
    },
    showAttention: () => useSession.setState({ attentionOpen: true }),
  };
}

/** Digit n on the board goes to page n when the folder has that many pages. */
export function pageDigit(n: number): boolean {
  const { mode, pageCount } = store();
  if ((mode !== "normal" && mode !== "postponed") || n > pageCount) return false;
  goToPage(n - 1);
  return true;
}

let wheel: WheelAccumulator = { carried: 0, lastTurn: 0 };
let gesture: ListGesture = { last: null, scrolled: false, spent: false };

/** The board row's wheel: in the browsing modes it turns pages; over the
 * Postponed list it scrolls the list first, and one gesture turns at most once. */
export function onBoardWheel(event: WheelEvent): void {
  const mode = store().mode;
  if (mode !== "normal" && mode !== "postponed" && mode !== "filter") return;
  event.preventDefault();
  const delta = event.deltaMode === 1 ? event.deltaY * 32 : event.deltaY;
  if (mode === "postponed") {
    const list = (event.currentTarget as Element | null)?.querySelector<HTMLElement>("[data-wheel-list]") ?? null;
    const scroll = list ? (event.deltaMode === 2 ? event.deltaY * list.clientHeight : delta) : 0;
    const room = list ? (scroll > 0 ? list.scrollHeight - list.clientHeight - list.scrollTop : -list.scrollTop) : 0;
    const out = listWheel(gesture, wheel, delta, event.timeStamp, scroll !== 0 && Math.sign(room) === Math.sign(scroll) && Math.abs(room) > 0.5);
    gesture = out.g;
    wheel = out.acc;
    if (out.step === "scroll") list!.scrollTop += Math.sign(scroll) * Math.min(Math.abs(scroll), Math.abs(room));
    else if (out.step !== 0) stepPages(out.step);
    return;
  }
  const { acc, turn } = wheelStep(wheel, delta, event.timeStamp);
  wheel = acc;
  if (turn !== 0) stepPages(turn);
}
