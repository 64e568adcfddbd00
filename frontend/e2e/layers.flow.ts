// The panels and notices that float over the views never lie over the
// cursor: the board's cell, the Inbox's and the Postponed page's selected
// row, at a small, a middle and a large window. The view scrolls the cursor
// clear, or the layer stands away from it. And a notice gives way to a panel:
// it never stands over one, and Escape closes the panel first.

import { join } from "node:path";
import { describe, expect, test } from "vitest";
import { artifactsDir, until, useApp, type Running } from "./harness";
import { drawn, mode, overlap, resize, type Rect } from "./views";

const tid = (tag: string) => tag.toUpperCase().padEnd(26, "0");
const nnn = (n: number) => String(n).padStart(3, "0");
const range = (count: number) => Array.from({ length: count }, (_, i) => i + 1);
const CELLS = ["A", "B", "C", "D"].flatMap((col) => [1, 2, 3, 4].map((row) => `${col}${row}`));

// Work: one full page of long titles and 40 tasks waiting on its Postponed
// page; 40 captures in the Inbox. No editor is set, so `e` posts the error
// notice "No editor configured".
const files: Record<string, string> = {
  "Work/.velmo/page-1.toml": `[cells]\n${CELLS.map((cell, i) => `${cell} = { id = "${tid(`P${nnn(i)}`)}" }`).join("\n")}\n`,
  ...Object.fromEntries(CELLS.map((cell, i) => [`Work/${tid(`P${nnn(i)}`)}.md`, `# ${cell} Overhaul the supplier contracts before the quarterly review meeting\n`])),
  "Work/.velmo/postponed.toml": `[tasks]\n${range(40).map((n) => `${tid(`W${nnn(n)}`)} = { date = "2099-03-01T10:${String(n).padStart(2, "0")}" }`).join("\n")}\n`,
  ...Object.fromEntries(range(40).map((n) => [`Work/${tid(`W${nnn(n)}`)}.md`, `# Waiting ${nnn(n)}\n`])),
  ...Object.fromEntries(range(40).map((n) => [`${tid(`C${nnn(n)}`)}.md`, `# Capture ${nnn(n)}\n`])),
};

const ROW = '[role="listbox"] [role="option"][aria-selected="true"]';
const NOTICE = "[data-notice][data-error]";
const panel = (label: string) => `[role="dialog"][aria-label="${label}"]`;
const cursorCell = (running: Running) =>
  running.app.browser.execute(() => document.querySelector('[role="gridcell"][aria-selected="true"]')?.getAttribute("data-cell") ?? "");

/** To the board's first page with the cursor on `cell`. */
async function onCell(running: Running, cell: string): Promise<void> {
  const app = running.app;
  for (let i = 0; i < 3 && (await mode(running)) !== "normal"; i++) await app.press("Escape");
  await app.press("1");
  await until(async () => (await app.browser.$$('[role="gridcell"]').length) === 16, "the sheet");
  const at = await cursorCell(running);
  const walk = (from: number, to: number, back: string, on: string) => Array.from({ length: Math.abs(to - from) }, () => (to < from ? back : on));
  for (const step of [...walk("ABCD".indexOf(at[0]), "ABCD".indexOf(cell[0]), "h", "l"), ...walk(Number(at[1]), Number(cell[1]), "k", "j")])
    await app.press(step);
  await until(async () => (await cursorCell(running)) === cell, `the cursor on ${cell}`);
}

/** Whether the selected row stands on the list's last line in sight. */
const rowAtTheFoot = (running: Running) =>
  running.app.browser.execute((selected: string) => {
    const row = document.querySelector(selected)?.getBoundingClientRect();
    const box = document.querySelector("[data-wheel-list]")?.getBoundingClientRect();
    return !!row && !!box && row.bottom + row.height > Math.min(box.bottom, innerHeight);
  }, ROW);

/** To a list (the Inbox or the Postponed page) with its selected row on the
 * last line in sight. */
async function onFootRow(running: Running, list: "inbox" | "postponed"): Promise<void> {
  const app = running.app;
  if ((await mode(running)) !== list) {
    if (list === "postponed") await onCell(running, "A1");
    await app.press(list === "inbox" ? "n" : "p");
    await until(async () => (await mode(running)) === list, `the ${list} list`);
  }
  await until(() => app.browser.$(ROW).isExisting(), "a selected row");
  for (let i = 0; i < 40 && !(await rowAtTheFoot(running)); i++) {
    await app.press("j");
    await app.painted();
  }
  expect(await rowAtTheFoot(running), "the selected row at the list's foot").toBe(true);
}

const inWindow = (r: Rect, width: number, height: number) => r.left >= 0 && r.top >= 0 && r.right <= width + 0.5 && r.bottom <= height + 0.5;

