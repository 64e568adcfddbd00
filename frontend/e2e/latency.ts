// Key latency in the real window: from `keydown` to the first frame painted
// after the key's change reached the document, and the minimal page the
// benchmarks compare the app with.

import { until, type Browser } from "./harness";

/** Starts recording, for every key press, the time from its `keydown` to the
 * end of the first frame painted after the document changed (a message posted
 * from that frame's animation callback runs once the frame is painted). With
 * `toSheet`, only a change that leaves the A1 cell's text starting with
 * `window.__want` counts. */
export function installProbe(browser: Browser, toSheet = false): Promise<void> {
  return browser.execute((toSheet: boolean) => {
    const w = window as unknown as { __latencies: number[]; __want: string };
    w.__latencies = [];
    let pressed: number | null = null;
    // Capture on the window runs ahead of the page's own key listeners.
    window.addEventListener("keydown", () => (pressed = performance.now()), { capture: true });
    new MutationObserver(() => {
      if (pressed === null) return;
      if (toSheet && !document.querySelector('[data-cell="A1"]')?.textContent?.startsWith(w.__want)) return;
      const start = pressed;
      pressed = null;
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => w.__latencies.push(performance.now() - start);
        channel.port2.postMessage(null);
      });
    }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  }, toSheet);
}

export const samples = (browser: Browser) =>
  browser.execute(() => (window as unknown as { __latencies: number[] }).__latencies);

/** Presses `keys` in turn, `count` presses, each once the last one's frame
 * was painted; the latencies in milliseconds. */
export async function measure(
  press: (chord: string[]) => Promise<void>,
  browser: Browser,
  keys: string[][],
  count: number,
): Promise<number[]> {
  await installProbe(browser);
  for (let i = 0; i < count; i++) {
    await press(keys[i % keys.length]);
    await until(async () => (await samples(browser)).length > i, `the frame after press ${i + 1}`);
  }
  return samples(browser);
}

/** Back to the app's own page, started afresh. */
export async function openApp(browser: Browser): Promise<void> {
  await browser.url("velmo://localhost/index.html");
  await until(
    async () => (await browser.execute(() => !!document.querySelector("main [data-drag-region]"))) === true,
    "the app's page",
  );
}

/** The minimal page: sixteen cells, "j" moves the highlight to the next one. */
export async function openMinimalPage(browser: Browser): Promise<void> {
  // A path the app does not serve gives a plain document of the app's own
  // origin, so the navigation guard lets it through and no app code runs.
  await browser.url("velmo://localhost/minimal-page").catch(() => {}); // its load "fails"
  await until(async () => (await browser.getUrl()).endsWith("/minimal-page"), "the minimal page");
  await until(async () => (await browser.execute(() => document.readyState)) === "complete", "its load");
  await browser.execute(() => {
    document.body.innerHTML = "";
    const style = document.createElement("style");
    style.textContent =
      "body{margin:0;background:#1d2021;color:#ebdbb2;font:16px sans-serif}" +
      ".grid{display:grid;grid-template-columns:repeat(4,160px);gap:8px;padding:40px}" +
      ".cell{height:100px;border:1px solid #504945;border-radius:6px;padding:8px}" +
      ".cell.on{background:#3c3836;border-color:#fabd2f}";
    document.head.appendChild(style);
    const grid = document.createElement("div");
    grid.className = "grid";
    const cells = Array.from({ length: 16 }, (_, i) => {
      const cell = document.createElement("div");
      cell.className = i === 0 ? "cell on" : "cell";
      cell.textContent = `${"ABCD"[i % 4]}${Math.floor(i / 4) + 1}`;
      grid.appendChild(cell);
      return cell;
    });
    document.body.appendChild(grid);
    let at = 0;
    document.addEventListener("keydown", (e) => {
      if (e.key !== "j") return;
      e.preventDefault();
      cells[at].className = "cell";
      at = (at + 1) % 16;
      cells[at].className = "cell on";
    });
  });
}

function percentile(sorted: number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

export function summary(latencies: number[]): { p50: number; p95: number } {
  const sorted = [...latencies].sort((a, b) => a - b);
  return { p50: percentile(sorted, 50), p95: percentile(sorted, 95) };
}

// ---- Long texts: how long the window goes without a frame ------------------

export const LINE = "Notes on the long review, kept as one paragraph of lines of the same length.\n";

/** One paragraph of 78-character lines, about `bytes` long. */
export const paragraph = (bytes: number) => LINE.repeat(Math.floor(bytes / LINE.length));

/** A task's text: the title line "Long notes" over a paragraph of `bytes`. */
export const longText = (bytes: number) => `# Long notes\n\n${paragraph(bytes)}`;

/** A folder "Long" of one task per size, in A1, A2, … of its first page. */
export function longFolder(sizes: readonly number[]): Record<string, string> {
  return {
    "Long/.velmo/page-1.toml": `[cells]\n${sizes.map((_, i) => `A${i + 1} = { id = "${longId(i)}" }`).join("\n")}\n`,
    ...Object.fromEntries(sizes.map((bytes, i) => [longFile(i), longText(bytes)])),
  };
}

const longId = (n: number) => `L${String(n).padStart(25, "0")}`;

/** The file of the long task in cell A{n + 1}, from the repository's top. */
export const longFile = (n: number) => `Long/${longId(n)}.md`;

/** Records every frame's time from now on, and the time of the next key. */
export function watchFrames(browser: Browser): Promise<void> {
  return browser.execute(() => {
    const w = window as unknown as { __frames: number[]; __pressed: number | null; __watching: boolean };
    w.__frames = [];
    w.__pressed = null;
    w.__watching = true;
    addEventListener("keydown", () => (w.__pressed ??= performance.now()), { capture: true, once: true });
    const tick = () => {
      w.__frames.push(performance.now());
      if (w.__watching) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
}

/** The longest time without a frame from the key on, in milliseconds. */
export function longestStall(browser: Browser): Promise<number> {
  return browser.execute(() => {
    const w = window as unknown as { __frames: number[]; __pressed: number; __watching: boolean };
    w.__watching = false;
    const times = [w.__pressed, ...w.__frames.filter((t) => t > w.__pressed)];
    return Math.max(...times.slice(1).map((t, i) => t - times[i]));
  });
}

/** Lays out the paragraph of `bytes` at once in a plain `div` over the
 * window: the milliseconds to the painted frame. */
export function plainDiv(browser: Browser, bytes: number): Promise<number> {
  return browser.executeAsync((line: string, bytes: number, done: (ms: number) => void) => {
    const text = line.repeat(Math.floor(bytes / line.length));
    const div = document.createElement("div");
    div.style.cssText = "position: fixed; inset: 0; overflow: auto; white-space: pre-wrap; background: #1d2021; color: #ebdbb2";
    const start = performance.now();
    div.textContent = text;
    document.body.append(div);
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        done(performance.now() - start);
        div.remove();
      };
      channel.port2.postMessage(null);
    });
  }, LINE, bytes);
}
