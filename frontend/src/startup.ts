// Start-up marks on the page's clock, handed once to the back end, the
// decision of when the hidden window may be shown, and the work that waits
// until the start is over.

export type Mark = { name: string; at: number; end?: number };

let open = true;
const marks: Mark[] = [];

export function markStartup(name: string): void {
  markStartupAt(name, performance.now());
}

/** A mark at a time already taken on the page's clock. */
export function markStartupAt(name: string, at: number): void {
  if (open) marks.push({ name, at });
}

export function recordSpan(name: string, at: number, end: number): void {
  if (open) marks.push({ name, at, end });
}

/** Closes recording and hands the marks over the first time; later calls do
 * nothing. */
export function takeStartupReport(): { origin: number; marks: Mark[] } | null {
  if (!open) return null;
  open = false;
  return { origin: performance.timeOrigin, marks: marks.slice() };
}

export type ShowTrigger = "frame" | "timer" | "folder" | "firstRun";

export const SHOW_MARKS: Record<ShowTrigger, string> = {
  frame: "ui: first frame",
  timer: "ui: shown on the timer, no frames while hidden",
  folder: "ui: shown with the folder, no frames while hidden",
  firstRun: "ui: shown with the first-run screen, no frames while hidden",
};

/** Races the ways of knowing the page has painted: a second animation frame,
 * a 150 ms timer, or the first screen drawn (a folder view or the first-run
 * screen) while no frame has run (a hidden window may run none). Calls
 * `onShow` once, with the winner. Returns the first screen's trigger. */
export function detectShown(
  onShow: (trigger: ShowTrigger) => void,
  deps: { raf: (cb: () => void) => void; setTimer: (cb: () => void, ms: number) => void } = {
    raf: (cb) => requestAnimationFrame(cb),
    setTimer: (cb, ms) => setTimeout(cb, ms),
  },
): (screen: "folder" | "firstRun") => void {
  let fired = false;
  let frameRan = false;
  const fire = (trigger: ShowTrigger) => {
    if (fired) return;
    fired = true;
    onShow(trigger);
  };
  deps.raf(() => {
    frameRan = true;
    deps.raf(() => fire("frame"));
  });
  deps.setTimer(() => fire("timer"), 150);
  return (screen) => {
    if (!frameRan) fire(screen);
  };
}

let over = false;
const waiting: (() => void)[] = [];

/** Runs `job` once the start is over (at once when it is): work that would
 * only compete with the first board for the back end's threads and the
 * repository waits until that board is painted. */
export function afterStart(job: () => void): void {
  if (over) job();
  else waiting.push(job);
}

/** The start is over: the first board painted, or no board to wait for. */
export function startIsOver(): void {
  if (over) return;
  over = true;
  waiting.splice(0).forEach((job) => job());
}
