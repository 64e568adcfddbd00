// Writing tasks in the real window: the cell editor, the sheet, the New task
// dialog with @completion, an edit that meets a change made on disk, and
// drafts that survive a discard or a tab switch. Every task is checked in
// its file on disk.

import { readdirSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, test } from "vitest";
import { artifactsDir, read, until, useApp, type Running } from "./harness";
import { longText } from "./latency";
import { actionLines, cursorTo as toCell, EDITOR_FIELD, editorText, mode } from "./views";

const tid = (tag: string) => tag.toUpperCase().padEnd(26, "0");

const files = {
  "Work/.velmo/page-1.toml": `[cells]\nA1 = { id = "${tid("a")}" }\nA2 = { id = "${tid("b")}" }\nB1 = { id = "${tid("c")}" }\n`,
  [`Work/${tid("a")}.md`]: "# Call @alice\n\nabout @bob\n",
  [`Work/${tid("b")}.md`]: "# Ask @alice\n",
  [`Work/${tid("c")}.md`]: "# Edit me\n\nold body\n",
  "Writing/.velmo/page-1.toml": "[cells]\n",
  "Yard/.velmo/page-1.toml": "[cells]\n",
};

/** The id in a cell of a folder's page 1 on disk, or undefined. */
function idOnDisk(running: Running, folder: string, cell: string): string | undefined {
  const text = read(join(running.world.repo, folder, ".velmo/page-1.toml"));
  return new RegExp(`^${cell} = \\{ id = "([A-Z0-9]{26})"`, "m").exec(text)?.[1];
}

const taskFile = (running: Running, folder: string, id: string) => read(join(running.world.repo, folder, `${id}.md`));

/** The task files of a folder. */
const taskIds = (running: Running, folder: string) =>
  readdirSync(join(running.world.repo, folder)).filter((name) => /^[A-Z0-9]{26}\.md$/.test(name));

