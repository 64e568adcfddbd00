// The Inbox in the real window: captures lying at the repository's top level
// and postponed tasks that have come due, filing them onto pages (checked on
// disk), and the notifications and badge on the app's own session bus, where
// a real notification server (dunst) shows them and takes the tap, and
// dbus-monitor records what the app sent.

import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, describe, expect, test } from "vitest";
import { artifactsDir, git, read, until, useApp, write, type Running } from "./harness";
import { dialog, mode, TAB_NAME } from "./views";

const tid = (tag: string) => tag.toUpperCase().padEnd(26, "0");
const CELLS = ["A1", "A2", "A3", "A4", "B1", "B2", "B3", "B4", "C1", "C2", "C3", "C4", "D1", "D2", "D3", "D4"];

const CAPTURE_A = tid("CA");
const CAPTURE_B = tid("CB");
const CAPTURE_C = tid("CC");
const RENT = tid("HR");
const BIKE = tid("HB");

const files: Record<string, string> = {
  // Work: page 1 full, page 2 with one task.
  "Work/.velmo/page-1.toml": `[cells]\n${CELLS.map((c) => `${c} = { id = "${tid(`W${c}`)}" }`).join("\n")}\n`,
  ...Object.fromEntries(CELLS.map((c) => [`Work/${tid(`W${c}`)}.md`, `# Work ${c}\n`])),
  "Work/.velmo/page-2.toml": `[cells]\nA1 = { id = "${tid("WX")}" }\n`,
  [`Work/${tid("WX")}.md`]: "# Plan the week\n",
  // Home: an empty page and two postponed tasks whose time has come.
  "Home/.velmo/page-1.toml": "[cells]\n",
  "Home/.velmo/postponed.toml": `[tasks]\n${BIKE} = { date = "2020-01-02T09:00", bumped = true }\n${RENT} = { date = "2020-01-01" }\n`,
  [`Home/${RENT}.md`]: "# Pay rent\n",
  [`Home/${BIKE}.md`]: "# Fix the bike\n",
  // Two captures at the top level, written there by another program.
  [`${CAPTURE_A}.md`]: "# Call the plumber\n\nabout the kitchen tap\n",
  [`${CAPTURE_B}.md`]: "# Buy milk\n",
};

const notice = (running: Running) => running.app.browser.$("[data-notice]").getText();

/** The section rail's entries as "{number} {label} {count}". */
const sections = (running: Running) =>
  running.app.browser.execute(() =>
    [...document.querySelectorAll('nav[aria-label="Inbox sections"] button')].map((b) =>
      [...b.querySelectorAll("span")].map((s) => s.textContent).join(" ").trim() + (b.getAttribute("aria-current") === "true" ? "*" : ""),
    ),
  );

/** The current list's rows: title and note, "*" on the selected one. */
const rows = (running: Running) =>
  running.app.browser.execute(() =>
    [...document.querySelectorAll('[role="listbox"] [role="option"]')].map(
      (row) => `${row.querySelector("[title]")?.textContent}|${row.lastElementChild?.textContent}${row.getAttribute("aria-selected") === "true" ? "*" : ""}`,
    ),
  );

const inboxTab = (running: Running) =>
  running.app.browser.execute(() => {
    const tab = [...document.querySelectorAll('[role="tab"]')].find((t) => t.getAttribute("aria-label")?.startsWith("Inbox"));
    return tab ? `${tab.getAttribute("aria-label")}${tab.getAttribute("aria-selected") === "true" ? "*" : ""}` : null;
  });

