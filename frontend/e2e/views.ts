// What the flows read of the views and of the action trace.

import { until, type Browser, type Running } from "./harness";

/** The text field of the cell editor and of the sheet. */
export const EDITOR_FIELD = '[role="textbox"][aria-multiline="true"]';

/** The text the editor inside `scope` draws, line by line, its placeholder
 * left out; null when there is none. The editor draws the lines in sight, so
 * this is the whole text of a short one. */
export const editorText = (browser: Browser, scope: string) =>
  browser.execute(
    (scope: string, field: string) => {
      const content = document.querySelector(`${scope} ${field}`);
      if (!content) return null;
      const text = (node: Node): string =>
        node.nodeType === Node.TEXT_NODE
          ? (node.textContent ?? "")
          : node instanceof HTMLElement && node.contentEditable === "false"
            ? ""
            : [...node.childNodes].map(text).join("");
      return [...content.children].map(text).join("\n");
    },
    scope,
    EDITOR_FIELD,
  );

/** The front end's action lines of the trace (the back end adds lines of
 * its own changes, which carry no action). */
export const actionLines = (running: Running) => running.world.traceLines().filter((line) => "action" in line);

/** The action lines written after the first `from`, once there are `count` of them. */
export async function traceAfter(running: Running, from: number, count: number) {
  await until(() => actionLines(running).length >= from + count, `${count} trace lines`);
  return actionLines(running).slice(from);
}

/** A trace line reduced to what the flows compare. */
export function step(line: Record<string, unknown>) {
  const mode = (snapshot: unknown) => (snapshot as { mode: string }).mode;
  return { action: line.action, via: line.via, key: line.key, text: line.text, from: mode(line.before), to: mode(line.after) };
}

export const dialog = (running: Running, label: string) =>
  running.app.browser.$(`[role="dialog"][aria-label="${label}"]`);

/** M on the selected capture, and the folder picked by typing `folder`:
 * the File onto panel shows. */
export async function toFileOnto(running: Running, folder: string): Promise<void> {
  await running.app.press("m");
  await until(() => dialog(running, "File into folder").isExisting(), "the folder picker");
  await running.app.type(folder);
  await running.app.press("Enter");
  await until(() => dialog(running, "File onto").isExisting(), "the File onto panel");
}

/** The palette's rows: label, alias and whether highlighted. */
export function paletteRows(running: Running) {
  return running.app.browser.execute(() =>
    [...document.querySelectorAll('[role="listbox"] [role="option"]')].map((row) => ({
      id: row.getAttribute("data-action"),
      label: row.querySelector(".truncate")?.textContent,
      selected: row.getAttribute("aria-selected") === "true",
    })),
  );
}

/** A folder tab's name inside the tab, without its count. */
export const TAB_NAME = "[data-tab-name]";

/** Clicks a cell of the board and waits until the cursor stands on it. */
export async function cursorTo(running: Running, cell: string): Promise<void> {
  const { browser } = running.app;
  await browser.execute((c: string) => (document.querySelector(`[role="gridcell"][data-cell="${c}"]`) as HTMLElement).click(), cell);
  await until(async () => (await browser.$('[role="gridcell"][aria-selected="true"]').getAttribute("data-cell")) === cell, `the cursor on ${cell}`);
}

/** The mode the application root shows. */
export const mode = (running: Running) => running.app.browser.$("main").getAttribute("data-mode");

/** Escape until the board is in mode normal again: what a failed flow left
 * open (an editor, a list) is left without a trace. */
export async function backToNormal(running: Running): Promise<void> {
  for (let i = 0; i < 3 && (await mode(running)) !== "normal"; i++) await running.app.press("Escape");
  await until(async () => (await mode(running)) === "normal", "mode normal");
}

export type Rect = { left: number; top: number; right: number; bottom: number };

/** The rectangle of `selector`'s first element as drawn, cut by every box
 * above it that clips its content (null when nothing of it shows), and
 * whether it shows whole. */
export function drawn(running: Running, selector: string): Promise<{ rect: Rect; whole: boolean } | null> {
  return running.app.browser.execute((selector: string) => {
    const element = document.querySelector(selector);
    if (!element) return null;
    const r = element.getBoundingClientRect();
    let rect = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    for (let box = element.parentElement; box; box = box.parentElement) {
      if (getComputedStyle(box).overflow === "visible") continue;
      const b = box.getBoundingClientRect();
      rect = { left: Math.max(rect.left, b.left), top: Math.max(rect.top, b.top), right: Math.min(rect.right, b.right), bottom: Math.min(rect.bottom, b.bottom) };
    }
    if (rect.right <= rect.left || rect.bottom <= rect.top) return null;
    // A box scrolls by whole pixels, so one scrolled to its end may still
    // cut what it shows by a fraction of one.
    const whole = [rect.left - r.left, rect.top - r.top, r.right - rect.right, r.bottom - rect.bottom].every((cut) => cut < 1);
    return { rect, whole };
  }, selector);
}

export const overlap = (a: Rect, b: Rect) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

/** Sets the window's size and waits until the page has it. */
export async function resize(running: Running, width: number, height: number): Promise<void> {
  await running.app.browser.setWindowSize(width, height);
  await until(
    async () => (await running.app.browser.execute(() => [window.innerWidth, window.innerHeight].join("x"))) === `${width}x${height}`,
    `the window at ${width}×${height}`,
  );
  await running.app.painted();
}