describe("editors", () => {
  const running = useApp({ files });
  const app = () => running.app;
  const $ = (selector: string) => app().browser.$(selector);
  const text = (selector: string) => app().browser.execute((s: string) => document.querySelector(s)?.textContent ?? null, selector);
  const notice = () => text("[data-notice] > span");
  const exists = (selector: string) => app().browser.execute((s: string) => document.querySelector(s) !== null, selector);
  const shows = (selector: string) => () => exists(selector);
  const gone = (selector: string) => async () => !(await exists(selector));
  const value = (scope: string) => editorText(app().browser, scope);
  const cellTitle = (cell: string) =>
    app().browser.execute((c: string) => document.querySelector(`[role="gridcell"][data-cell="${c}"]`)?.textContent ?? null, cell);
  const cursorTo = (cell: string) => toCell(running, cell);
  const panel = '[data-testid="editor-panel"]';
  const sheet = '[data-testid="sheet-editor"]';

  test("a title typed in the cell editor, with an @mention taken by Tab, becomes a task in that cell", async () => {
    await until(async () => (await cellTitle("A1")) === "Call @alice", "the board");
    await cursorTo("A3");
    await app().press("i");
    await until(shows(`${panel} ${EDITOR_FIELD}`), "the cell editor");
    expect(await mode(running)).toBe("create");
    await app().type("Buy milk for @a");
    await until(shows('[data-testid="mentions"]'), "the mention list");
    expect(await $('[data-testid="mention-alice"]').getAttribute("aria-selected")).toBe("true");
    await app().screenshot(join(artifactsDir, "editors-cell-editor.png"));
    await app().press("Tab");
    await until(async () => (await value(panel)) === "Buy milk for @alice", "the word taken");
    expect(await exists('[data-testid="mentions"]')).toBe(false);
    await app().press("Enter");
    await until(() => idOnDisk(running, "Work", "A3") !== undefined, "the task in A3 on disk");
    expect(taskFile(running, "Work", idOnDisk(running, "Work", "A3")!)).toBe("# Buy milk for @alice\n");
    await until(async () => (await cellTitle("A3")) === "Buy milk for @alice", "the task drawn in A3");
    expect(await mode(running)).toBe("normal");
  });

  test("Mod+Enter takes the title into the sheet, where a body is written and created with it", async () => {
    await cursorTo("A4");
    await app().press("i");
    await until(shows(`${panel} ${EDITOR_FIELD}`), "the cell editor");
    await app().type("Plan trip");
    await app().press("Control", "Enter");
    await until(shows(`${sheet} ${EDITOR_FIELD}`), "the sheet editor");
    expect(await text('[data-testid="sheet-editor-foot"]')).toBe("new task · A4");
    expect(await value(sheet)).toBe("# Plan trip\n\n");
    await app().type("pack bags");
    await app().press("Enter");
    await app().type("book train");
    expect(await value(sheet)).toBe("# Plan trip\n\npack bags\nbook train");
    await app().press("Control", "Enter");
    await until(() => idOnDisk(running, "Work", "A4") !== undefined, "the task in A4 on disk");
    expect(taskFile(running, "Work", idOnDisk(running, "Work", "A4")!)).toBe("# Plan trip\n\npack bags\nbook train\n");
    await until(gone('[data-testid="sheet-editor"]'), "the sheet to close");
  });

  test("an existing task is edited in the sheet and saved", async () => {
    await cursorTo("B1");
    await app().press("Control", "Enter");
    await until(shows(`${sheet} ${EDITOR_FIELD}`), "the sheet editor");
    expect(await text('[data-testid="sheet-editor-foot"]')).toBe("editing");
    expect(await value(sheet)).toBe("# Edit me\n\nold body");
    await app().type(" and more");
    await app().press("Control", "Enter");
    await until(async () => (await notice()) === "Saved", "the Saved notice");
    expect(taskFile(running, "Work", tid("c"))).toBe("# Edit me\n\nold body and more\n");
    expect(await mode(running)).toBe("normal");
  });

  test("a file changed on disk while it is edited is not overwritten, and the text stays in the sheet", async () => {
    await app().press("Control", "Enter");
    await until(shows(`${sheet} ${EDITOR_FIELD}`), "the sheet editor");
    await app().type(" mine");
    writeFileSync(join(running.world.repo, "Work", `${tid("c")}.md`), "# Edited elsewhere\n");
    await until(async () => (await cellTitle("B1")) === "Edited elsewhere", "the outside edit reloaded");
    await app().press("Control", "Enter");
    await until(async () => (await notice()) === "Changed outside Velmo since you opened it — not saved", "the changed notice");
    expect(await value(sheet)).toBe("# Edit me\n\nold body and more mine");
    expect(taskFile(running, "Work", tid("c"))).toBe("# Edited elsewhere\n");
    // Escape discards the edit into a held draft, and undo brings it back.
    await app().press("Escape");
    await until(async () => (await notice()) === 'Discarded your edit to "Edit me"', "the discard notice");
    await until(gone('[data-testid="sheet-editor"]'), "the sheet to close");
    await app().press("u");
    await until(shows(`${sheet} ${EDITOR_FIELD}`), "the sheet back");
    expect(await value(sheet)).toBe("# Edit me\n\nold body and more mine");
    expect(await mode(running)).toBe("create");
    await app().press("Escape");
    await until(async () => (await mode(running)) === "normal", "the edit left");
    expect(taskFile(running, "Work", tid("c"))).toBe("# Edited elsewhere\n");
  });

  test("a new task's draft survives Escape and a tab switch, and undo brings it back where it was written", async () => {
    await running.restart(() =>
      writeFileSync(join(running.world.configDir, "state.toml"), 'last_folder = "Work"\nlast_page = 0\ntabs = ["Work", "Writing", "Yard"]\nactive_tab = 0\n'),
    );
    await until(async () => (await app().browser.$$('[role="tablist"] [role="tab"]').length) === 3, "three tabs");
    await until(async () => (await cellTitle("A1")) === "Call @alice", "the board");
    await cursorTo("C2");
    await app().press("i");
    await until(shows(`${panel} ${EDITOR_FIELD}`), "the cell editor");
    await app().type("Half a thought");
    await app().press("Escape");
    await until(async () => (await notice()) === 'Discarded "Half a thought"', "the discard notice");
    expect(await exists(`${panel} ${EDITOR_FIELD}`)).toBe(false);
    await app().press("u");
    await until(shows(`${panel} ${EDITOR_FIELD}`), "the cell editor back");
    expect(await value(panel)).toBe("Half a thought");

    await app().press("Control", "2");
    await until(async () => (await notice()) === 'Discarded "Half a thought"', "the draft held at the tab switch");
    await until(async () => (await text('[role="tab"][aria-selected="true"]')) === "Writing", "the Writing tab");
    expect(await mode(running)).toBe("normal");
    await app().press("u");
    await until(shows(`${panel} ${EDITOR_FIELD}`), "the cell editor back");
    expect(await text('[role="tab"][aria-selected="true"]')).toBe("Work");
    expect(await value(panel)).toBe("Half a thought");
    await app().press("Enter");
    await until(() => idOnDisk(running, "Work", "C2") !== undefined, "the draft created in Work C2");
    expect(taskFile(running, "Work", idOnDisk(running, "Work", "C2")!)).toBe("# Half a thought\n");
    expect(taskIds(running, "Writing")).toEqual([]);
  });

  test("a draft whose folder is renamed outside is held, and undo brings it back", async () => {
    await app().press("Control", "3");
    await until(async () => (await text('[role="tab"][aria-selected="true"]')) === "Yard", "the Yard tab");
    await until(async () => (await app().browser.$$('[role="gridcell"]').length) === 16, "its sheet");
    await app().press("i");
    await until(shows(`${panel} ${EDITOR_FIELD}`), "the cell editor");
    await app().type("Note in yard");
    renameSync(join(running.world.repo, "Yard"), join(running.world.repo, "Yard2"));
    await until(async () => (await app().browser.$$('[role="tablist"] [role="tab"]').length) === 2, "the Yard tab closed");
    await until(async () => (await notice()) === 'Discarded "Note in yard"', "the draft held");
    await app().press("u");
    await until(shows(`${panel} ${EDITOR_FIELD}`), "the cell editor back");
    expect(await value(panel)).toBe("Note in yard");
    await app().press("Escape");
    await until(async () => (await mode(running)) === "normal", "the editor closed");
    await app().press("Control", "1");
    await until(async () => (await text('[role="tab"][aria-selected="true"]')) === "Work", "the Work tab");
  });

  test("the New task dialog completes a mention and files the task into another folder", async () => {
    await app().press("p");
    await until(async () => (await mode(running)) === "postponed", "the Postponed page");
    await app().press("i");
    await until(shows('[role="dialog"][aria-label="New task"]'), "the New task dialog");
    expect(await text('[role="dialog"][aria-label="New task"] h2')).toBe("New task in Work");
    expect(await mode(running)).toBe("postponed");
    await app().type("Ring @b");
    await until(shows('[data-testid="mention-bob"]'), "the mention list");
    await app().screenshot(join(artifactsDir, "editors-new-task-dialog.png"));
    await app().press("Tab");
    await until(async () => (await $('input[aria-label="Task title"]').getValue()) === "Ring @bob", "the word taken");
    // With the list closed, Tab goes to the folder picker and the title stays.
    await app().press("Tab");
    await until(shows('[role="dialog"][aria-label="New task in folder"]'), "the folder picker");
    await app().type("Writ");
    await app().press("Enter");
    await until(async () => (await text('[role="dialog"][aria-label="New task"] h2')) === "New task in Writing", "the dialog for Writing");
    expect(await $('input[aria-label="Task title"]').getValue()).toBe("Ring @bob");
    await app().press("Enter");
    await until(async () => (await notice()) === 'Added "Ring @bob" to Writing, page 1', "the added notice");
    const [file] = taskIds(running, "Writing");
    expect(read(join(running.world.repo, "Writing", file))).toBe("# Ring @bob\n");
    expect(idOnDisk(running, "Writing", "A1")).toBe(file.replace(".md", ""));
  });

  test("typing into a taken cell shows where its task will go, and creating puts it there", async () => {
    await app().press("1");
    await until(async () => (await mode(running)) === "normal", "page 1");
    await cursorTo("A2");
    const titles = () =>
      app().browser.execute(() => Object.fromEntries([...document.querySelectorAll('[role="gridcell"]')].map((c) => [c.getAttribute("data-cell"), c.textContent])));
    await app().press("i");
    await until(shows(`${panel} ${EDITOR_FIELD}`), "the cell editor");
    await until(async () => Object.entries(await titles()).some(([cell, title]) => title === "Ask @alice" && cell !== "A2"), "the preview");
    const preview = await titles();
    const movedTo = Object.entries(preview).find(([, title]) => title === "Ask @alice")![0];
    await app().type("Squeezed in");
    await app().press("Enter");
    await until(() => idOnDisk(running, "Work", movedTo) === tid("b"), "the task in the way where the preview showed it");
    expect(taskFile(running, "Work", idOnDisk(running, "Work", "A2")!)).toBe("# Squeezed in\n");
    await until(async () => (await titles()).A2 === "Squeezed in", "the new task drawn");
    expect(await titles()).toEqual({ ...preview, A2: "Squeezed in" });
  });

  test("with no tab open the dialog starts with the folder picker and files into the chosen folder", async () => {
    await app().press("Control", "w");
    await app().press("Control", "w");
    await until(async () => (await app().browser.$$('[role="tablist"] [role="tab"]').length) === 0, "no tabs");
    await app().press("i");
    await until(shows('[role="dialog"][aria-label="New task in folder"]'), "the folder picker");
    await app().type("Writing");
    await app().press("Enter");
    await until(shows('[role="dialog"][aria-label="New task"]'), "the New task dialog");
    await app().type("Without a tab");
    await app().press("Enter");
    await until(async () => (await notice()) === 'Added "Without a tab" to Writing, page 1', "the added notice");
    expect(taskIds(running, "Writing").map((f) => taskFile(running, "Writing", f.replace(".md", "")))).toContain("# Without a tab\n");
  });
});