const SIZES = [
  [520, 420],
  [760, 560],
  [1200, 850],
] as const;
const VIEWS = [
  { view: "the board's D4", cursor: '[data-cell="D4"]', go: (r: Running) => onCell(r, "D4") },
  { view: "the board's A4", cursor: '[data-cell="A4"]', go: (r: Running) => onCell(r, "A4") },
  { view: "the Inbox's row at the foot", cursor: ROW, go: (r: Running) => onFootRow(r, "inbox") },
  { view: "the Postponed page's row at the foot", cursor: ROW, go: (r: Running) => onFootRow(r, "postponed") },
];
const LAYERS = [
  { layer: "the Postpone panel", keys: ["Space"], drawn: panel("Postpone"), where: () => true },
  { layer: "the Move mode panel", keys: ["m"], drawn: panel("Move mode"), where: (view: string) => view.startsWith("the board") },
  { layer: "the File into folder panel", keys: ["m"], drawn: panel("File into folder"), where: (view: string) => view.startsWith("the Inbox") },
  { layer: "the No editor configured notice", keys: ["e"], drawn: NOTICE, where: () => true },
];
const CASES = SIZES.flatMap(([width, height]) =>
  VIEWS.flatMap((view) => LAYERS.filter((layer) => layer.where(view.view)).map((layer) => ({ width, height, ...view, ...layer }))),
);

describe("the cursor under a panel or a notice", () => {
  const running = useApp({ files });
  const app = () => running.app;

  test.each(CASES)("at $width×$height, $layer leaves $view whole and clear", async ({ width, height, view, cursor, go, layer, keys, drawn: over }) => {
    await until(() => app().browser.$("main").isExisting(), "the board");
    if ((await app().browser.execute(() => `${innerWidth}x${innerHeight}`)) !== `${width}x${height}`) await resize(running, width, height);
    await go(running);
    await app().press(...keys);
    await until(() => app().browser.$(over).isExisting(), layer);
    try {
      await app().painted();
      const kept = await drawn(running, cursor);
      const floating = await drawn(running, over);
      expect(kept?.whole, `${view} whole`).toBe(true);
      expect(inWindow(kept!.rect, width, height), `${view} in the window`).toBe(true);
      expect(inWindow(floating!.rect, width, height), `${layer} in the window`).toBe(true);
      expect(overlap(kept!.rect, floating!.rect), `${layer} over ${view}: ${JSON.stringify([kept!.rect, floating!.rect])}`).toBe(false);
      if (width === 520 && layer === "the Postpone panel")
        await app().screenshot(join(artifactsDir, `layers-postpone-${view.replace(/\W+/g, "-")}-520x420.png`));
    } finally {
      await app().press("Escape");
      await until(async () => !(await app().browser.$(over).isExisting()), `${layer} gone`);
    }
  });
});

describe("a notice under a panel", () => {
  const running = useApp({ files });
  const app = () => running.app;

  test.each(SIZES)("at %i×%i the notice stands clear of the Postpone panel, and Escape closes the panel first", async (width, height) => {
    await until(() => app().browser.$("main").isExisting(), "the board");
    await resize(running, width, height);
    await onCell(running, "D4");
    await app().press("e");
    await until(() => app().browser.$(NOTICE).isExisting(), "the notice");
    await app().press("Space");
    await until(() => app().browser.$(panel("Postpone")).isExisting(), "the Postpone panel");
    await app().painted();
    // Where the window has no room for both, the notice waits unseen.
    const seen = await app().browser.execute((notice: string) => getComputedStyle(document.querySelector(notice)!).visibility !== "hidden", NOTICE);
    const notice = (await drawn(running, NOTICE))!.rect;
    const postpone = (await drawn(running, panel("Postpone")))!.rect;
    expect(seen && overlap(notice, postpone), `the notice over the panel: ${JSON.stringify([notice, postpone])}`).toBe(false);
    expect(inWindow(postpone, width, height) && (!seen || inWindow(notice, width, height)), "both in the window").toBe(true);
    if (width === 520) await app().screenshot(join(artifactsDir, "layers-notice-and-postpone-520x420.png"));

    await app().press("Escape");
    await until(async () => !(await app().browser.$(panel("Postpone")).isExisting()), "the panel closed");
    expect(await mode(running)).toBe("normal");
    // `m` now enters move mode: it postpones nothing.
    await app().press("m");
    await until(async () => (await mode(running)) === "move", "move mode");
    await app().press("Escape");
    await until(async () => (await mode(running)) === "normal", "back on the board");
    const d4 = await app().browser.execute(() => document.querySelector('[data-cell="D4"]')?.textContent ?? "");
    expect(d4, "D4 still holds its task").toContain("D4 Overhaul");
    // The notice, an error, waits for its own Escape.
    if (await app().browser.$(NOTICE).isExisting()) {
      await app().press("Escape");
      await until(async () => !(await app().browser.$(NOTICE).isExisting()), "the notice gone");
    }
  });
});
