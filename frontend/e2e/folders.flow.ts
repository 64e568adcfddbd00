// Folders changed outside the app while their tabs are open.

import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, renameSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, test } from "vitest";
import { read, until, useApp } from "./harness";

describe("folders", () => {
  const running = useApp({ files: { "Work/.velmo/page-1.toml": "[cells]\n" } });
  const app = () => running.app;
  const text = () => app().browser.execute(() => document.body.innerText);

  test("a folder renamed outside closes its tab and says which folder is new", async () => {
    await until(async () => (await app().browser.$$('[role="gridcell"]').length) === 16, "the board");
    renameSync(join(running.world.repo, "Work"), join(running.world.repo, "Jobs"));
    await until(async () => (await text()).includes("No folders open."), "the tab closed");
    expect(await app().browser.$("[data-notice] > span").getText()).toBe("Work folder is gone. Jobs folder is new: open it with Ctrl T");
    await app().browser.$('[data-action="showAttention"]').click();
    const dialog = app().browser.$('[role="dialog"][aria-label="Needs attention"]');
    await until(() => dialog.isExisting(), "the attention dialog");
    expect(await dialog.getText()).toContain("Work folder is missing: its tab was closed.");
  });
});

describe("folder commands", () => {
  const running = useApp({
    files: {
      "Work/.velmo/page-1.toml": "[cells]\n",
      "Home/.velmo/page-1.toml": "[cells]\n",
    },
  });
  const app = () => running.app;
  const tabs = () => app().browser.execute(() => [...document.querySelectorAll('[role="tablist"] [role="tab"]')].map((t) => t.textContent));
  // Read in one step: the notice may go between finding and reading it.
  const noticeText = () => app().browser.execute(() => document.querySelector("[data-notice] > span")?.textContent ?? null);
  const log = () => execFileSync("git", ["-C", running.world.repo, "log", "--format=%s"], { encoding: "utf8" });
  const palette = (alias: string) => app().command(alias);

  test("the new-tab picker lists the folders not open and opens the one chosen", async () => {
    await until(async () => (await tabs()).length === 1, "the first tab");
    const [first] = await tabs();
    const other = first === "Work" ? "Home" : "Work";
    await app().press("Control", "t");
    const picker = app().browser.$('[role="dialog"][aria-label="Open folder in a new tab"]');
    await until(() => picker.isExisting(), "the picker");
    expect(await picker.$('[role="listbox"]').getText()).toBe(other);
    await app().type(other.slice(0, 2).toLowerCase());
    await app().press("Enter");
    await until(async () => (await tabs()).join() === `${first},${other}`, "the other folder's tab");
    const file = join(running.world.configDir, "state.toml");
    const state = () => (existsSync(file) ? read(file) : "");
    await until(() => state().includes(`tabs = ["${first}", "${other}"]`) && /^active_tab = 1$/m.test(state()), "the tabs saved");
  });

  test("adding a folder makes it on disk, commits it and opens its tab", async () => {
    await palette("af");
    await until(() => app().browser.$('[role="dialog"][aria-label="Add folder"]').isExisting(), "the Add folder dialog");
    await app().type("Errands");
    await app().press("Enter");
    // The notice shows for five seconds, from when the tab does.
    await until(async () => (await tabs()).includes("Errands") && (await noticeText()) === "Created Errands folder", "Errands' tab and its notice");
    expect(existsSync(join(running.world.repo, "Errands/.velmo"))).toBe(true);
    await until(() => /^velmo: create folder Errands$/m.test(log()), "the commit");
  });

  test("renaming the tab's folder renames it on disk and in the tab", async () => {
    const active = () => app().browser.execute(() => document.querySelector('[role="tab"][aria-selected="true"]')?.textContent);
    await until(async () => (await active()) === "Errands", "Errands active");
    await palette("rf");
    const field = app().browser.$('[role="dialog"][aria-label="Rename this tab\'s folder"] input');
    await until(async () => (await field.isExisting()) && (await field.getValue()) === "Errands", "the name in the field");
    await app().press("Control", "a");
    await app().type("Chores");
    await app().press("Enter");
    await until(async () => (await tabs()).includes("Chores") && (await noticeText()) === "Renamed Errands folder to Chores", "the renamed tab and its notice");
    expect(await tabs()).not.toContain("Errands");
    expect(existsSync(join(running.world.repo, "Chores/.velmo"))).toBe(true);
    expect(existsSync(join(running.world.repo, "Errands"))).toBe(false);
    await until(() => /^velmo: rename folder Errands to Chores$/m.test(log()), "the commit");
  });

  test("a name already taken is refused in the dialog and nothing changes", async () => {
    await palette("af");
    await until(() => app().browser.$('[role="dialog"][aria-label="Add folder"]').isExisting(), "the Add folder dialog");
    await app().type("home");
    await app().press("Enter");
    const dialog = app().browser.$('[role="dialog"][aria-label="Add folder"]');
    // Names differing only in case clash: the folders must stay apart on any disk.
    await until(async () => (await dialog.getText()).includes("There is already something by that name."), "the refusal");
    expect(readdirSync(running.world.repo).filter((n) => !n.startsWith(".")).sort()).toEqual(["Chores", "Home", "README.md", "Work"]);
  });
});
