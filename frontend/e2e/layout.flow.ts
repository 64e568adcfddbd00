// What the window shows where room runs short: many long tabs, a small window
// or a large zoom, a large cell font, and overlays on a web view that paints
// on the CPU. Each state is checked by the rectangles the page lays out, and
// a screenshot of it is kept in build/e2e-artifacts/.

import { readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { beforeAll, describe, expect, test } from "vitest";
import { artifactsDir, until, useApp, write } from "./harness";
import { drawn, overlap, resize, TAB_NAME } from "./views";

const tid = (n: number) => `L${String(n).padStart(25, "0")}`;
const CELLS = ["A", "B", "C", "D"].flatMap((col) => [1, 2, 3, 4].map((row) => `${col}${row}`));

/** A folder "Work" with one full page, each title long enough for three lines. */
const FULL_PAGE: Record<string, string> = {
  "Work/.velmo/page-1.toml": `[cells]\n${CELLS.map((cell, i) => `${cell} = { id = "${tid(i)}" }`).join("\n")}\n`,
  ...Object.fromEntries(
    CELLS.map((cell, i) => [`Work/${tid(i)}.md`, `# ${cell} Overhaul the supplier contracts before the quarterly review meeting\n`]),
  ),
};

describe("the tab strip", () => {
  const folders = [
    "Quarterly planning and budget",
    "Household repairs and upkeep",
    "Reading list for the long winter",
    "Letters and calls to answer",
    "Travel plans for the spring",
    "Presents for the birthdays",
    "Garden",
  ];
  // Burst, not open, has a full page.
  const running = useApp({
    files: {
      ...Object.fromEntries(folders.map((folder) => [`${folder}/.velmo/page-1.toml`, "[cells]\n"])),
      "Burst/.velmo/page-1.toml": `[cells]\n${CELLS.map((cell, i) => `${cell} = { id = "${tid(100 + i)}" }`).join("\n")}\n`,
      ...Object.fromEntries(CELLS.map((cell, i) => [`Burst/${tid(100 + i)}.md`, `# ${cell}\n`])),
    },
  });
  const app = () => running.app;
  const selected = '[role="tablist"] [role="tab"][aria-selected="true"]';
  /** The current tab's name, without its count. */
  const current = () => app().browser.execute((name: string) => document.querySelector(name)?.textContent ?? null, `${selected} ${TAB_NAME}`);
  /** Whether the current tab shows whole, clear of the Inbox tab. */
  async function currentInSight(what: string): Promise<void> {
    const tab = await drawn(running, selected);
    expect(tab?.whole, `${what} in sight`).toBe(true);
    const inbox = (await drawn(running, '[role="tab"][aria-label^="Inbox"]'))!.rect;
    expect(overlap(tab!.rect, inbox), `${what} clear of the Inbox tab`).toBe(false);
  }

  // The seven are open, Garden current.
  beforeAll(() =>
    running.restart(() =>
      writeFileSync(
        join(running.world.configDir, "state.toml"),
        `last_folder = "Garden"\nlast_page = 0\ntabs = [${folders.map((f) => JSON.stringify(f)).join(", ")}]\nactive_tab = 6\n`,
      ),
    ),
  );

  test("with seven long tabs, the current one is always in sight and no tab lies under the Inbox tab", async () => {
    await until(async () => (await current()) === "Garden", "Garden's tab selected");
    await app().painted();
    await app().screenshot(join(artifactsDir, "layout-tabs.png"));
    // From the last tab to the first and back again.
    for (const step of [...folders.slice(1).map(() => "h"), ...folders.slice(1).map(() => "l")]) {
      const name = await current();
      const tab = await drawn(running, selected);
      const inbox = (await drawn(running, '[role="tab"][aria-label^="Inbox"]'))!.rect;
      expect(tab?.whole, `${name} in sight`).toBe(true);
      const folderTabs = await app().browser.execute(() => document.querySelectorAll('[role="tablist"] [role="tab"]').length);
      for (let i = 1; i <= folderTabs; i++) {
        const other = await drawn(running, `[role="tablist"] > :nth-child(${i}) [role="tab"]`);
        if (other) expect(overlap(other.rect, inbox), `tab ${i} clear of the Inbox tab while ${name} is current`).toBe(false);
      }
      await app().press("Alt", step);
      await until(async () => (await current()) !== name, `the tab after ${name}`);
      await app().painted();
    }
  });

  test("the current tab stays whole when its count is drawn, and shortens to fit a small window", async () => {
    // Five tasks arrive in Burst: opened, its full page puts them off, due,
    // and its tab shows their count once the Inbox has read them.
    for (let n = 1; n <= 5; n++) write(join(running.world.repo, "Burst", `${tid(200 + n)}.md`), `# Arrived ${n}\n`);
    await app().press("Control", "t");
    await until(() => app().browser.$('[role="dialog"][aria-label="Open folder in a new tab"]').isExisting(), "the folder picker");
    await app().type("burst");
    await app().press("Enter");
    await until(async () => (await current()) === "Burst", "Burst's tab");
    const count = () => app().browser.execute((selected: string) => document.querySelector(`${selected} sup`)?.textContent ?? null, selected);
    await until(async () => (await count()) === "5", "Burst's count");
    await app().painted();
    await currentInSight("Burst with its count");

    await resize(running, 520, 420);
    await currentInSight("Burst at 520×420");
    await app().screenshot(join(artifactsDir, "layout-tabs-520x420-count.png"));
    await app().press("Control", "3");
    await until(async () => (await current()) === folders[2], `${folders[2]}'s tab`);
    await app().painted();
    await currentInSight(`${folders[2]} at 520×420`);
    const shortened = await app().browser.execute((name: string) => {
      const tab = document.querySelector(name)!;
      return tab.scrollWidth > tab.clientWidth && getComputedStyle(tab).textOverflow === "ellipsis";
    }, `${selected} ${TAB_NAME}`);
    expect(shortened, `${folders[2]} shortened with an ellipsis`).toBe(true);
    await app().screenshot(join(artifactsDir, "layout-tabs-520x420-long.png"));
  });
});

describe("a tab's count", () => {
  // Each folder's tasks were pushed off a full page long ago: all due.
  const cases = [
    { folder: "Garden", due: 5, cut: false },
    { folder: "Travel plans for the summer holidays in Portugal", due: 3, cut: true },
  ];
  const running = useApp({
    files: Object.fromEntries(
      cases.flatMap(({ folder, due }, f) => {
        const ids = Array.from({ length: due }, (_, i) => tid(300 + 10 * f + i));
        return [
          [`${folder}/.velmo/page-1.toml`, "[cells]\n"],
          [`${folder}/.velmo/postponed.toml`, `[tasks]\n${ids.map((id) => `${id} = { date = "2020-02-01T08:00", bumped = true }`).join("\n")}\n`],
          ...ids.map((id, i) => [`${folder}/${id}.md`, `# Due ${i + 1}\n`]),
        ];
      }),
    ),
  });
  const app = () => running.app;

  /** Each folder tab as drawn: its count, whether the count lies whole
   * inside the tab's box and the strip's, and whether its name is cut with
   * an ellipsis. */
  const tabsDrawn = () =>
    app().browser.execute(() => {
      const strip = document.querySelector('[role="tablist"]')!.getBoundingClientRect();
      return [...document.querySelectorAll('[role="tablist"] [role="tab"]')].map((tab) => {
        const box = tab.getBoundingClientRect();
        const count = tab.querySelector("sup");
        const c = count?.getBoundingClientRect();
        const within = (b: DOMRect) => !!c && c.width > 0 && c.left >= b.left && c.right <= b.right && c.top >= b.top && c.bottom <= b.bottom;
        return {
          count: count?.textContent ?? null,
          countInside: within(box) && within(strip),
          cut: [tab, ...tab.querySelectorAll("*")].some((e) => getComputedStyle(e).textOverflow === "ellipsis" && e.scrollWidth > e.clientWidth),
        };
      });
    });

  // Both folders are open, Garden current, in a window of 1200×850.
  beforeAll(async () => {
    await running.restart(() =>
      writeFileSync(
        join(running.world.configDir, "state.toml"),
        `last_folder = "Garden"\nlast_page = 0\ntabs = [${cases.map((c) => JSON.stringify(c.folder)).join(", ")}]\nactive_tab = 0\n`,
      ),
    );
    await resize(running, 1200, 850);
  });

  test("a long name shortens, never its count", async () => {
    await until(async () => (await tabsDrawn()).map((tab) => tab.count).join() === cases.map((c) => c.due).join(), "both counts");
    await app().painted();
    await app().screenshot(join(artifactsDir, "layout-tab-counts.png"));
    expect(await tabsDrawn()).toEqual(cases.map(({ due, cut }) => ({ count: String(due), countInside: true, cut })));
  });
});

describe("the board in a small window or zoomed in", () => {
  const running = useApp({ files: FULL_PAGE });
  const app = () => running.app;

  /** Walks the cursor over all sixteen cells; at each, the cursor's cell is
   * drawn whole inside the window, the status bar lies over no cell, and the
   * sheet scrolls only up and down: its columns never slide sideways. */
  async function walk(what: string): Promise<void> {
    const slid = () =>
      app().browser.execute(() => {
        const boxes: number[] = [];
        for (let box = document.querySelector('[data-cell="A1"]'); box; box = box.parentElement) boxes.push(box.scrollLeft);
        return boxes.some((left) => left !== 0);
      });
    for (let i = 0; i < 16; i++) {
      expect(await slid(), `${what}: the sheet slid sideways`).toBe(false);
      const cursor = await app().browser.execute(() => document.querySelector('[role="gridcell"][aria-selected="true"]')?.getAttribute("data-cell"));
      expect((await drawn(running, `[data-cell="${cursor}"]`))?.whole, `${what}: ${cursor} in sight`).toBe(true);
      const status = (await drawn(running, 'footer[aria-label="Status"]'))!.rect;
      for (const other of CELLS) {
        const shown = await drawn(running, `[data-cell="${other}"]`);
        if (shown) expect(overlap(shown.rect, status), `${what}: the status bar over ${other}`).toBe(false);
      }
      await app().press(i % 4 === 3 ? "l" : "j");
      await app().painted();
    }
  }

  test.each([
    [760, 560, 0],
    [520, 420, 0],
    [1100, 800, 2],
    [1100, 800, 5],
  ])("at %i×%i after %i zoom-ins the cursor's cell stays in sight", async (width, height, zoomIns) => {
    await until(async () => (await app().browser.$$('[role="gridcell"]').length) === 16, "the sheet");
    await resize(running, width, height);
    for (let i = 0; i < zoomIns; i++) await app().press("Control", "=");
    await until(
      async () => Number((await app().browser.execute(() => document.documentElement.style.getPropertyValue("zoom"))) || 1) === [1, 1.1, 1.25, 1.5, 1.75, 2][zoomIns],
      "the zoom",
    );
    await app().painted();
    await walk(`${width}×${height}, ${zoomIns} zoom-ins`);
    // The walk ends where it began; one row up for the picture.
    await app().press("k");
    await app().screenshot(join(artifactsDir, `layout-board-${width}x${height}-zoom${zoomIns}.png`));
    if (zoomIns) await app().press("Control", "0");
  });
});

describe("the board under a panel or a notice", () => {
  const running = useApp({ files: FULL_PAGE });
  const app = () => running.app;
  const cursor = () => app().browser.execute(() => document.querySelector('[role="gridcell"][aria-selected="true"]')?.getAttribute("data-cell") ?? "");

  const MOVE = '[role="dialog"][aria-label="Move mode"]';
  const POSTPONE = '[role="dialog"][aria-label="Postpone"]';
  const NOTICE = "[data-notice][data-error]";
  test.each([
    { what: "the Move mode panel", key: "m", layer: MOVE, target: "D4", picture: "layout-move-panel-760x560" },
    { what: "the Postpone panel", key: "Space", layer: POSTPONE, target: "D4", picture: "layout-postpone-panel-760x560" },
    // No editor is set in this world's settings. The notice stands at the
    // bottom centre, over the middle columns.
    { what: "an error notice", key: "e", layer: NOTICE, target: "D4", picture: "layout-error-notice-760x560" },
    { what: "an error notice", key: "e", layer: NOTICE, target: "C4", picture: "layout-error-notice-c4-760x560" },
  ])("at 760×560 with the cursor on $target, $what leaves the cursor's cell whole and clear", async ({ key, layer, target, picture }) => {
    await until(async () => (await app().browser.$$('[role="gridcell"]').length) === 16, "the sheet");
    await resize(running, 760, 560);
    const at = await cursor();
    const walk = (from: number, to: number, back: string, on: string) => Array.from({ length: Math.abs(to - from) }, () => (to < from ? back : on));
    for (const step of [...walk("ABCD".indexOf(at[0]), "ABCD".indexOf(target[0]), "h", "l"), ...walk(Number(at[1]), Number(target[1]), "k", "j")])
      await app().press(step);
    await until(async () => (await cursor()) === target, `the cursor on ${target}`);
    await app().press(key);
    await until(() => app().browser.$(layer).isExisting(), "the layer");
    try {
      await app().painted();
      await app().screenshot(join(artifactsDir, `${picture}.png`));
      const cell = await drawn(running, `[data-cell="${target}"]`);
      const over = (await drawn(running, layer))!.rect;
      expect(cell?.whole, `${target} whole`).toBe(true);
      expect(overlap(cell!.rect, over), `the layer over ${target}`).toBe(false);
    } finally {
      await app().press("Escape");
      await until(async () => !(await app().browser.$(layer).isExisting()), "the layer gone");
    }
    // With the layer gone the sheet shows as much as before.
    await app().painted();
    expect((await drawn(running, `[data-cell="${target}"]`))?.whole, `${target} whole after`).toBe(true);
  });
});

describe("a large cell font", () => {
  const running = useApp({ files: FULL_PAGE, config: "font_size = 40\ngrid_width = 800\n" });
  const app = () => running.app;

  test("each cell's text stays inside its cell", async () => {
    await until(async () => (await app().browser.$$('[role="gridcell"]').length) === 16, "the sheet");
    await until(
      async () => (await app().browser.execute(() => getComputedStyle(document.querySelector('[role="gridcell"]')!).fontSize)) === "40px",
      "the settings' font size",
    );
    await app().painted();
    const boxes = await app().browser.execute(() =>
      [...document.querySelectorAll('[role="gridcell"]')].map((cell) => {
        const c = cell.getBoundingClientRect();
        const t = cell.querySelector("span")!.getBoundingClientRect();
        return { cell: cell.getAttribute("data-cell"), inside: t.left >= c.left && t.right <= c.right && t.top >= c.top && t.bottom <= c.bottom };
      }),
    );
    expect(boxes).toEqual(CELLS.map((cell) => ({ cell, inside: true })));
    await app().screenshot(join(artifactsDir, "layout-cell-font-40.png"));
  });
});

describe("overlays on a window painted on the CPU", () => {
  const running = useApp({ files: FULL_PAGE });
  const app = () => running.app;

  /** Whether this machine draws through a GPU, as the shell decides it. */
  const gpu = (() => {
    try {
      return readdirSync("/dev/dri").some((name) => name.startsWith("renderD"));
    } catch {
      return false;
    }
  })();

  /** The alpha, 0 to 255, of `selector`'s background painted on nothing. */
  const backgroundAlpha = (selector: string) =>
    app().browser.execute((selector: string) => {
      const canvas = document.createElement("canvas");
      canvas.width = canvas.height = 1;
      const context = canvas.getContext("2d")!;
      context.fillStyle = getComputedStyle(document.querySelector(selector)!).backgroundColor;
      context.fillRect(0, 0, 1, 1);
      return context.getImageData(0, 0, 1, 1).data[3];
    }, selector);

  test.each([
    ["the Hotkeys overlay", ["Shift", "/"], '[role="dialog"][aria-label="Shortcuts"]', "layout-hotkeys"],
    ["the palette", ["Control", "k"], '[role="dialog"][aria-label="Commands"]', "layout-palette"],
  ])("%s is opaque where the blur behind it is not drawn", async (_what, keys, dialog, picture) => {
    await until(async () => (await app().browser.$$('[role="gridcell"]').length) === 16, "the sheet");
    expect(await app().browser.execute(() => document.documentElement.dataset.painting ?? null)).toBe(gpu ? null : "cpu");
    await app().press(...keys);
    await until(() => app().browser.$(dialog).isExisting(), "the overlay");
    await app().screenshot(join(artifactsDir, `${picture}.png`));
    if (!gpu) expect(await backgroundAlpha(dialog)).toBe(255);
    await app().press("Escape");
    await until(async () => !(await app().browser.$(dialog).isExisting()), "the overlay closed");
  });
});
