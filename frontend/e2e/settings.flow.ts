// A settings file that does not parse, in the real window: at start the
// first-run screen says so before anything else, and only there, so that
// nobody makes a second repository; while the app runs, the settings last
// read stay in force and a notice names the file and the line. Each leaves a
// picture in build/e2e-artifacts/.

import { renameSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, test } from "vitest";
import { artifactsDir, read, until, useApp, write, type Running } from "./harness";

const ID = "T1".padEnd(26, "0");
const files = { "Work/.velmo/page-1.toml": `[cells]\nA1 = { id = "${ID}" }\n`, [`Work/${ID}.md`]: "# first\n" };

/** The text of the error notice shown, or null. */
const errorNotice = (running: Running) =>
  running.app.browser.execute(() => document.querySelector("[data-notice][data-error]")?.textContent ?? null);

describe("a settings file that does not parse", () => {
  // The file names the repository on its first line and breaks on its second.
  const running = useApp({ files, config: 'editor = "vim\n' });
  const app = () => running.app;
  const settings = () => join(running.world.configDir, "config.toml");
  const naming = () => `repo = ${JSON.stringify(running.world.repo)}\n`;
  // Saved whole, as an editor saves: the app reads the file at every command,
  // and a file caught half written reads as settings without a repository.
  const save = (text: string) => {
    write(`${settings()}.new`, text);
    renameSync(`${settings()}.new`, settings());
  };
  const brokenNotice = async () => {
    const shown = await errorNotice(running);
    return shown?.startsWith(`${settings()} does not parse: `) ? shown : null;
  };

  test("at start, the first-run screen says so first, naming the file and the line, and no notice says it again", async () => {
    const screenText = () => app().browser.execute(() => document.querySelector('[aria-label="First run"]')?.textContent ?? null);
    await until(async () => (await screenText())?.includes("Your tasks live in a git repo") ?? false, "the first-run screen");
    const text = (await screenText())!;
    const said = text.indexOf(`${settings()} does not parse: `);
    expect(said).toBeGreaterThanOrEqual(0);
    expect(said).toBeLessThan(text.indexOf("Your tasks live in a git repo"));
    expect(text).toContain("its settings file does not parse, so it cannot tell which repo is yours");
    expect(text).toContain("(line 2, column ");
    // Said once, on the page: no notice at the foot says it again, also once
    // the window has read the file again on coming to the front.
    await app().browser.execute(() => window.dispatchEvent(new Event("focus")));
    await app().call("get_config");
    await app().painted();
    expect(await app().browser.execute(() => document.querySelector("[data-notice]")?.textContent ?? null)).toBeNull();
    await app().screenshot(join(artifactsDir, "settings-first-run.png"));
  });

  test("while running, the board keeps the settings last read and a notice names the file and the line", async () => {
    await running.restart(() => save(naming()));
    const cellTitle = () => app().browser.execute(() => document.querySelector('[data-cell="A1"]')?.textContent ?? null);
    await until(async () => (await cellTitle()) === "first", "the board");

    // A slip in the editor, seen when the window comes back to the front.
    save(`${naming()}font_size = 18\neditor = "vim\n`);
    await app().browser.execute(() => window.dispatchEvent(new Event("focus")));
    await until(async () => (await brokenNotice()) !== null, "the notice naming the file");
    const said = (await brokenNotice())!;
    expect(said).toContain("(line 3, column ");
    expect(said).toMatch(/Until it does, Velmo keeps the settings it read before\.$/);
    await app().screenshot(join(artifactsDir, "settings-broken-while-running.png"));

    // The board still works on its repository: a star lands on disk.
    await app().press("s");
    const page = join(running.world.repo, "Work/.velmo/page-1.toml");
    await until(() => read(page).includes(`A1 = { id = "${ID}", star = true }`), "the star on disk");
    expect(await cellTitle()).toBe("first");
    expect(await brokenNotice()).toBe(said);

    // Mended, the notice goes and the new settings apply.
    save(`${naming()}font_size = 18\n`);
    await app().browser.execute(() => window.dispatchEvent(new Event("focus")));
    await until(
      () => app().browser.execute(() => document.querySelector("main")?.style.getPropertyValue("--ve-cell-font-size") === "18px"),
      "the mended settings",
    );
    expect(await brokenNotice()).toBeNull();
  });
});
