// The one-key task actions in the real window: delete and undo, star, copy,
// the user's own editor, and undoing a compact and a folder deletion, with
// the files on disk checked after each.

import { spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, readdirSync, realpathSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, test } from "vitest";
import { WAIT, artifactsDir, read, until, useApp } from "./harness";

const tid = (tag: string) => tag.toUpperCase().padEnd(26, "0");

// The editor the app is set up with: a script that records its arguments and
// writes a line into the file it was given (a comment, so that a settings
// file stays valid).
const editorDir = realpathSync(mkdtempSync(join(tmpdir(), "velmo-editor-")));
const editor = join(editorDir, "edit");
const editorArgs = join(editorDir, "args");
writeFileSync(editor, `#!/bin/sh\nprintf '%s\\n' "$@" > '${editorArgs}'\nprintf '# edited outside\\n' >> "$1"\n`);
chmodSync(editor, 0o755);

const files = {
  "Chores/.velmo/page-1.toml": `[cells]\nA1 = { id = "${tid("a")}" }\nA2 = { id = "${tid("b")}", star = true }\nB1 = { id = "${tid("c")}" }\nB2 = { id = "${tid("g")}" }\n`,
  [`Chores/${tid("a")}.md`]: "# Alpha\n\nFirst body line\n",
  [`Chores/${tid("b")}.md`]: "# Beta\n",
  [`Chores/${tid("c")}.md`]: '# Gamma\n\nPay rent — 12 €\nthen call "Mo"\n',
  [`Chores/${tid("g")}.md`]: "# Delta\n",
  "Chores/.velmo/page-2.toml": `[cells]\nA1 = { id = "${tid("e")}" }\nC3 = { id = "${tid("f")}" }\n`,
  [`Chores/${tid("e")}.md`]: "# Echo\n",
  [`Chores/${tid("f")}.md`]: "# Foxtrot\n",
  "Chores/.velmo/page-3.toml": "[cells\nA1 = broken\n",
  "Garden/.velmo/page-1.toml": "[cells]\n",
  "Garden/.velmo/page-2.toml": `[cells]\nB3 = { id = "${tid("n")}" }\n`,
  [`Garden/${tid("n")}.md`]: "# Gnome\n",
  "Yard/.velmo/page-1.toml": "[cells]\n",
};

const CELLS = ["A", "B", "C", "D"];

