// Benchmarks in the real window under Xvfb, run by `make bench`:
//
// - key latency: from `keydown` to the first frame painted after the key's
//   change reached the document, p50 and p95 over 200 presses, in the app
//   moving the board's cursor across its sixteen cells and on a minimal page
//   in the same web view that moves a highlight across sixteen cells. Target: the app's p95 at most 1.3 times the minimal page's.
// - switching tabs between two folders of 64 pages and 1,000 tasks, from the
//   key to the first frame painted with the other folder's sheet, next to
//   `load_folder` of the same folders through the call channel alone.
//   Target: the median at most 1.5 times the call's.
// - bridge round trip: 1,000 calls of a cheap command from the page.
//   Target: median at most 1 ms.

import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "vitest";
import { EMPTY_BOARD, until, useApp } from "./harness";
import { installProbe, measure, openApp, openMinimalPage, samples, summary } from "./latency";
import { rounds, verdict } from "./report";

const PRESSES = rounds(200, 8);
// The two pages take turns in blocks, so a change in the machine's load
// weighs on both alike.
const BLOCKS = 4;

describe("key latency", () => {
  const running = useApp({ files: EMPTY_BOARD });

  test("the board's cursor next to the minimal page", async () => {
    const app = running.app;
    const press = (chord: string[]) => app.press(...chord);
    const block = PRESSES / BLOCKS;
    const ours: number[] = [];
    const plain: number[] = [];
    for (let i = 0; i < BLOCKS; i++) {
      if (i > 0) await openApp(app.browser);
      await until(async () => (await app.browser.$$('[role="gridcell"]').length) === 16, "the sheet");
      // Down each column, then right: the cursor visits all sixteen cells.
      ours.push(...(await measure(press, app.browser, [["j"], ["j"], ["j"], ["l"]], block)));
      await openMinimalPage(app.browser);
      plain.push(...(await measure(press, app.browser, [["j"]], block)));
    }
    const velmo = summary(ours);
    const minimal = summary(plain);
    const line = (name: string, s: { p50: number; p95: number }) =>
      `  ${name.padEnd(13)} p50 ${s.p50.toFixed(1).padStart(6)} ms  p95 ${s.p95.toFixed(1).padStart(6)} ms`;
    console.log(
      [
        `key press to the next painted frame, ${PRESSES} presses each, same web view under Xvfb`,
        line("velmo", velmo),
        line("minimal page", minimal),
        verdict("p95 ratio", velmo.p95 / minimal.p95, 1.3),
      ].join("\n"),
    );
  }, 600_000);
});

/** A folder of 64 pages holding 1,000 tasks of about 1 KB; the title of the
 * task at A1 of its first page is "{name} 0". */
function bigFolder(name: string): Record<string, string> {
  const files: Record<string, string> = {};
  const notes = "Some notes about this task, with a [link](https://example.org).\n".repeat(16);
  for (let page = 0; page < 64; page++) {
    const lines: string[] = [];
    for (let cell = 0; cell < 16 && page * 16 + cell < 1000; cell++) {
      const n = page * 16 + cell;
      const id = `01${name[0].toUpperCase()}${String(n).padStart(23, "0")}`;
      files[`${name}/${id}.md`] = `# ${name} ${n}\n\n${notes}`;
      lines.push(`${"ABCD"[Math.floor(cell / 4)]}${(cell % 4) + 1} = { id = "${id}"${cell % 5 === 0 ? ", star = true" : ""} }`);
    }
    files[`${name}/.velmo/page-${page + 1}.toml`] = `name = "Page ${page + 1}"\n\n[cells]\n${lines.join("\n")}\n`;
  }
  return files;
}

