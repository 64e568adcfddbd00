// Moving tasks and tabs in the real window, with the page files on disk
// checked after each move.

import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, test } from "vitest";
import { read, until, useApp, type Running } from "./harness";
import { TAB_NAME } from "./views";

const tid = (tag: string) => tag.toUpperCase().padEnd(26, "0");
const CELLS = ["A1", "A2", "A3", "A4", "B1", "B2", "B3", "B4", "C1", "C2", "C3", "C4", "D1", "D2", "D3", "D4"];

/** A page file with a task "{prefix}{cell}" in every cell but `free`. */
function fullPage(prefix: string, free: string[] = []): string {
  const lines = CELLS.filter((c) => !free.includes(c)).map((c) => `${c} = { id = "${tid(prefix + c)}" }`);
  return `[cells]\n${lines.join("\n")}\n`;
}

function tasks(folder: string, prefix: string, free: string[] = []): Record<string, string> {
  return Object.fromEntries(
    CELLS.filter((c) => !free.includes(c)).map((c) => [`${folder}/${tid(prefix + c)}.md`, `# ${prefix}${c}\n`]),
  );
}

const files = {
  "Work/.velmo/page-1.toml": fullPage("p", ["A1", "C1"]),
  ...tasks("Work", "p", ["A1", "C1"]),
  "Work/.velmo/page-2.toml": fullPage("q"),
  ...tasks("Work", "q"),
  "Writing/.velmo/page-1.toml": "[cells]\n",
  "Yard/.velmo/page-1.toml": "[cells]\n",
};

/** The tag in each cell of a page file on disk ("" for an empty cell). */
function onDisk(running: Running, page: number): Record<string, string> {
  const text = read(join(running.world.repo, "Work/.velmo", `page-${page}.toml`));
  const cells: Record<string, string> = {};
  for (const m of text.matchAll(/^([A-D][1-4]) = \{ id = "([A-Z0-9]+)"/gm)) cells[m[1]] = m[2].replace(/0+$/, "").toLowerCase();
  return cells;
}

const notice = (running: Running) => running.app.browser.$("[data-notice]").getText();

describe("moves", () => {
  // A failure keeps the trace beside its screenshot: which keys the app took, and what each did.
  const running = useApp({ files, trace: true });
  const app = () => running.app;
  const movePanel = () => app().browser.$('[role="dialog"][aria-label="Move mode"]');
  const cursor = () =>
    app().browser.execute(() => document.querySelector('[role="gridcell"][aria-selected="true"]')?.getAttribute("data-cell"));

  test("carrying D4 to B2 steps the task in the way aside, and settling writes the swaps", async () => {
    await until(async () => (await app().browser.$$('[role="gridcell"]').length) === 16, "the sheet");
    await app().press("h");
    await app().press("k");
    expect(await cursor()).toBe("D4");
    await app().press("m");
    await until(() => movePanel().isExisting(), "the Move mode panel");
    for (const key of ["h", "k", "k", "h"]) await app().press(key);
    await until(async () => (await cursor()) === "B2", "the cursor on B2");
    // The preview: the carried task at B2, the one that was there at A1.
    const displaced = await app().browser.execute(() => document.querySelector('[data-displaced="true"]')?.getAttribute("data-cell"));
    expect(displaced).toBe("A1");
    await app().press("Enter");
    await until(() => onDisk(running, 1).B2 === "pd4", "the swaps on disk");
    expect(onDisk(running, 1)).toMatchObject({ A1: "pb2", B2: "pd4" });
    expect(onDisk(running, 1).D4).toBeUndefined();
    await until(async () => !(await movePanel().isExisting()), "move mode to end");
  });

  test("a send to a full page bumps its last task and says so", async () => {
    // The cursor is on B2, holding the task just moved.
    await app().press("m");
    await until(() => movePanel().isExisting(), "the Move mode panel");
    await app().press("2");
    await until(async () => (await notice(running)).startsWith("Sent to page 2"), "the notice");
    expect(await notice(running)).toBe('Sent to page 2 — "qD4" bumped to Work (inbox)');
    expect(Object.values(onDisk(running, 2))).toContain("pd4");
    expect(Object.values(onDisk(running, 2))).not.toContain("qd4");
    expect(onDisk(running, 1).B2).toBeUndefined();
    // Without follow the view stays on page 1.
    expect(await app().browser.$("[data-page-title]").getText()).toBe("Page 1");
  });

  test("Escape with marks clears them first, then puts the held task back", async () => {
    await app().press("j");
    await until(async () => (await cursor()) === "B3", "the cursor on B3");
    await app().press("x");
    await app().press("m");
    await until(() => movePanel().isExisting(), "the Move mode panel");
    await app().press("j");
    await app().press("Escape");
    await until(async () => !(await app().browser.$('footer[aria-label="Status"]').getText()).includes("marked"), "the marks cleared");
    expect(await movePanel().isExisting()).toBe(true);
    await app().press("Escape");
    await until(async () => (await cursor()) === "B3", "the held task put back");
    await until(async () => !(await movePanel().isExisting()), "move mode to end");
  });

  test("tabs move along the strip and the new order is saved", async () => {
    // A tab's name, without the count of due tasks after it.
    const tabs = () =>
      app().browser.execute((name: string) => [...document.querySelectorAll('[role="tablist"] [role="tab"]')].map((t) => t.querySelector(name)?.textContent), TAB_NAME);
    await running.restart(() =>
      writeFileSync(
        join(running.world.configDir, "state.toml"),
        'last_folder = "Work"\nlast_page = 0\ntabs = ["Work", "Writing", "Yard"]\nactive_tab = 0\n',
      ),
    );
    await until(async () => (await tabs()).length === 3, "three tabs");
    await app().press("Alt", "o");
    await until(async () => (await tabs()).join() === "Writing,Work,Yard", "the tab one place right");
    await app().command("mt");
    await until(async () => (await app().browser.$('[role="dialog"][aria-label="Moving a tab"]').isExisting()), "the Moving a tab panel");
    await app().press("l");
    await until(async () => (await tabs()).join() === "Writing,Yard,Work", "the carried order");
    await app().press("Enter");
    const state = () => read(join(running.world.configDir, "state.toml"));
    await until(() => /^tabs = \["Writing", "Yard", "Work"\]$/m.test(state()) && /^active_tab = 2$/m.test(state()), "the order saved");
  });
});