// The sheet draws only the lines in sight of a long task; what it saves is
// the whole text all the same.
describe("editing a long task", () => {
  const long = longText(2 << 20).trimEnd();
  const running = useApp({
    files: {
      "Work/.velmo/page-1.toml": `[cells]\nA1 = { id = "${tid("long")}" }\nA2 = { id = "${tid("ask")}" }\n`,
      [`Work/${tid("long")}.md`]: `${long}\n`,
      [`Work/${tid("ask")}.md`]: "# Ask @alice\n",
    },
  });
  const app = () => running.app;
  const sheet = '[data-testid="sheet-editor"]';
  const shown = () => editorText(app().browser, sheet);
  const saved = () => read(join(running.world.repo, "Work", `${tid("long")}.md`));
  const save = async (whole: string) => {
    await app().press("Control", "Enter");
    await until(() => saved() === whole, "the whole text saved");
    await until(async () => (await mode(running)) === "normal", "the sheet closed");
  };
  const open = async (end: string) => {
    await app().press("Control", "Enter");
    await until(async () => (await shown())?.endsWith(end) ?? false, "the sheet with the end of the task in sight");
  };

  test("is edited at its end and its start, with an @mention on its last line, and saved whole", async () => {
    await until(
      async () => (await app().browser.execute(() => document.querySelector('[role="gridcell"][data-cell="A1"]')?.textContent)) === "Long notes",
      "the board",
    );
    await open(long.slice(-40));
    await app().type(" @a");
    await until(() => app().browser.$('[data-testid="mention-alice"]').isExisting(), "the mention list");
    await app().press("Tab");
    await until(async () => (await shown())?.endsWith(`${long.slice(-40)} @alice`) ?? false, "the word taken");
    await app().press("Control", "Home");
    await app().press("End");
    await app().type(" (kept)");
    await until(async () => (await shown())?.startsWith("# Long notes (kept)\n") ?? false, "the title typed");
    await save(`${long.replace("# Long notes", "# Long notes (kept)")} @alice\n`);
  });

  test("select all takes the lines out of sight too", async () => {
    await open("@alice");
    await app().press("Control", "a");
    await app().type("# Short");
    await until(async () => (await shown()) === "# Short", "the text replaced");
    await save("# Short\n");
  });
});

