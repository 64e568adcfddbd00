// The filter over every folder in the real window, run by `make bench`: one
// keystroke in the query, from `keydown` to the painted results, over a
// repository of 10,000 tasks, next to the minimal page's key latency in the
// same web view. Target: the filter's p95 at most 2 times the minimal page's.

import { describe, test } from "vitest";
import { until, useApp } from "./harness";
import { measure, openApp, openMinimalPage, summary } from "./latency";
import { rounds, verdict } from "./report";

const FOLDERS = 10;
const PER_FOLDER = 1000;
const PRESSES = rounds(200, 8);
const BLOCKS = 4;
const BACKSPACE = "\uE003";

const tid = (n: number) => `T${String(n).padStart(25, "0")}`;
const CELLS = ["A", "B", "C", "D"].flatMap((col) => [1, 2, 3, 4].map((row) => `${col}${row}`));

/** Folders "Bulk0" … "Bulk9" of 1,000 tasks each, sixteen to a page, and an
 * empty "Aim" folder the app opens. */
function repository(): Record<string, string> {
  const files: Record<string, string> = { "Aim/.velmo/page-1.toml": "[cells]\n" };
  for (let f = 0; f < FOLDERS; f++) {
    for (let p = 0; p * 16 < PER_FOLDER; p++) {
      const lines: string[] = [];
      for (let c = 0; c < 16 && p * 16 + c < PER_FOLDER; c++) {
        const n = f * PER_FOLDER + p * 16 + c;
        lines.push(`${CELLS[c]} = { id = "${tid(n)}" }`);
        files[`Bulk${f}/${tid(n)}.md`] = `# Task ${n} about the garden\n\nSome words on line two of task ${n}.\n`;
      }
      files[`Bulk${f}/.velmo/page-${p + 1}.toml`] = `[cells]\n${lines.join("\n")}\n`;
    }
  }
  return files;
}

describe("filter latency", () => {
  const running = useApp({ files: repository() });

  test("a keystroke in the every-folder filter next to the minimal page", async () => {
    const app = running.app;
    const press = (chord: string[]) => app.press(...chord);
    const results = () => app.browser.execute(() => document.querySelectorAll('[role="option"]').length);
    const block = PRESSES / BLOCKS;
    const ours: number[] = [];
    const plain: number[] = [];
    for (let i = 0; i < BLOCKS; i++) {
      if (i > 0) await openApp(app.browser);
      await until(async () => (await app.browser.$$('[role="gridcell"]').length) === 16, "the sheet");
      await app.press("Control", "Shift", "f");
      // The repository list has arrived once a query finds its tasks.
      await app.press("t");
      await until(async () => (await results()) > 0, "the repository's tasks", 60_000);
      await app.press(BACKSPACE);
      await until(async () => (await results()) === 0, "no results for a blank query");
      // Each "t" finds all 10,000 tasks, each Backspace empties the list.
      ours.push(...(await measure(press, app.browser, [["t"], [BACKSPACE]], block)));
      await openMinimalPage(app.browser);
      plain.push(...(await measure(press, app.browser, [["j"]], block)));
    }
    const filter = summary(ours);
    const minimal = summary(plain);
    const line = (name: string, s: { p50: number; p95: number }) =>
      `  ${name.padEnd(13)} p50 ${s.p50.toFixed(1).padStart(6)} ms  p95 ${s.p95.toFixed(1).padStart(6)} ms`;
    console.log(
      [
        `filter keystroke over ${FOLDERS * PER_FOLDER} tasks to the painted results, ${PRESSES} presses each, same web view under Xvfb`,
        line("filter", filter),
        line("minimal page", minimal),
        verdict("p95 ratio", filter.p95 / minimal.p95, 2),
      ].join("\n"),
    );
  }, 900_000);
});
