// Actions started from one view on a task another view shows, in the real
// window, checked on disk: a capture read from the Inbox and filed from the
// peek, a task moved from a peek, a result of a folder that is not open
// starred, postponed, moved and deleted, a capture found by the
// every-folder search deleted and brought back, and a capture read through
// the Inbox's filter shown as the Inbox's, without the page rail.

import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { beforeAll, describe, expect, test } from "vitest";
import { read, until, useApp, type Running } from "./harness";
import { dialog, mode, toFileOnto } from "./views";

const tid = (tag: string) => tag.toUpperCase().padEnd(26, "0");

const files = {
  "Work/.velmo/page-1.toml": `[cells]\nA1 = { id = "${tid("plan")}" }\nA2 = { id = "${tid("milk")}" }\n`,
  "Work/.velmo/page-2.toml": "[cells]\n",
  [`Work/${tid("plan")}.md`]: "# Plan the week\n",
  [`Work/${tid("milk")}.md`]: "# Buy oat milk\n",
  "Yard/.velmo/page-1.toml": `[cells]\nB3 = { id = "${tid("plants")}" }\nC1 = { id = "${tid("rake")}" }\nD1 = { id = "${tid("hedge")}" }\n`,
  [`Yard/${tid("plants")}.md`]: "# Water the plants\n",
  [`Yard/${tid("rake")}.md`]: "# Rake the leaves\n",
  [`Yard/${tid("hedge")}.md`]: "# Trim the hedge\n",
  [`${tid("ca")}.md`]: "# Call the plumber\n",
  [`${tid("cb")}.md`]: "# Buy stamps\n",
};

const text = (running: Running, selector: string) =>
  running.app.browser.execute((s: string) => document.querySelector(s)?.textContent ?? "", selector);
const title = (running: Running) => text(running, '[data-testid="peek-title"]');
const notice = (running: Running) => text(running, "[data-notice] > span");
const results = (running: Running) =>
  running.app.browser.execute(() =>
    [...document.querySelectorAll('[role="listbox"][aria-label="Results"] [role="option"]')].map((row) => row.firstElementChild?.textContent),
  );
const options = (running: Running) =>
  running.app.browser.execute(() => [...document.querySelectorAll('[role="dialog"] [role="option"]')].map((o) => o.textContent));
const inRepo = (running: Running, path: string) => join(running.world.repo, path);