/** A page file's task ids by cell. */
function pageOnDisk(running: Running, folder: string, page: number): Record<string, string> {
  const text = read(join(running.world.repo, folder, ".velmo", `page-${page}.toml`));
  return Object.fromEntries([...text.matchAll(/^([A-D][1-4]) = \{ id = "([A-Z0-9]+)"/gm)].map((m) => [m[1], m[2]]));
}

/** A program started beside the app, on its display and session bus. */
function beside(running: Running, argv: string[]): { child: ChildProcess; output: () => string } {
  const env = running.world.env(running.display, running.bus);
  const child = spawn(argv[0], argv.slice(1), { env, detached: true, stdio: ["ignore", "pipe", "ignore"] });
  let text = "";
  child.stdout!.on("data", (chunk: Buffer) => (text += chunk.toString()));
  return { child, output: () => text };
}

describe("the Inbox", () => {
  const running = useApp({ files });
  const app = () => running.app;
  const started: ChildProcess[] = [];
  afterAll(() => {
    for (const child of started) {
      try {
        process.kill(-child.pid!, "SIGTERM");
      } catch {
        // already gone
      }
    }
  });

  test("lists the captures and the due tasks in their sections, with the counts on the tabs", async () => {
    await running.restart(() =>
      writeFileSync(join(running.world.configDir, "state.toml"), 'last_folder = "Work"\nlast_page = 0\ntabs = ["Work", "Home"]\nactive_tab = 0\n'),
    );
    await until(async () => (await inboxTab(running)) === "Inbox, 4", "the Inbox count on its tab");
    const homeDue = await app().browser.execute(
      (name: string) =>
        [...document.querySelectorAll('[role="tablist"] [role="tab"]')].find((t) => t.querySelector(name)?.textContent === "Home")?.querySelector("sup")?.textContent,
      TAB_NAME,
    );
    expect(homeDue).toBe("2");

    await app().press("n");
    await until(async () => (await mode(running)) === "inbox", "the Inbox");
    // Work has nothing due, so the Inbox opens at Captured.
    expect(await sections(running)).toEqual(["1 Captured 2*", "2 Home 2"]);
    expect(await rows(running)).toEqual(["Call the plumber|*", "Buy milk|"]);
    expect(await inboxTab(running)).toBe("Inbox, 4*");
    await app().press("Alt", "j");
    await until(async () => (await sections(running))[1].endsWith("*"), "the Home section");
    // Due tasks in the back end's order (by date), the bumped one noted.
    expect(await rows(running)).toEqual(["Pay rent|due*", "Fix the bike|bumped"]);
    await app().press("j");
    await app().press("j");
    await until(async () => (await notice(running)) === "Back at the top", "the wrap notice");
    expect((await rows(running))[0]).toBe("Pay rent|due*");
    await app().press("1");
    await until(async () => (await sections(running))[0].endsWith("*"), "Captured again");
    await app().screenshot(join(artifactsDir, "inbox.png"));
    // The Inbox is the place after the last tab while it has items.
    await app().press("Alt", "h");
    await until(async () => (await mode(running)) === "normal", "the board");
    expect(await inboxTab(running)).toBe("Inbox, 4");
    await app().press("Alt", "l");
    await until(async () => (await mode(running)) === "inbox", "the Inbox again");
  });

  test("filing a capture onto page 2 moves its file into the folder and onto the page", async () => {
    await app().press("j");
    await until(async () => (await rows(running))[1] === "Buy milk|*", "the second capture selected");
    await app().press("m");
    await until(() => dialog(running, "File into folder").isExisting(), "the folder picker");
    await app().type("wo");
    await app().press("Enter");
    const panel = dialog(running, "File onto");
    await until(() => panel.isExisting(), "the File onto panel");
    expect(await panel.getText()).toContain("File onto Work");
    const panelRows = await app().browser.execute(() =>
      [...document.querySelectorAll('[aria-label="File onto"] [data-row]')].map((r) => r.textContent),
    );
    expect(panelRows).toEqual(["enterpage 2, the first with room", "1page 1 · 16 of 16", "2page 2 · 1 of 16"]);
    expect(await panel.getText()).toContain("a full page postpones its last task");
    await app().screenshot(join(artifactsDir, "inbox-file-onto.png"));

    await app().press("2");
    await until(async () => (await notice(running)) === 'Filed "Buy milk" onto page 2 of Work', "the filing notice");
    expect(existsSync(join(running.world.repo, `${CAPTURE_B}.md`))).toBe(false);
    expect(read(join(running.world.repo, "Work", `${CAPTURE_B}.md`))).toBe("# Buy milk\n");
    expect(pageOnDisk(running, "Work", 2)).toEqual({ A1: tid("WX"), A2: CAPTURE_B });
    expect(await panel.isExisting()).toBe(false);
    await until(async () => (await sections(running))[0].startsWith("1 Captured 1"), "one capture left");
    expect(await inboxTab(running)).toMatch(/^Inbox, 3/);
  });

  test("filing a due task puts it back onto a page of its folder", async () => {
    await app().press("2");
    await until(async () => (await sections(running))[1] === "2 Home 2*", "the Home section");
    await until(async () => (await rows(running))[0] === "Pay rent|due*", "Pay rent selected");
    await app().press("m");
    const panel = dialog(running, "File onto");
    await until(() => panel.isExisting(), "the File onto panel");
    expect(await panel.getText()).toContain("a full page will not take it");
    await app().press("Enter");
    await until(async () => (await notice(running)) === 'Filed "Pay rent" onto page 1 of Home', "the filing notice");
    expect(Object.values(pageOnDisk(running, "Home", 1))).toEqual([RENT]);
    expect(read(join(running.world.repo, "Home/.velmo/postponed.toml"))).not.toContain(RENT);
    // The filed row leaves a hole: the next row takes the selection.
    await until(async () => (await rows(running)).join() === "Fix the bike|bumped*", "the row gone");
  });

  test("a new capture raises one notification on the next poll, the badge follows, and its tap opens Captured", async () => {
    const dunstrc = join(running.world.root, "dunstrc");
    write(dunstrc, "[global]\n    sticky_history = no\n[urgency_normal]\n    timeout = 0\n");
    const server = beside(running, ["dunst", "-config", dunstrc]);
    started.push(server.child);
    const monitor = beside(running, [
      "dbus-monitor",
      "--address",
      running.bus,
      "type='method_call',interface='org.freedesktop.Notifications',member='Notify'",
      "type='signal',interface='com.canonical.Unity.LauncherEntry'",
    ]);
    started.push(monitor.child);
    const env = running.world.env(running.display, running.bus);
    await until(() => spawnSync("dunstctl", ["is-paused"], { env }).status === 0, "the notification server");
    await until(() => monitor.output().length > 0, "the bus monitor");

    write(join(running.world.repo, `${CAPTURE_C}.md`), "# Water <the> plants & herbs\n");
    // Switching tabs changes the Inbox's folder, which polls at once; should
    // a poll still be running then, the next one comes within 30 seconds.
    await app().press("Control", "2");
    await until(() => /member=Notify/.test(monitor.output()), "a notification", 30_000);
    const badges = () => [...monitor.output().matchAll(/string "count"\s+variant\s+int64 (\d+)/g)].map((m) => Number(m[1]));
    await until(() => badges().includes(3), "the badge count");
    const notifications = monitor.output().split(/^method call /m).slice(1);
    expect(notifications).toHaveLength(1);
    expect(notifications[0]).toMatch(/string "Captured"\s+string "Water &lt;the&gt; plants &amp; herbs"/);

    await app().press("Control", "1");
    await until(async () => (await mode(running)) === "normal", "the board");
    const tapped = spawnSync("dunstctl", ["action", "0"], { env });
    expect(tapped.status).toBe(0);
    await until(async () => (await mode(running)) === "inbox", "the Inbox opened by the tap");
    expect((await sections(running))[0]).toBe("1 Captured 2*");
    expect(await rows(running)).toEqual(["Call the plumber|*", "Water <the> plants & herbs|"]);
  });
});

describe("a capture git ignores", () => {
  // Every Markdown file at the top is ignored, so captures are never committed.
  const running = useApp({
    files: {
      ".gitignore": "/*.md\n",
      "Work/.velmo/page-1.toml": `[cells]\nA1 = { id = "${tid("WA")}" }\n`,
      [`Work/${tid("WA")}.md`]: "# Plan the week\n",
      // Written under a dated name, as a phone's notes app leaves it.
      "2024-05-01 09.30.00.md": "# Call the plumber\n",
    },
  });
  const app = () => running.app;
  // Null while no notice shows.
  const told = () => app().browser.execute(() => document.querySelector("[data-notice] > span")?.textContent ?? null);

  test("is said in the Inbox once a commit has found it", async () => {
    const { repo } = running.world;
    const env = running.world.env(running.display, running.bus);
    const taken = "01HWSQTJE0VEZYC9YSC9DBFDJW";
    await until(() => existsSync(join(repo, `${taken}.md`)), "the capture taken in under its id");
    // Any change of the board commits the whole tree.
    await app().press("s");
    await until(() => git(env, repo, "log", "-1", "--format=%s").trim() === "velmo: star", "the star committed");
    expect(git(env, repo, "ls-files", "--", `${taken}.md`)).toBe("");

    await app().press("n");
    await until(async () => (await mode(running)) === "inbox", "the Inbox");
    await until(
      async () =>
        (await told()) ===
        `In the Inbox: git ignores captures here (${taken}.md by the rule .gitignore:1:/*.md), so new captures are not committed`,
      "the Inbox saying git ignores the capture",
    );
    expect(await rows(running)).toEqual(["Call the plumber|*"]);
  });
});
