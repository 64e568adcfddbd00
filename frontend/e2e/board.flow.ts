// The board in the real window, on a repository with tasks on disk: the
// tasks in their cells, the cursor and page keys, tabs, and the view state
// on disk across a restart.

import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, test } from "vitest";
import { artifactsDir, read, until, useApp, type Running } from "./harness";

/** A task id for a short tag: the tag in capitals padded to 26 characters. */
const tid = (tag: string) => tag.toUpperCase().padEnd(26, "0");

/** A page file holding `cells` ({cell: tag}, "*" after a tag for a star). */
function page(cells: Record<string, string>, name?: string): string {
  const lines = Object.entries(cells).map(([cell, tag]) => {
    const star = tag.endsWith("*");
    return `${cell} = { id = "${tid(tag.replace("*", ""))}"${star ? ", star = true" : ""} }`;
  });
  return `${name ? `name = ${JSON.stringify(name)}\n\n` : ""}[cells]\n${lines.join("\n")}\n`;
}

const task = (folder: string, tag: string, text = `# ${tag}\n`) => ({ [`${folder}/${tid(tag)}.md`]: text });

const files = {
  "Writing/.velmo/page-1.toml": page({ A1: "h" }),
  ...task("Writing", "h", "# Home task\n"),
  "Work/.velmo/page-1.toml": page({ A1: "a", A2: "b*", B1: "c" }),
  "Work/.velmo/page-2.toml": page({ A1: "d", A2: "e" }, "Later"),
  ...task("Work", "a", "# Plan\n\nWrite it down ![shot](assets/x.png)\n"),
  ...task("Work", "b", "# Starred\n"),
  ...task("Work", "c", "# Read\n\nhttps://example.invalid/x\n"),
  ...task("Work", "d", "# Page two one\n"),
  ...task("Work", "e", "# Page two two\n"),
  "Work/.velmo/page-3.toml": "[cells\nA1 = broken\n",
};

type CellInfo = { cell: string; title: string; star: string | null; kinds: string | null; selected: string | null };

function cells(running: Running): Promise<CellInfo[]> {
  return running.app.browser.execute(() =>
    [...document.querySelectorAll('[role="gridcell"]')].map((c) => ({
      cell: c.getAttribute("data-cell")!,
      title: c.textContent ?? "",
      star: c.getAttribute("data-star"),
      kinds: c.getAttribute("data-kinds"),
      selected: c.getAttribute("aria-selected"),
    })),
  );
}

const cursor = async (running: Running) => (await cells(running)).find((c) => c.selected === "true")?.cell;
const heading = (running: Running) => running.app.browser.$("[data-page-title]").getText();
const tabNames = (running: Running) =>
  running.app.browser.execute(() =>
    [...document.querySelectorAll('[role="tablist"] [role="tab"]')].map((t) => `${t.textContent}${t.getAttribute("aria-selected") === "true" ? "*" : ""}`),
  );

