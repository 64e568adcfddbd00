// Reading in the real window, run by `make bench`. The filter over every
// folder: one keystroke in the query, from `keydown` to the painted results,
// over a repository of 10,000 tasks, next to the minimal page's key latency in
// the same web view; target: the filter's p95 at most 2 times the minimal
// page's. Opening long tasks (one paragraph of 78-character lines, up to the
// largest the editor takes): the longest the window goes without a frame, next
// to laying out the same text at once in a plain `div`; target: at most as
// long as the plain `div` of 1 MB takes.

import { describe, test } from "vitest";
import { until, useApp, type Browser } from "./harness";
import { longFolder, longestStall, measure, openApp, openMinimalPage, paragraph, plainDiv, summary, watchFrames } from "./latency";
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

const LONG = [
  { name: "16 KB", bytes: 16 * 1024 - 100 },
  { name: "1 MB", bytes: 1 << 20 },
  { name: "8 MB", bytes: (8 << 20) - 100 },
];

/** How many characters of the task's body show: read piece by piece from
 * their text nodes, so that looking weighs nothing on the window. */
function shownLength(browser: Browser): Promise<number> {
  return browser.execute(() => {
    const plain = document.querySelector('[data-testid="peek-plain"]');
    if (plain) return [...plain.children].reduce((n, piece) => n + ((piece.firstChild as Text | null)?.length ?? 0), 0);
    return document.querySelector('[data-testid="peek-body"]')?.textContent?.length ?? 0;
  });
}

describe("opening long tasks", () => {
  const running = useApp({ files: longFolder(LONG.map((task) => task.bytes)) });

  test("the longest the window holds while a long task opens, next to a plain div", async () => {
    const app = running.app;
    const ROUNDS = rounds(5, 1);
    const stalls = LONG.map(() => [] as number[]);
    const plain = LONG.map(() => [] as number[]);
    await until(async () => (await app.browser.$$('[role="gridcell"]').length) === 16, "the sheet");
    // Laying out 8 MB at once takes the plain div longer than WebDriver's usual wait.
    await app.browser.setTimeout({ script: 300_000 });
    for (let round = 0; round < ROUNDS; round++) {
      for (let i = 0; i < LONG.length; i++) {
        await app.browser.$(`[data-cell="A${i + 1}"]`).click();
        await watchFrames(app.browser);
        await app.press("Enter");
        // The Markdown view drops the paragraph's last line end.
        const length = paragraph(LONG[i].bytes).length - 1;
        await until(
          async () => (await shownLength(app.browser)) >= length,
          `the ${LONG[i].name} task shown whole`,
          120_000,
        );
        stalls[i].push(await longestStall(app.browser));
        await app.press("Escape");
        await until(async () => (await app.browser.$$('[role="gridcell"]').length) === 16, "the sheet again");
        plain[i].push(await plainDiv(app.browser, LONG[i].bytes));
      }
    }
    const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
    console.log(
      [
        `opening a long task to its whole text shown, ${ROUNDS} rounds, median ms, same web view under Xvfb`,
        ...LONG.map((task, i) => `  ${task.name.padEnd(6)} longest stall ${median(stalls[i]).toFixed(1).padStart(7)}   plain div at once ${median(plain[i]).toFixed(1).padStart(7)}`),
        verdict("longest stall to the 1 MB plain div", Math.max(...stalls.map(median)) / median(plain[1]), 1),
      ].join("\n"),
    );
  }, 900_000);
});
