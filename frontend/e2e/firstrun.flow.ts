// The first run in the real window, each from an empty configuration
// directory: making a repository, adopting one, and a refused identity. The
// dialogs answer from the queue the flow gives; each step leaves a picture in
// build/e2e-artifacts/.

import { spawnSync } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, test } from "vitest";
import { artifactsDir, git, read, until, useApp, write, type Running } from "./harness";

const STARTERS = [
  "1. Move with h j k l, or arrows",
  "2. Press d to delete selected task",
  "3. Press i to write a new task",
  "4. Press s to star selected task",
  "5. Press space to postpone selected task",
  "6. Press ? to see all the hotkeys",
];

const screenText = (running: Running) =>
  running.app.browser.execute(() => document.querySelector('[aria-label="First run"]')?.textContent ?? null);

const untilScreenSays = (running: Running, text: string) =>
  until(async () => (await screenText(running))?.includes(text) ?? false, `the first-run screen to say "${text}"`);

/** The label of the focused button, or the value of the focused field. */
const focused = (running: Running) =>
  running.app.browser.execute(() => {
    const element = document.activeElement as HTMLElement | null;
    return element instanceof HTMLInputElement ? element.value : (element?.dataset.label ?? null);
  });
const alertText = (running: Running) => running.app.browser.execute(() => document.querySelector('[role="alert"]')?.textContent ?? null);

const cellTitles = (running: Running) =>
  running.app.browser.execute(() => [...document.querySelectorAll('[role="gridcell"]')].map((c) => c.textContent ?? "").filter((t) => t !== ""));
const tabNames = (running: Running) =>
  running.app.browser.execute(() => [...document.querySelectorAll('[role="tablist"] [role="tab"]')].map((t) => t.textContent ?? ""));
const bodyText = (running: Running) => running.app.browser.execute(() => document.body.textContent ?? "");

const shot = (running: Running, step: string) => running.app.screenshot(join(artifactsDir, `firstrun-${step}.png`));

const configFile = (running: Running) => join(running.world.configDir, "config.toml");

describe("without git", () => {
  const running = useApp({ firstRun: true, noGit: true, trace: true });

  test("the tools step explains how to get git, and Enter presses the focused button", async () => {
    const app = running.app;
    await untilScreenSays(running, "Velmo uses git, which you get from your system’s package manager");
    expect(await focused(running)).toBe("Install git");
    await shot(running, "0-tools");

    await app.press("Enter");
    await until(async () => (await alertText(running))?.includes("Install it with your system's package manager") ?? false, "the explanation");
    await shot(running, "0-tools-install");

    // h and l move between the buttons and stop at either end.
    await app.press("h");
    expect(await focused(running)).toBe("Install git");
    await app.press("l");
    await app.press("ArrowRight");
    expect(await focused(running)).toBe("Check again");
    await app.press("Enter");
    const presses = () =>
      running.world
        .traceLines()
        .filter((line) => line.action === "firstRun")
        .map((line) => `${String(line.via)} ${String(line.text)}`);
    await until(() => presses().length === 5, "five traced presses");
    expect(presses()).toEqual(["key Install git", "key Install git", "key Check again", "key Check again", "key Check again"]);
    await untilScreenSays(running, "Velmo uses git");
  });
});

