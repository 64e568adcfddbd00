// Benchmarks in the real window under Xvfb, run by `make bench`:
//
// - key latency: from `keydown` to the first frame painted after the key's
//   change reached the document, p50 and p95 over 200 presses, in the app
//   moving the board's cursor across its sixteen cells and on a minimal page
//   in the same web view that moves a highlight across sixteen cells. Target: the app's p95 at most 1.3 times the minimal page's.
// - bridge round trip: 1,000 calls of a cheap command from the page.
//   Target: median at most 1 ms.

import { describe, test } from "vitest";
import { EMPTY_BOARD, until, useApp } from "./harness";
import { measure, openApp, openMinimalPage, summary } from "./latency";

const PRESSES = 200;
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
        `  p95 ratio ${(velmo.p95 / minimal.p95).toFixed(2)}x (target <= 1.30x)`,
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
        `  median ${median} ms  p90 ${p90} ms  max ${worst} ms per call, by batches of 10 (target median <= 1 ms)`,
    );
  }, 120_000);
});