describe("task actions", () => {
  const running = useApp({ files, config: `editor = "${editor}"\n` });
  const app = () => running.app;
  const inRepo = (path: string) => join(running.world.repo, path);
  const taskFile = (tag: string) => inRepo(`Chores/${tid(tag)}.md`);
  const pageFile = (n: number) => read(inRepo(`Chores/.velmo/page-${n}.toml`));
  const heading = () => app().browser.execute(() => document.querySelector("[data-page-title]")?.textContent ?? null);
  const notice = () => app().browser.execute(() => document.querySelector("[data-notice] > span")?.textContent ?? null);
  const says = (text: string) => until(async () => (await notice()) === text, `"${text}"`);
  const cellTitle = (cell: string) =>
    app().browser.execute((cell: string) => document.querySelector(`[role="gridcell"][data-cell="${cell}"]`)?.textContent ?? null, cell);
  const cursor = () =>
    app().browser.execute(() => document.querySelector('[role="gridcell"][aria-selected="true"]')?.getAttribute("data-cell") ?? "");
  const tabs = () =>
    app().browser.execute(() =>
      [...document.querySelectorAll('[role="tablist"] [role="tab"]')].map((t) => `${t.textContent}${t.getAttribute("aria-selected") === "true" ? "*" : ""}`),
    );
  const command = (alias: string) => app().command(alias);

  /** Walks the cursor to `cell` with the cursor keys. */
  async function goTo(cell: string): Promise<void> {
    const now = await cursor();
    const columns = CELLS.indexOf(cell[0]) - CELLS.indexOf(now[0]);
    const rows = Number(cell[1]) - Number(now[1]);
    for (let i = 0; i < Math.abs(columns); i++) await app().press(columns > 0 ? "l" : "h");
    for (let i = 0; i < Math.abs(rows); i++) await app().press(rows > 0 ? "j" : "k");
    await until(async () => (await cursor()) === cell, `the cursor on ${cell}`);
  }

  test("a deleted task comes back into its cell with u, byte for byte", async () => {
    await until(async () => (await cellTitle("A1")) === "Alpha", "the board");
    const text = read(taskFile("a"));
    await goTo("A1");
    await app().press("d");
    await says('Deleted "Alpha"');
    await until(() => !existsSync(taskFile("a")), "the file gone");
    expect(await cellTitle("A1")).toBe("");
    // Undo from another page goes back to the task's page and cell.
    await app().press("2");
    await until(async () => (await heading()) === "Page 2", "page 2");
    await app().press("u");
    await until(async () => (await heading()) === "Page 1", "back on page 1");
    await until(async () => (await cellTitle("A1")) === "Alpha", "the task back in A1");
    await until(async () => (await cursor()) === "A1", "the cursor on the task");
    expect(read(taskFile("a"))).toBe(text);
    expect(pageFile(1)).toMatch(new RegExp(`^A1 = \\{ id = "${tid("a")}" \\}$`, "m"));
    await until(async () => (await notice()) === null, "the notice gone");
    await app().screenshot(join(artifactsDir, "actions-after-undo.png"));
  });

  test("marked tasks and the selected one are deleted together and all come back", async () => {
    const before = { page: pageFile(1), a: read(taskFile("a")), b: read(taskFile("b")), g: read(taskFile("g")) };
    await goTo("A1");
    await app().press("x");
    await goTo("A2");
    await app().press("x");
    await goTo("B2");
    await app().press("d");
    await says("Deleted 3 tasks");
    expect(["a", "b", "g"].filter((tag) => existsSync(taskFile(tag)))).toEqual([]);
    expect(existsSync(taskFile("c"))).toBe(true);
    await app().press("u");
    await until(() => existsSync(taskFile("g")), "the files back");
    expect({ page: pageFile(1), a: read(taskFile("a")), b: read(taskFile("b")), g: read(taskFile("g")) }).toEqual(before);
    await until(async () => (await cellTitle("B2")) === "Delta", "the tasks back on the board");
  });

  test("star takes the opposite of the first operand's star for all of them", async () => {
    const starred = (tag: string) => new RegExp(`id = "${tid(tag)}", star = true`).test(pageFile(1));
    const markBetaAndGamma = async () => {
      await goTo("A2");
      await app().press("x");
      await goTo("B1");
      await app().press("x");
      await goTo("A3"); // an empty cell adds no operand
    };
    await markBetaAndGamma();
    await app().press("s");
    // Beta, first in cell order, was starred: both end unstarred.
    await until(() => !starred("b"), "Beta unstarred");
    expect(starred("c")).toBe(false);
    await until(async () => !(await app().browser.$('footer[aria-label="Status"]').getText()).includes("marked"), "the marks cleared");
    await markBetaAndGamma();
    await app().press("s");
    await until(() => starred("b") && starred("c"), "both starred");
    await until(async () => (await app().browser.$('[data-cell="B1"]').getAttribute("data-star")) === "true", "the star drawn");
  });

  test("y copies the selected task's whole file, marks aside", async () => {
    await goTo("A1");
    await app().press("x");
    await goTo("B1");
    await app().press("y");
    await says('Copied "Gamma"');
    const xclip = spawnSync("xclip", ["-o", "-selection", "clipboard"], {
      env: { ...process.env, DISPLAY: running.display },
      encoding: "utf8",
      timeout: WAIT,
    });
    expect(xclip.stdout).toBe(read(taskFile("c")));
    await app().press("Escape");
  });

  test("e hands the task's file to the configured editor and waits for it", async () => {
    await goTo("B2");
    await app().press("e");
    await until(() => read(taskFile("g")) === "# Delta\n# edited outside\n", "the editor's line in the file");
    expect(read(editorArgs)).toBe(`${taskFile("g")}\n`);
    // On a frozen page the page's own file is opened.
    await app().press("3");
    await until(() => app().browser.$('[role="alert"]').isExisting(), "the frozen page");
    await app().press("e");
    await until(() => pageFile(3).endsWith("# edited outside\n"), "the editor's line in the page file");
    expect(read(editorArgs)).toBe(`${inRepo("Chores/.velmo/page-3.toml")}\n`);
  });

  test("the two settings files open in the editor from the palette", async () => {
    const folderSettings = inRepo("Chores/.velmo/config.toml");
    await command("fcfg");
    await until(() => existsSync(folderSettings) && read(folderSettings).endsWith("# edited outside\n"), "the folder's settings edited");
    expect(read(editorArgs)).toBe(`${folderSettings}\n`);
    const settings = join(running.world.configDir, "config.toml");
    await command("cfg");
    await until(() => read(settings).endsWith("# edited outside\n"), "the settings edited");
    expect(read(settings)).toContain(`editor = "${editor}"`);
  });

  test("a compact comes undone with u", async () => {
    await app().press("2");
    await until(async () => (await heading()) === "Page 2", "page 2");
    const before = pageFile(2);
    // Foxtrot slides from C3 to C1: two cells changed, one task moved.
    await command("cp");
    await says("1 moved");
    expect(pageFile(2)).not.toBe(before);
    await app().press("u");
    await until(() => pageFile(2) === before, "the page as it was");
    await until(async () => (await cellTitle("C3")) === "Foxtrot", "Foxtrot back in C3");
    await until(async () => (await notice()) === null, "the notice gone");
  });

  test("a deleted page comes back and shows", async () => {
    const before = pageFile(2);
    await command("dp");
    // The frozen page 3 takes its place (and its notice, the deletion's).
    await until(() => !pageFile(2).includes(tid("f")), "the page gone from disk");
    await app().press("1");
    await until(async () => (await heading()) === "Page 1", "page 1");
    await app().press("u");
    await until(async () => (await heading()) === "Page 2", "the page back and shown");
    expect(pageFile(2)).toBe(before);
    await until(async () => (await cellTitle("C3")) === "Foxtrot", "its tasks drawn");
  });

  test("a deleted folder comes back in its tab, where the user was", async () => {
    await running.restart(() =>
      writeFileSync(
        join(running.world.configDir, "state.toml"),
        'last_folder = "Chores"\nlast_page = 1\ntabs = ["Garden", "Chores", "Yard"]\nactive_tab = 1\n',
      ),
    );
    await until(async () => (await heading()) === "Page 2", "page 2 of Chores");
    const names = () => readdirSync(inRepo("Chores")).sort();
    const before = names();
    await command("df");
    await says("Deleted Chores folder and its 6 tasks");
    await until(async () => (await tabs()).join() === "Garden,Yard*", "the tab gone");
    expect(existsSync(inRepo("Chores"))).toBe(false);
    await app().press("u");
    await until(async () => (await tabs()).join() === "Garden,Chores*,Yard", "the tab back at its place");
    expect(names()).toEqual(before);
    await until(async () => (await heading()) === "Page 2", "the page it was on");
    expect(await notice()).toBeNull();
  });

  test("a page deleted in a folder no longer open comes back in its tab", async () => {
    const gardenPage = (n: number) => inRepo(`Garden/.velmo/page-${n}.toml`);
    const before = read(gardenPage(2));
    await app().press("Control", "1");
    await until(async () => (await tabs()).join() === "Garden*,Chores,Yard", "Garden shown");
    await app().press("2");
    await until(async () => (await cellTitle("B3")) === "Gnome", "Garden's page 2");
    await command("dp");
    await says("Deleted page 2 and its 1 task");
    await until(() => !existsSync(gardenPage(2)), "the page file gone");
    await app().press("Control", "w");
    await until(async () => (await tabs()).join() === "Chores*,Yard", "Garden closed");
    await app().press("u");
    await until(async () => (await tabs()).join() === "Chores,Yard,Garden*", "Garden's tab back at the end");
    await until(async () => (await heading()) === "Page 2" && (await cellTitle("B3")) === "Gnome", "the page back and shown");
    expect(read(gardenPage(2))).toBe(before);
  });

  test("with no folder open, u brings back the folder deleted last", async () => {
    // Close the other two tabs, then delete the last one.
    await app().press("Control", "3");
    await app().press("Control", "w");
    await until(async () => (await tabs()).join() === "Chores,Yard*", "Garden closed");
    await app().press("Control", "w");
    await until(async () => (await tabs()).join() === "Chores*", "Yard closed");
    await command("df");
    await says("Deleted Chores folder and its 6 tasks");
    await until(async () => (await tabs()).length === 0, "no tab left");
    await app().press("u");
    await until(async () => (await tabs()).join() === "Chores*", "the folder's tab back");
    await until(async () => (await cellTitle("C3")) === "Foxtrot", "its board");
    expect(existsSync(taskFile("f"))).toBe(true);
  });
});
