// What the flows read of the views and of the action trace.

import { until, type Running } from "./harness";

/** The trace lines written after the first `from`, once there are `count` of them. */
export async function traceAfter(running: Running, from: number, count: number) {
  await until(() => running.world.traceLines().length >= from + count, `${count} trace lines`);
  return running.world.traceLines().slice(from);
}

/** A trace line reduced to what the flows compare. */
export function step(line: Record<string, unknown>) {
  const mode = (snapshot: unknown) => (snapshot as { mode: string }).mode;
  return { action: line.action, via: line.via, key: line.key, text: line.text, from: mode(line.before), to: mode(line.after) };
}

export const dialog = (running: Running, label: string) =>
  running.app.browser.$(`[role="dialog"][aria-label="${label}"]`);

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

/** The mode the application root shows. */
export const mode = (running: Running) => running.app.browser.$("main").getAttribute("data-mode");