describe("switching tabs", () => {
  const running = useApp({ files: { ...bigFolder("Alpha"), ...bigFolder("Beta") } });
  const SWITCHES = rounds(40, 4);

  test("two folders of 64 pages, Alt+L next to load_folder alone", async () => {
    await running.restart(() =>
      writeFileSync(
        join(running.world.configDir, "state.toml"),
        'last_folder = "Alpha"\nlast_page = 0\ntabs = ["Alpha", "Beta"]\nactive_tab = 0\n',
      ),
    );
    const browser = running.app.browser;
    const a1 = () => browser.execute(() => document.querySelector('[data-cell="A1"]')?.textContent ?? "");
    await until(async () => (await a1()).startsWith("Alpha 0"), "Alpha's board");
    await installProbe(browser, true);
    for (let i = 0; i < SWITCHES; i++) {
      const want = i % 2 === 0 ? "Beta 0" : "Alpha 0";
      await browser.execute((w: string) => ((window as unknown as { __want: string }).__want = w), want);
      await running.app.press("Alt", "l");
      await until(async () => (await samples(browser)).length > i, `switch ${i + 1}`);
    }
    const switches = await samples(browser);
    const paths = ["Beta", "Alpha"].map((name) => join(running.world.repo, name));
    const loads = JSON.parse(
      await browser.executeAsync(
        (paths: string[], count: number, done: (reply: string) => void) => {
          (async () => {
            const channel = (
              window as unknown as { webkit: { messageHandlers: { velmo: { postMessage(m: string): Promise<string> } } } }
            ).webkit.messageHandlers.velmo;
            const times: number[] = [];
            for (let i = 0; i < count; i++) {
              const start = performance.now();
              const reply = JSON.parse(await channel.postMessage(JSON.stringify({ cmd: "load_folder", args: { path: paths[i % 2] } })));
              if (!reply.ok) throw new Error(reply.error);
              times.push(performance.now() - start);
            }
            done(JSON.stringify(times));
          })().catch((e) => done(JSON.stringify(String(e))));
        },
        paths,
        SWITCHES,
      ),
    ) as number[] | string;
    if (typeof loads === "string") throw new Error(loads);
    const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
    const line = (name: string, v: number[]) => {
      const s = summary(v);
      return `  ${name.padEnd(13)} median ${median(v).toFixed(1).padStart(6)} ms  p95 ${s.p95.toFixed(1).padStart(6)} ms`;
    };
    console.log(
      [
        `switching tabs between two folders of 64 pages and 1,000 tasks, ${SWITCHES} switches, under Xvfb`,
        line("Alt+L", switches),
        line("load_folder", loads),
        verdict("median ratio", median(switches) / median(loads), 1.5),
      ].join("\n"),
    );
  }, 600_000);
});

describe("bridge round trip", () => {
  const running = useApp();

  // The page's clock ticks in whole milliseconds, so the calls are timed in
  // batches of ten and each batch gives one per-call figure.
  test("config_location, 1000 calls", async () => {
    const reply = await running.app.browser.executeAsync((done: (reply: string) => void) => {
      (async () => {
        const channel = (
          window as unknown as { webkit: { messageHandlers: { velmo: { postMessage(m: string): Promise<string> } } } }
        ).webkit.messageHandlers.velmo;
        const message = JSON.stringify({ cmd: "config_location", args: {} });
        for (let i = 0; i < 50; i++) await channel.postMessage(message); // warm up
        const times: number[] = [];
        for (let batch = 0; batch < 100; batch++) {
          const start = performance.now();
          for (let i = 0; i < 10; i++) {
            const reply = JSON.parse(await channel.postMessage(message));
            if (!reply.ok) throw new Error(reply.error);
          }
          times.push((performance.now() - start) / 10);
        }
        times.sort((a, b) => a - b);
        done(JSON.stringify([times[50], times[90], times[99]]));
      })().catch((e) => done(JSON.stringify(String(e))));
    });
    const times = JSON.parse(reply) as number[] | string;
    if (typeof times === "string") throw new Error(times);
    const [median, p90, worst] = times.map((t) => t.toFixed(3));
    console.log(
      "bridge round trip of config_location from the page, 1000 calls\n" +
        `  median ${median} ms  p90 ${p90} ms  max ${worst} ms per call, by batches of 10\n` +
        verdict("median / 1 ms:", times[0], 1),
    );
  }, 120_000);
});
