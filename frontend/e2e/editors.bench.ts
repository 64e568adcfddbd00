// Benchmark in the real window under Xvfb, run by `make bench`: Enter in the
// cell editor to the first frame painted with the new task in its cell, next
// to `create_issue` sent through the call channel alone (the same command
// with the same arguments, into a folder nothing shows). Target: the editor's
// p50 and p95 at most 1.5 times the call's. Editing long tasks (one paragraph
// of 78-character lines, up to the largest the editor takes): the longest the
// window goes without a frame from Mod+Enter on a task to the end of its text
// in the sheet, from a key typed there to the key drawn, and from Mod+Enter in
// the sheet to the sheet gone and the whole text saved; target: at most as
// long as the plain `div` of 1 MB takes, as for opening long tasks to read
// them. The longest stall of any round while saving 8 MB is judged on its
// own as well; target: at most 100 ms.

import { join } from "node:path";
import { describe, expect, test } from "vitest";
import { read, until, useApp, type Browser } from "./harness";
import { LINE, longFile, longFolder, longestStall, longText, plainDiv, watchFrames } from "./latency";
import { rounds, verdict } from "./report";
import { EDITOR_FIELD, editorText } from "./views";

const ROUNDS = rounds(40, 4);
const CELLS = ["A1", "A2", "A3", "A4", "B1", "B2", "B3", "B4", "C1", "C2", "C3", "C4", "D1", "D2", "D3", "D4"];
const pages = (folder: string) => Object.fromEntries([1, 2, 3].map((n) => [`${folder}/.velmo/page-${n}.toml`, "[cells]\n"]));

/** Arms the probe: the time from the next Enter to the end of the first
 * frame painted once `cell` shows `title`. */
function armProbe(browser: Browser, cell: string, title: string): Promise<void> {
  return browser.execute(
    (cell: string, title: string) => {
      const w = window as unknown as { __took: number | null };
      w.__took = null;
      let start: number | null = null;
      const onKey = (event: KeyboardEvent) => {
        if (event.key === "Enter") start = performance.now();
      };
      window.addEventListener("keydown", onKey, { capture: true });
      const watch = new MutationObserver(() => {
        if (start === null || document.querySelector(`[role="gridcell"][data-cell="${cell}"]`)?.textContent !== title) return;
        const from = start;
        watch.disconnect();
        window.removeEventListener("keydown", onKey, { capture: true });
        requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => (w.__took = performance.now() - from);
          channel.port2.postMessage(null);
        });
      });
      watch.observe(document, { subtree: true, childList: true, characterData: true });
    },
    cell,
    title,
  );
}

/** One `create_issue` through the channel, timed in the page. */
function callOnce(browser: Browser, path: string, title: string, cell: string, page: string): Promise<number> {
  return browser.executeAsync(
    (path: string, title: string, cell: string, page: string, done: (ms: number) => void) => {
      const channel = (window as unknown as { webkit: { messageHandlers: { velmo: { postMessage(m: string): Promise<string> } } } }).webkit
        .messageHandlers.velmo;
      const start = performance.now();
      channel.postMessage(JSON.stringify({ cmd: "create_issue", args: { path, title, cell, page, body: null } })).then((reply) => {
        if (!JSON.parse(reply).ok) throw new Error(reply);
        done(performance.now() - start);
      });
    },
    path,
    title,
    cell,
    page,
  );
}

function summary(values: number[]): { p50: number; p95: number } {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (p: number) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
  return { p50: at(50), p95: at(95) };
}

describe("creating a task", () => {
  const running = useApp({ files: { ...pages("Work"), ...pages("Bench") } });

  test("Enter in the cell editor next to create_issue alone", async () => {
    const app = running.app;
    const browser = app.browser;
    await until(async () => (await browser.$$('[role="gridcell"]').length) === 16, "the sheet");
    // The call writes into the folder the board does not show, so that the
    // editor's cells stay empty for it.
    const shown = await browser.execute(() => document.querySelector('[role="tab"][aria-selected="true"]')?.textContent);
    const bench = join(running.world.repo, shown === "Bench" ? "Work" : "Bench");
    const editor: number[] = [];
    const call: number[] = [];
    for (let i = 0; i < ROUNDS; i++) {
      const cell = CELLS[i % 16];
      const page = `page-${Math.floor(i / 16) + 1}`;
      if (i > 0 && i % 16 === 0) {
        await app.press("Alt", "j");
        await until(async () => (await browser.$("[data-page-title]").getText()) === `Page ${i / 16 + 1}`, "the next page");
      }
      await browser.execute((c: string) => (document.querySelector(`[role="gridcell"][data-cell="${c}"]`) as HTMLElement).click(), cell);
      await app.press("i");
      await until(async () => await browser.execute((field: string) => document.activeElement?.matches(field) ?? false, EDITOR_FIELD), "the cell editor");
      const title = `Task ${i}`;
      await app.type(title);
      await armProbe(browser, cell, title);
      await app.press("Enter");
      await until(async () => (await browser.execute(() => (window as unknown as { __took: number | null }).__took)) !== null, "the task painted");
      editor.push(await browser.execute(() => (window as unknown as { __took: number }).__took));
      call.push(await callOnce(browser, bench, title, cell, page));
    }
    const ours = summary(editor);
    const alone = summary(call);
    const line = (name: string, s: { p50: number; p95: number }) =>
      `  ${name.padEnd(20)} p50 ${s.p50.toFixed(1).padStart(6)} ms  p95 ${s.p95.toFixed(1).padStart(6)} ms`;
    console.log(
      [
        `creating a task, ${ROUNDS} rounds, same web view under Xvfb`,
        line("Enter to painted", ours),
        line("create_issue alone", alone),
        `  ratio p50 ${(ours.p50 / alone.p50).toFixed(2)}x`,
        verdict("ratio p95", ours.p95 / alone.p95, 1.5),
      ].join("\n"),
    );
  }, 600_000);
});