describe("making a new repository", () => {
  const running = useApp({ firstRun: true });

  test("a new repository opens on the board with the six starter tasks, committed on disk", async () => {
    const app = running.app;
    const repo = join(running.world.root, "tasks");
    await untilScreenSays(running, "Your tasks live in a git repo of their own, as markdown files.");
    expect(await focused(running)).toBe("Make a new repo");
    await shot(running, "1-welcome");

    running.world.answerDialogs(repo);
    await app.press("Enter");
    await untilScreenSays(running, "Your first folder");
    expect(await focused(running)).toBe("work");
    expect(readdirSync(repo)).toEqual([]);
    await shot(running, "2-new-repo-form");

    // A name the back end refuses shows under the field and keeps the form.
    for (let i = 0; i < 4; i++) await app.press("Backspace");
    await app.type("assets");
    await app.press("Enter");
    await untilScreenSays(running, "assets is where Velmo keeps images. Pick another name.");
    expect(await focused(running)).toBe("assets");
    expect(readdirSync(repo)).toEqual([]);
    await shot(running, "3-folder-name-refused");

    // Enter in the field creates.
    for (let i = 0; i < 6; i++) await app.press("Backspace");
    await app.type("work");
    await app.press("Enter");
    await until(async () => (await cellTitles(running)).length === 6, "the six starter tasks on the board");
    expect((await cellTitles(running)).sort()).toEqual(STARTERS);
    expect((await tabNames(running))[0]).toBe("work");
    expect(await bodyText(running)).toContain(`Made a git repo for your tasks at ${repo}`);
    expect(await app.browser.execute(() => document.querySelector("main")?.getAttribute("data-mode"))).toBe("normal");
    await shot(running, "4-board");

    const env = running.world.env("");
    expect(git(env, repo, "log", "--format=%s").trim()).toBe("velmo: first folder");
    expect(git(env, repo, "status", "--porcelain")).toBe("");
    expect(readdirSync(join(repo, "work")).filter((name) => name.endsWith(".md"))).toHaveLength(6);
    expect(readdirSync(repo).sort()).toEqual([".git", ".gitignore", "work"]);
    expect(read(configFile(running))).toContain(`repo = ${JSON.stringify(repo)}`);
  });
});

/** A repository set up for Velmo, "old tasks", with one task in its folder
 * Home, committed under an identity given for that commit alone. */
function oldTasks(running: Running): string {
  const env = running.world.env("");
  const repo = join(running.world.root, "old tasks");
  const id = "H".padEnd(26, "0");
  write(join(repo, "Home/.velmo/page-1.toml"), `[cells]\nA1 = { id = "${id}" }\n`);
  write(join(repo, `Home/${id}.md`), "# Water the plants\n");
  git(env, running.world.root, "init", "-q", repo);
  git(env, repo, "add", "-A");
  git(env, repo, "-c", "user.name=Old", "-c", "user.email=old@velmo.invalid", "commit", "-q", "-m", "start");
  return repo;
}

describe("adopting a repository", () => {
  const gone = "/nonexistent/velmo tasks";
  const running = useApp({ firstRun: true, config: `repo = ${JSON.stringify(gone)}\ngrid_width = 900\n` });

  test("the configured repository is gone; a cancelled chooser, a full folder, then a folder inside a repository opens that repository's board", async () => {
    const app = running.app;
    const env = running.world.env("");
    const repo = oldTasks(running);
    const full = join(running.world.root, "papers");
    write(join(full, "letter.txt"), "hello\n");

    await untilScreenSays(running, `The repo at ${gone} isn’t there any more.`);
    await shot(running, "1-welcome-repo-gone");
    // l moves to the second button; the cancelled chooser comes back to the welcome.
    running.world.answerDialogs(null, full, join(repo, "Home"));
    await app.press("l");
    expect(await focused(running)).toBe("Use a git repo I have");
    await app.press("Enter");
    // The welcome shows all along: the chooser's answer being taken is the sign.
    await until(() => read(running.world.dialogAnswers) === `${JSON.stringify(full)}\n${JSON.stringify(join(repo, "Home"))}\n`, "the cancelled chooser");
    await untilScreenSays(running, "Make a new repo");
    expect(await alertText(running)).toBeNull();

    await app.press("l");
    await app.press("Enter");
    await untilScreenSays(running, "Velmo keeps its tasks in a repo of their own. Pick an empty folder, or make one.");
    expect(await focused(running)).toBe("Pick another folder");
    await shot(running, "5-not-empty");

    await app.press("Enter");
    await untilScreenSays(running, "That’s inside old tasks. Open old tasks?");
    await shot(running, "6-inside-repo");

    await app.press("Enter");
    await until(async () => (await cellTitles(running)).includes("Water the plants"), "the adopted board");
    expect((await tabNames(running))[0]).toBe("Home");
    expect(await bodyText(running)).not.toContain("Made a git repo");
    expect(read(configFile(running))).toBe(`repo = ${JSON.stringify(repo)}\ngrid_width = 900\n`);
    // Adopting commits nothing of its own; opening the folder may commit
    // what its load tidied, two seconds later.
    expect(git(env, repo, "log", "--format=%s").trim().split("\n").filter((s) => s !== "velmo: open folder")).toEqual(["start"]);
  });
});

