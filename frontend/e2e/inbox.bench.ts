// Benchmark in the real window under Xvfb, run by `make bench`: opening the
// Inbox with 500 captures, from the `keydown` of N to the first frame painted
// with the Inbox drawn, next to `load_captures` alone through the call channel
// from the same page. Target: the opening's median at most 1.5 times the
// command's.

import { describe, test } from "vitest";
import { EMPTY_BOARD, until, useApp, type Browser } from "./harness";
import { rounds, verdict } from "./report";

const CAPTURES = 500;
const OPENINGS = rounds(30, 3);

const captures = Object.fromEntries(
  Array.from({ length: CAPTURES }, (_, i) => [`${`C${String(i).padStart(4, "0")}`.padEnd(26, "0")}.md`, `# Capture ${i}\n\nnoted on the go\n`]),
);

/** Records, for the next press of N, the time from its `keydown` to the end
 * of the first frame painted once the Inbox's list is in the document. */
function armProbe(browser: Browser): Promise<void> {
  return browser.execute(() => {
    const w = window as unknown as { __opened: number | null };
    w.__opened = null;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "n") return;
      window.removeEventListener("keydown", onKey, { capture: true });
      const start = performance.now();
      const drawn = () => document.querySelectorAll('[role="listbox"][aria-label="Captured"] [role="option"]').length > 0;
      const observer = new MutationObserver(() => {
        if (!drawn()) return;
        observer.disconnect();
        requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => (w.__opened = performance.now() - start);
          channel.port2.postMessage(null);
        });
      });
      observer.observe(document, { subtree: true, childList: true, attributes: true });
    };
    window.addEventListener("keydown", onKey, { capture: true });
  });
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

describe("opening the Inbox", () => {
  const running = useApp({ files: { ...EMPTY_BOARD, ...captures } });

  test(`with ${CAPTURES} captures, next to load_captures alone`, async () => {
    const app = running.app;
    await until(async () => (await app.browser.$$('[role="gridcell"]').length) === 16, "the sheet");
    const opened: number[] = [];
    for (let i = 0; i < OPENINGS; i++) {
      await armProbe(app.browser);
      await app.press("n");
      await until(async () => (await app.browser.execute(() => (window as unknown as { __opened: number | null }).__opened)) !== null, "the Inbox drawn");
      opened.push(await app.browser.execute(() => (window as unknown as { __opened: number }).__opened));
      await app.press("Escape");
      await until(async () => (await app.browser.$("main").getAttribute("data-mode")) === "normal", "the board again");
    }
    const folder = `${running.world.repo}/Work`;
    const reply = await app.browser.executeAsync(
      (path: string, count: number, done: (reply: string) => void) => {
        (async () => {
          const channel = (
            window as unknown as { webkit: { messageHandlers: { velmo: { postMessage(m: string): Promise<string> } } } }
          ).webkit.messageHandlers.velmo;
          const call = async (cmd: string) => {
            const answer = JSON.parse(await channel.postMessage(JSON.stringify({ cmd, args: { path } })));
            if (!answer.ok) throw new Error(answer.error);
          };
          // load_captures alone, and with load_due beside it as the opening sends them.
          const alone: number[] = [];
          const both: number[] = [];
          for (let i = 0; i < count; i++) {
            let start = performance.now();
            await call("load_captures");
            alone.push(performance.now() - start);
            start = performance.now();
            await Promise.all([call("load_captures"), call("load_due")]);
            both.push(performance.now() - start);
          }
          done(JSON.stringify({ alone, both }));
        })().catch((e) => done(JSON.stringify(String(e))));
      },
      folder,
      OPENINGS,
    );
    const plain = JSON.parse(reply) as { alone: number[]; both: number[] } | string;
    if (typeof plain === "string") throw new Error(plain);
    const ours = median(opened);
    const command = median(plain.alone);
    console.log(
      [
        `opening the Inbox with ${CAPTURES} captures, ${OPENINGS} times, key to painted, next to load_captures through the channel`,
        `  Inbox opened   median ${ours.toFixed(1).padStart(6)} ms`,
        `  load_captures  median ${command.toFixed(1).padStart(6)} ms`,
        `  with load_due  median ${median(plain.both).toFixed(1).padStart(6)} ms (both commands the opening sends, side by side)`,
        verdict("ratio", ours / command, 1.5),
      ].join("\n"),
    );
  }, 600_000);
});
