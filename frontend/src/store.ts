// The one state store of the front end. Views subscribe to single fields;
// code outside views reads `useStore.getState()` at once. Actions change
// fields synchronously, in the order they are called.

import { create } from "zustand";
import type { Mode } from "./modes";
import { buildNotice, humaniseError, noticeDuration, queueBehind, type Notice, type NoticeOptions } from "./notices";
import { applyZoom, readZoom, stepZoom, writeZoom } from "./zoom";

export type StoreState = {
  mode: Mode;
  /** 0 to `pageCount`; `pageCount` itself is the Postponed page. */
  pageIndex: number;
  pageCount: number;
  /** The grid cursor, "A1" to "D4". */
  cell: string;
  /** What is marked for a batch operation: cell addresses on the grid (an
   * empty cell may be marked), task ids on the Postponed and Inbox lists. */
  marks: ReadonlySet<string>;
  notice: Notice | null;
  errorsBehind: readonly Notice[];
  zoom: number;

  setMode(mode: Mode): void;
  setPage(index: number): void;
  setPageCount(count: number): void;
  setCell(cell: string): void;
  toggleMark(mark: string): void;
  markAll(marks: Iterable<string>): void;
  clearMarks(): void;
  notify(text: string, options?: NoticeOptions): void;
  holdNotice(): void;
  releaseNotice(): void;
  clearNotice(): void;
  dropNotice(text: string): void;
  backOut(): void;
  zoomBy(direction: 1 | -1): void;
  resetZoom(): void;
};

const storage = () => window.localStorage;
const NO_MARKS: ReadonlySet<string> = new Set();

// One timer serves the shown notice.
let noticeTimer: ReturnType<typeof setTimeout> | undefined;

export const useStore = create<StoreState>()((set, get) => {
  const stopTimer = () => {
    clearTimeout(noticeTimer);
    noticeTimer = undefined;
  };
  const startTimer = (notice: Notice) => {
    const ms = noticeDuration(notice);
    if (ms !== null) noticeTimer = setTimeout(() => get().clearNotice(), ms);
  };
  const setZoom = (zoom: number) => {
    writeZoom(storage, zoom);
    applyZoom(zoom);
    set({ zoom });
  };

  const zoom = readZoom(storage);
  applyZoom(zoom);

  return {
    mode: "normal",
    pageIndex: 0,
    pageCount: 1,
    cell: "A1",
    marks: NO_MARKS,
    notice: null,
    errorsBehind: [],
    zoom,

    setMode: (mode) => set({ mode }),

    setPage: (index) => {
      const { pageCount, mode } = get();
      if (!Number.isInteger(index) || index < 0 || index > pageCount) return;
      const browsing = mode === "normal" || mode === "postponed";
      set({
        pageIndex: index,
        cell: "A1",
        marks: NO_MARKS,
        mode: browsing ? (index === pageCount ? "postponed" : "normal") : mode,
      });
    },

    setPageCount: (count) => {
      const { pageCount, pageIndex } = get();
      if (count === pageCount) return;
      if (pageIndex === pageCount) set({ pageCount: count, pageIndex: count });
      else if (pageIndex < count) set({ pageCount: count });
      else set({ pageCount: count, pageIndex: Math.max(count - 1, 0), cell: "A1", marks: NO_MARKS });
    },

    setCell: (cell) => set({ cell }),

    toggleMark: (mark) => {
      const marks = new Set(get().marks);
      if (!marks.delete(mark)) marks.add(mark);
      set({ marks });
    },

    markAll: (marks) => set({ marks: new Set(marks) }),

    clearMarks: () => set({ marks: NO_MARKS }),

    notify: (text, options) => {
      const notice = buildNotice(text, options);
      const { notice: shown, errorsBehind } = get();
      stopTimer();
      set({ notice, errorsBehind: queueBehind(shown, errorsBehind, notice) });
      startTimer(notice);
    },

    holdNotice: stopTimer,

    releaseNotice: () => {
      const { notice } = get();
      stopTimer();
      if (notice && !notice.error) startTimer(notice);
    },

    clearNotice: () => {
      const [next = null, ...rest] = get().errorsBehind;
      stopTimer();
      set({ notice: next, errorsBehind: rest });
    },

    dropNotice: (text) => {
      const { notice, errorsBehind } = get();
      set({ errorsBehind: errorsBehind.filter((waiting) => waiting.text !== text) });
      if (notice?.text === text) get().clearNotice();
    },

    backOut: () => {
      const { pageIndex, pageCount } = get();
      set({ mode: pageIndex === pageCount ? "postponed" : "normal" });
    },

    zoomBy: (direction) => setZoom(stepZoom(get().zoom, direction)),

    resetZoom: () => setZoom(1),
  };
});

/** Posts an error notice with the text made readable. Its details are the
 * given ones, or the raw text when none are given and humanising changed it. */
export function notifyError(text: string, details?: string): void {
  const plain = humaniseError(text);
  useStore.getState().notify(plain, { error: true, details: details ?? (plain !== text ? text : undefined) });
}