describe("the board", () => {
  const running = useApp({ files });
  const app = () => running.app;
  const state = () => {
    const file = join(running.world.configDir, "state.toml");
    return existsSync(file) ? read(file) : "";
  };

  test("shows the tasks of the folder in their cells, column by column", async () => {
    await until(async () => (await cells(running)).length === 16, "the sheet");
    const shown = await cells(running);
    expect(shown.map((c) => c.cell).slice(0, 5)).toEqual(["A1", "A2", "A3", "A4", "B1"]);
    const byCell = Object.fromEntries(shown.map((c) => [c.cell, c]));
    expect(byCell.A1).toMatchObject({ title: "Plan", star: "false", kinds: "text image", selected: "true" });
    expect(byCell.A2).toMatchObject({ title: "Starred", star: "true", kinds: "" });
    expect(byCell.B1).toMatchObject({ title: "Read", kinds: "link" });
    // B1 is drawn right of A1, A2 below A1.
    const box = (cell: string) =>
      app().browser.execute((cell: string) => {
        const r = document.querySelector(`[data-cell="${cell}"]`)!.getBoundingClientRect();
        return { x: Math.round(r.x), y: Math.round(r.y) };
      }, cell);
    const [a1, a2, b1] = [await box("A1"), await box("A2"), await box("B1")];
    expect(b1.y).toBe(a1.y);
    expect(b1.x).toBeGreaterThan(a1.x);
    expect(a2.x).toBe(a1.x);
    expect(a2.y).toBeGreaterThan(a1.y);
    expect(await heading(running)).toBe("Page 1");
    // The rail: three pages and Postponed; page 3 is frozen.
    const rail = await app().browser.execute(() =>
      [...document.querySelectorAll('[aria-label="Pages"] button')].map(
        (b) => `${b.getAttribute("aria-label")}:${b.textContent}${b.hasAttribute("data-frozen") ? ":frozen" : ""}`,
      ),
    );
    expect(rail).toEqual(["Page 1:3", "Page 2:2", "Page 3:0:frozen", "Postponed:p"]);
    expect(await tabNames(running)).toEqual(["Work*"]);
    // The start-up report records when the board was on screen.
    const log = join(running.world.configDir, "startup.log");
    await until(() => existsSync(log) && read(log).includes("ui: issues on screen"), "the start-up report");
  });

  test("the cursor keys move the highlight and wrap", async () => {
    await app().press("l");
    expect(await cursor(running)).toBe("B1");
    await app().press("j");
    expect(await cursor(running)).toBe("B2");
    await app().press("ArrowUp");
    await app().press("ArrowUp");
    expect(await cursor(running)).toBe("B4");
    await app().press("h");
    await app().press("h");
    expect(await cursor(running)).toBe("D4");
    await app().press("x");
    await app().press("l");
    expect(await app().browser.$('footer[aria-label="Status"]').getText()).toContain("1 marked");
  });

  test("the board with tasks, stars, marks and the cursor is kept as a screenshot", async () => {
    // Page 1 again: the cursor arrives on A3; mark A1 and put the cursor on
    // the starred A2.
    await app().press("1");
    await until(async () => (await cursor(running)) === "A3", "the cursor on A3");
    for (const key of ["k", "k", "x", "j"]) await app().press(key);
    await until(async () => (await cursor(running)) === "A2", "the cursor on A2");
    await app().screenshot(join(artifactsDir, "board-sheet.png"));
    await app().press("3");
    await until(() => app().browser.$('[role="alert"]').isExisting(), "the frozen page");
    await app().screenshot(join(artifactsDir, "board-frozen.png"));
    await app().press("1");
  });

  test("the page keys and digits switch pages; the frozen page says why", async () => {
    await app().press("Alt", "j");
    expect(await heading(running)).toBe("Later");
    // The cursor arrives on the first empty cell.
    expect(await cursor(running)).toBe("A3");
    expect(await app().browser.$('footer[aria-label="Status"]').getText()).not.toContain("marked");
    await app().press("3");
    const alert = await app().browser.$('[role="alert"]');
    expect(await alert.getText()).toContain("Page 3 is frozen");
    expect(await alert.getText()).toContain(".velmo/page-3.toml");
    await app().press("Alt", "j");
    expect(await app().browser.$('section[aria-label="Postponed"]').getText()).toContain("Nothing waiting.");
    await app().press("Alt", "j");
    expect(await app().browser.$('section[aria-label="Postponed"]').isExisting()).toBe(true);
    await app().press("1");
    expect(await heading(running)).toBe("Page 1");
    await app().press("Alt", "k");
    expect(await heading(running)).toBe("Page 1");
    await app().press("2");
    await until(() => /^last_page = 1$/m.test(state()), "the page saved on disk");
  });

  test("a task written on disk shows without a restart", async () => {
    await app().press("1");
    const folder = join(running.world.repo, "Work");
    writeFileSync(join(folder, `${tid("f")}.md`), "# From outside\n");
    writeFileSync(join(folder, ".velmo/page-1.toml"), page({ A1: "a", A2: "b*", B1: "c", C3: "f" }));
    await until(async () => (await cells(running)).find((c) => c.cell === "C3")?.title === "From outside", "the new task");
  });

  test("tabs: another folder opens in a tab, Alt+H and Alt+L switch, and a restart restores tabs and page", async () => {
    const opened = await app().call("open_folder", { path: join(running.world.repo, "Writing") });
    expect(opened.ok).toBe(true);
    // Written while the app is stopped: a running app saves its own view
    // state 500 ms after a change, which could land after ours.
    await running.restart(() =>
      writeFileSync(
        join(running.world.configDir, "state.toml"),
        'last_folder = "Work"\nlast_page = 1\ntabs = ["Work", "Writing", "Work", "../etc", ".git"]\nactive_tab = 0\n',
      ),
    );
    await until(async () => (await tabNames(running)).length === 2, "two tabs");
    expect(await tabNames(running)).toEqual(["Work*", "Writing"]);
    await until(async () => (await heading(running)) === "Later", "the saved page");
    await app().press("Alt", "l");
    await until(async () => (await tabNames(running)).join() === "Work,Writing*", "Writing active");
    await until(async () => (await cells(running)).find((c) => c.cell === "A1")?.title === "Home task", "Home's board");
    await app().press("Alt", "l");
    await until(async () => (await heading(running)) === "Later", "Work's page again");
    await app().press("Control", "2");
    await until(async () => /^tabs = \["Work", "Writing"\]$/m.test(state()) && /^active_tab = 1$/m.test(state()), "the tabs saved on disk");
  });
});