describe("a repository made without a git identity", () => {
  const running = useApp({ firstRun: true, noIdentity: true });

  test("a blank identity is explained and nothing is stored; the identity given then is the repository's", async () => {
    const app = running.app;
    const repo = join(running.world.root, "tasks");
    const settings = "# my settings\nfont_size = 15\n";
    write(configFile(running), settings);
    await untilScreenSays(running, "Your tasks live in a git repo of their own");
    running.world.answerDialogs(repo);
    await app.press("Enter");
    await untilScreenSays(running, "Email");
    await app.press("Tab");
    await app.type("Ada");
    // The email stays blank: the form refuses.
    await app.browser.$("button=Create").click();
    await untilScreenSays(running, "Give a name and an email.");
    await shot(running, "7-identity-refused");
    expect(read(configFile(running))).toBe(settings);
    expect(readdirSync(repo)).toEqual([]);

    await (await app.browser.$$("input"))[2].click();
    expect(await focused(running)).toBe("");
    await app.type("ada@example.invalid");
    await app.press("Enter");
    await until(async () => (await cellTitles(running)).length === 6, "the new board");
    expect(git(running.world.env(""), repo, "config", "user.name").trim()).toBe("Ada");
    expect(git(running.world.env(""), repo, "log", "--format=%an <%ae>").trim()).toBe("Ada <ada@example.invalid>");
    const after = read(configFile(running));
    expect(after).toContain("# my settings\n");
    expect(after).toContain(`repo = ${JSON.stringify(repo)}`);
  });
});

describe("adopting a repository without a git identity", () => {
  const running = useApp({ firstRun: true, noIdentity: true });

  test("a folder inside another repository is refused; ours asks for the identity, refuses a blank one, then opens", async () => {
    const app = running.app;
    const env = running.world.env("");
    const repo = oldTasks(running);
    const code = join(running.world.root, "code");
    write(join(code, "notes/readme.txt"), "code\n");
    git(env, running.world.root, "init", "-q", code);
    const configPath = configFile(running);

    await untilScreenSays(running, "Your tasks live in a git repo of their own");
    running.world.answerDialogs(join(code, "notes"), repo);
    await app.press("l");
    await app.press("Enter");
    await untilScreenSays(running, `That’s inside the git repo at ${code}. Velmo keeps its tasks in a repo of their own.`);
    await shot(running, "8-inside-other-repo");

    await app.press("Enter");
    await untilScreenSays(running, "Email");
    expect(await screenText(running)).not.toContain("Your first folder");
    // Enter in the empty Name field submits: refused, and nothing is stored.
    await app.press("Enter");
    await untilScreenSays(running, "Give a name and an email.");
    await shot(running, "9-identity-form");
    expect(existsSync(configPath)).toBe(false);
    expect(spawnSync("git", ["config", "--local", "user.name"], { cwd: repo, env }).status).not.toBe(0);

    await app.type("Ada");
    await app.press("Tab");
    await app.type("ada@example.invalid");
    await app.press("Enter");
    await until(async () => (await cellTitles(running)).includes("Water the plants"), "the adopted board");
    expect(await screenText(running)).toBeNull();
    expect(read(configPath)).toContain(`repo = ${JSON.stringify(repo)}`);
    expect(git(env, repo, "config", "--local", "user.email").trim()).toBe("ada@example.invalid");
  });
});