// A save of megabytes takes a moment: keys typed right after Mod+Enter meet
// the sheet still showing, and none of them may act on the board behind it.
describe("saving a long task", () => {
  const long = longText((8 << 20) - 100).trimEnd();
  const running = useApp({
    trace: true,
    files: {
      "Work/.velmo/page-1.toml": `[cells]\nA1 = { id = "${tid("long")}" }\n`,
      [`Work/${tid("long")}.md`]: `${long}\n`,
    },
  });
  const app = () => running.app;
  const sheet = '[data-testid="sheet-editor"]';
  const saved = () => read(join(running.world.repo, "Work", `${tid("long")}.md`));
  const keyActions = () => actionLines(running).filter((line) => line.via === "key").map((line) => line.action);
  const sheetEndsWith = async (end: string) => (await editorText(app().browser, sheet))?.endsWith(end) ?? false;
  /** What the page saw since `watchPage`: each key with whether the sheet
   * showed when it came, and in order the calls sent ("sent load_folder"),
   * answered ("answered folder_fingerprint") and the watcher's reports. */
  type Seen = { keys: { key: string; sheet: boolean }[]; log: string[] };
  const seen = () => app().browser.execute(() => (window as unknown as { __seen: Seen }).__seen);
  const watchPage = () =>
    app().browser.execute(() => {
      const w = window as unknown as {
        __seen: Seen;
        __velmoEvent: (name: string, payload: unknown) => void;
        webkit: { messageHandlers: { velmo: { postMessage(m: string): Promise<unknown> } } };
      };
      const seen: Seen = (w.__seen = { keys: [], log: [] });
      addEventListener("keydown", (e) => seen.keys.push({ key: e.key, sheet: !!document.querySelector('[data-testid="sheet-editor"]') }), true);
      const channel = w.webkit.messageHandlers.velmo;
      const post = channel.postMessage.bind(channel);
      channel.postMessage = (message: string) => {
        const { cmd } = JSON.parse(message) as { cmd: string };
        seen.log.push(`sent ${cmd}`);
        return post(message).finally(() => seen.log.push(`answered ${cmd}`));
      };
      const deliver = w.__velmoEvent;
      w.__velmoEvent = (name, payload) => {
        if (name === "folder-changed") seen.log.push("report");
        deliver(name, payload);
      };
    });

  test("keeps the keys typed right after Mod+Enter from the board, saves the whole text and loads the folder once", async () => {
    await until(
      async () => (await app().browser.execute(() => document.querySelector('[role="gridcell"][data-cell="A1"]')?.textContent)) === "Long notes",
      "the board",
    );
    await app().press("Control", "Enter");
    await until(() => sheetEndsWith(long.slice(-40)), "the end of the task in the sheet");
    await app().type("!");
    await until(() => sheetEndsWith(`${long.slice(-40)}!`), "the character typed");
    await watchPage();
    const before = keyActions();
    await app().pressInTurn(["Control", "Enter"], ["p"], ["y"]);
    await until(() => saved() === `${long}!\n`, "the whole text saved", 60_000);
    await until(async () => await app().browser.execute((s: string) => document.querySelector(s) === null, sheet), "the sheet closed");
    // The watcher reports the save's own write; then the folder's fingerprint
    // is asked after it (for the report, and by the poll).
    await until(async () => {
      const { log } = await seen();
      const report = log.lastIndexOf("report");
      return report >= 0 && log.slice(report).filter((line) => line === "answered folder_fingerprint").length >= 2;
    }, "the watcher's report and a poll after it");
    await app().painted();
    const { keys, log } = await seen();
    expect(keyActions()).toEqual(before);
    expect(await mode(running)).toBe("normal");
    // Both keys came while the sheet still showed, as typed right behind.
    expect(keys.filter((k) => ["p", "y"].includes(k.key))).toEqual([
      { key: "p", sheet: true },
      { key: "y", sheet: true },
    ]);
    expect(log.filter((line) => line === "sent load_folder")).toHaveLength(1);
    expect(saved()).toBe(`${long}!\n`);
  }, 180_000);
});
