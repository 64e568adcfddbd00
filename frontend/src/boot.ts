// The bootstrap's timing duties: when to ask for the hidden window to be
// shown, and when to hand the start-up marks to the back end.

import { appReady, startupReport } from "./client";
import { detectShown, markStartup, SHOW_MARKS, startIsOver, takeStartupReport } from "./startup";

let screenTrigger: (screen: "folder" | "firstRun") => void = () => {};
let folderSeen = false;

/** Starts the window-shown race; the winner records its mark and asks the
 * shell to show the window (failure ignored). */
export function startWindowShown(): void {
  screenTrigger = detectShown((trigger) => {
    markStartup(SHOW_MARKS[trigger]);
    appReady().catch(() => {});
  });
}

/** Hands the start-up report over the first time it runs, and ends the
 * start; later runs do nothing. The back end's answer and failures are
 * ignored. */
export function sendStartupReport(): void {
  const report = takeStartupReport();
  if (report) startupReport(report.origin, report.marks).catch(() => {});
  startIsOver();
}

/** Called by the first-run screen once drawn: it may show the window (while
 * no frame ran) without waiting for the timer. */
export function firstRunDrawn(): void {
  screenTrigger("firstRun");
}

/** Called by the application root the first time a folder view is present:
 * it may show the window (while no frame ran) and, two frames later, marks
 * "ui: issues on screen", sends the report and runs `loadRest`, which loads
 * what was left out of the first bundle. */
export function folderDrawn(loadRest: () => void): void {
  if (folderSeen) return;
  folderSeen = true;
  screenTrigger("folder");
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      markStartup("ui: issues on screen");
      sendStartupReport();
      loadRest();
    }),
  );
}