describe("actions across the views", () => {
  const running = useApp({ files });
  const app = () => running.app;
  // Only Work is open: Yard is reached through the every-folder search.
  beforeAll(
    () =>
      running.restart(() =>
        writeFileSync(join(running.world.configDir, "state.toml"), 'last_folder = "Work"\nlast_page = 0\ntabs = ["Work"]\nactive_tab = 0\n'),
      ),
    60_000,
  );

  /** The every-folder search with `query`, the results taking the keys. */
  const searchEvery = (query: string, first: string) => search(["Control", "Shift", "f"], query, first);

  /** The filter opened by `keys` with `query`, the results taking the keys. */
  async function search(keys: string[], query: string, first: string) {
    await app().press(...keys);
    await until(() => app().browser.$('input[aria-label="Filter tasks"]').isFocused(), "the query field");
    await app().type(query);
    await until(async () => (await results(running))[0] === first, `the result ${first}`);
    await app().press("Tab");
    await until(async () => !(await app().browser.$('input[aria-label="Filter tasks"]').isFocused()), "the results");
  }

  async function backToBoard() {
    await app().press("Escape");
    await until(async () => (await mode(running)) === "normal", "the board");
  }

  test("a capture read from the Inbox shows, and M in the peek files it onto a page", async () => {
    await until(async () => (await text(running, '[role="gridcell"][data-cell="A1"]')) === "Plan the week", "the sheet");
    await app().press("n");
    await until(async () => (await mode(running)) === "inbox", "the Inbox");
    await app().press("Enter");
    await until(async () => (await title(running)) === "Call the plumber", "the capture read");
    expect(await mode(running)).toBe("peek");
    await toFileOnto(running, "wo");
    await app().press("2");
    await until(() => existsSync(inRepo(running, `Work/${tid("ca")}.md`)), "the capture in Work");
    expect(existsSync(inRepo(running, `${tid("ca")}.md`))).toBe(false);
    expect(read(inRepo(running, "Work/.velmo/page-2.toml"))).toContain(tid("ca"));
    await until(async () => (await notice(running)) === 'Filed "Call the plumber" onto page 2 of Work', "the filing notice");
    // The run goes on to the next capture.
    await until(async () => (await title(running)) === "Buy stamps", "the next capture read");
    await app().press("Escape");
    await until(async () => (await mode(running)) === "inbox", "the Inbox");
    await app().press("Escape");
    await until(async () => (await mode(running)) === "normal", "the board");
  });

  test("move mode entered from a peek sends the task read to another page", async () => {
    await app().press("Enter");
    await until(async () => (await title(running)) === "Plan the week", "the task read");
    await app().press("m");
    await until(async () => (await mode(running)) === "move", "move mode");
    await app().press("2");
    await until(() => read(inRepo(running, "Work/.velmo/page-2.toml")).includes(tid("plan")), "the task on page 2");
    expect(read(inRepo(running, "Work/.velmo/page-1.toml"))).not.toContain(tid("plan"));
    await until(async () => (await notice(running)) === "Sent to page 2", "the notice");
    expect(await mode(running)).toBe("peek");
    await app().press("Escape");
    await until(async () => (await mode(running)) === "normal", "the board");
  });

  test("a result of a folder not open is starred, postponed, moved and deleted in its own folder", async () => {
    const yardPage = () => read(inRepo(running, "Yard/.velmo/page-1.toml"));
    await searchEvery("plants", "Water the plants");
    await app().press("s");
    await until(() => new RegExp(`id = "${tid("plants")}", star = true`).test(yardPage()), "the star in Yard");
    await app().press("Space");
    await until(() => dialog(running, "Postpone").isExisting(), "the Postpone panel");
    await app().press("d");
    await until(() => existsSync(inRepo(running, "Yard/.velmo/postponed.toml")) && read(inRepo(running, "Yard/.velmo/postponed.toml")).includes(tid("plants")), "postponed in Yard");
    expect(yardPage()).not.toContain(tid("plants"));
    await until(async () => (await notice(running)) === "Postponed for 1 day", "the notice");
    await backToBoard();

    await searchEvery("rake", "Rake the leaves");
    await app().press("m");
    await until(() => dialog(running, "Move to folder").isExisting(), "the folder picker at once");
    expect(await options(running)).toEqual(["Work"]);
    await app().press("Enter");
    await until(() => existsSync(inRepo(running, `Work/${tid("rake")}.md`)), "the task in Work");
    expect(existsSync(inRepo(running, `Yard/${tid("rake")}.md`))).toBe(false);
    await until(async () => (await notice(running)) === "Moved to Work", "the notice");
    await backToBoard();

    await searchEvery("hedge", "Trim the hedge");
    await app().press("d");
    await until(() => !existsSync(inRepo(running, `Yard/${tid("hedge")}.md`)), "the task deleted");
    await until(async () => (await notice(running)) === 'Deleted "Trim the hedge"', "the notice");
    await backToBoard();
  });

  test("a capture found by the every-folder search is deleted from the top level and undone", async () => {
    const capture = () => inRepo(running, `${tid("cb")}.md`);
    await searchEvery("stamps", "Buy stamps");
    await app().press("d");
    await until(() => !existsSync(capture()), "the capture deleted");
    await until(async () => (await notice(running)) === 'Deleted "Buy stamps"', "the notice");
    await app().press("u");
    await until(() => existsSync(capture()), "the capture back");
    expect(read(capture())).toBe("# Buy stamps\n");
    await backToBoard();
  });

  test("a capture read through the Inbox's filter hides the page rail and selects the Inbox tab; a folder result keeps both", async () => {
    const rail = () => app().browser.$('[role="navigation"][aria-label="Pages"]').isExisting();
    const selectedTab = () =>
      app().browser.execute(() => document.querySelector('[data-tab-strip] [role="tab"][aria-selected="true"]')?.textContent ?? null);
    await app().press("n");
    await until(async () => (await mode(running)) === "inbox", "the Inbox");
    await search(["Control", "f"], "stamps", "Buy stamps");
    await app().press("Enter");
    await until(async () => (await title(running)) === "Buy stamps", "the capture read");
    await until(async () => (await selectedTab())?.startsWith("Inbox") === true, "the Inbox tab selected");
    expect(await rail()).toBe(false);
    await app().press("Escape");
    await until(async () => (await mode(running)) === "filter", "the results");
    await app().press("Escape");
    await until(async () => (await mode(running)) === "inbox", "the Inbox");
    await backToBoard();

    await search(["Control", "f"], "oat", "Buy oat milk");
    await app().press("Enter");
    await until(async () => (await title(running)) === "Buy oat milk", "the task read");
    expect(await rail()).toBe(true);
    expect(await selectedTab()).toBe("Work");
    await app().press("Escape");
    await until(async () => (await mode(running)) === "filter", "the results");
    await backToBoard();
  });
});