const LONG = [
  { name: "4 MB", bytes: 4 << 20 },
  { name: "8 MB", bytes: (8 << 20) - 100 },
];

/** Whether the sheet draws the end of a text whose last line is `last`. */
const sheetEndsWith = async (browser: Browser, last: string) =>
  (await editorText(browser, '[data-testid="sheet-editor"]'))?.endsWith(last) ?? false;

describe("editing long tasks", () => {
  const running = useApp({ files: longFolder(LONG.map((task) => task.bytes)) });

  test("the longest the window holds while the sheet opens and saves a long task, next to a plain div", async () => {
    const app = running.app;
    const browser = app.browser;
    const ROUNDS = rounds(3, 1);
    const opening = LONG.map(() => [] as number[]);
    const typing = LONG.map(() => [] as number[]);
    const saving = LONG.map(() => [] as number[]);
    const plain: number[] = [];
    await until(async () => (await browser.$$('[role="gridcell"]').length) === 16, "the sheet");
    await browser.setTimeout({ script: 300_000 });
    for (let round = 0; round < ROUNDS; round++) {
      for (let i = 0; i < LONG.length; i++) {
        await browser.$(`[data-cell="A${i + 1}"]`).click();
        await watchFrames(browser);
        await app.press("Control", "Enter");
        // Each round before saved one more "!" at the end of the text; the
        // sheet opens with the caret there, the end in sight.
        const last = LINE.trimEnd() + "!".repeat(round);
        await until(() => sheetEndsWith(browser, last), `the end of the ${LONG[i].name} task in the sheet`, 300_000);
        opening[i].push(await longestStall(browser));
        // One more character, so that there is something to save.
        await watchFrames(browser);
        await app.type("!");
        await until(() => sheetEndsWith(browser, `${last}!`), "the character typed", 300_000);
        typing[i].push(await longestStall(browser));
        await watchFrames(browser);
        await app.press("Control", "Enter");
        await until(async () => !(await browser.$('[data-testid="sheet-editor"]').isExisting()), "the sheet closed", 300_000);
        await until(async () => (await browser.execute(() => document.querySelector("[data-notice] > span")?.textContent)) === "Saved", "Saved", 300_000);
        // The whole text was saved, not only the lines the sheet drew.
        expect(read(join(running.world.repo, longFile(i))).trimEnd()).toBe(longText(LONG[i].bytes).trimEnd() + "!".repeat(round + 1));
        saving[i].push(await longestStall(browser));
      }
      plain.push(await plainDiv(browser, 1 << 20));
    }
    const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
    const worst = Math.max(...[opening, typing, saving].flatMap((stalls) => stalls.map(median)));
    console.log(
      [
        `editing a long task in the sheet, ${ROUNDS} rounds, median ms of the longest stall, same web view under Xvfb`,
        ...LONG.map(
          (task, i) =>
            `  ${task.name.padEnd(6)} opening ${median(opening[i]).toFixed(1).padStart(8)}   a key ${median(typing[i]).toFixed(1).padStart(8)}   saving ${median(saving[i]).toFixed(1).padStart(8)}`,
        ),
        `  1 MB plain div at once ${median(plain).toFixed(1).padStart(8)}`,
        verdict("longest stall to the 1 MB plain div", worst / median(plain), 1),
        `  longest stall while saving 8 MB, worst of ${ROUNDS} rounds ${Math.max(...saving[LONG.length - 1]).toFixed(1)} ms`,
        verdict("longest stall while saving 8 MB / 100 ms:", Math.max(...saving[LONG.length - 1]) / 100, 1),
      ].join("\n"),
    );
  }, 1_800_000);
});
