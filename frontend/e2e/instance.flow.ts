// The application's life as the desktop sees it: one instance per session,
// the window's own keys after the page's, the menu's actions as the desktop
// chooses them, and quitting (by Quit or by a signal) without losing a change
// still in its commit window.

import { spawnSync } from "node:child_process";
import { chmodSync, existsSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, test } from "vitest";
import { WAIT, appProcesses, buildDir, git, quit, until, useApp, worldProcesses, write, type Running } from "./harness";
import { dialog } from "./views";

const velmo = join(buildDir, "velmo");

/** The app's processes in this world. */
const processes = (running: Running) => appProcesses(running.world).map((p) => p.pid);

/** The app's environment, as a program started on its desktop gets it. */
const desktop = (running: Running) => running.world.env(running.display, running.bus);

/** Chooses the menu item `id` as the desktop does: through the actions the
 * application publishes on its session bus. */
function choose(running: Running, id: string): number | null {
  return spawnSync(
    "gdbus",
    ["call", "--session", "--dest", "app.velmo.desktop", "--object-path", "/app/velmo/desktop",
      "--method", "org.gtk.Actions.Activate", id, "[]", "{}"],
    { env: desktop(running), timeout: WAIT },
  ).status;
}

/** A repository with the folder "Work". */
const withAFolder = { files: { "Work/.velmo/config.toml": "# Work\n" } };

/** Creates a task in "Work": its commit waits in the two-second window. */
async function queueACommit(running: Running): Promise<void> {
  const work = join(running.world.repo, "Work");
  expect(await running.app.call("create_issue", { path: work, title: "Pay rent" })).toMatchObject({ ok: true });
}

const lastCommit = (running: Running) => git(desktop(running), running.world.repo, "log", "-1", "--format=%s").trim();

describe("a second launch", () => {
  const running = useApp();

  test("raises the running window and ends", async () => {
    expect(processes(running)).toHaveLength(1);
    const second = spawnSync(velmo, [], { env: desktop(running), timeout: WAIT });
    expect(second.status).toBe(0);
    expect(processes(running)).toHaveLength(1);
    // The first window is still the one WebDriver drives, up and focused.
    expect(await running.app.browser.getWindowHandles()).toHaveLength(1);
    expect(await running.app.call("plugin:window|is_visible")).toEqual({ ok: true, value: true });
    expect(await running.app.call("plugin:window|is_minimized")).toEqual({ ok: true, value: false });
    expect(await running.app.call("plugin:window|is_focused")).toEqual({ ok: true, value: true });
  });

  // WebDriver's keys reach the web view straight, so only the page's side
  // shows here: the window's Ctrl+W does not take the key from it.
  test("leaves Ctrl+W to the page first", async () => {
    await running.app.browser.execute(() => {
      document.addEventListener("keydown", (e) => {
        if (!e.ctrlKey || e.key !== "w") return;
        e.preventDefault();
        const counted = window as unknown as { closedTabs?: number };
        counted.closedTabs = (counted.closedTabs ?? 0) + 1;
      });
    });
    await running.app.press("Control", "w");
    await until(
      async () => (await running.app.browser.execute(() => (window as unknown as { closedTabs?: number }).closedTabs)) === 1,
      "the page's Ctrl+W",
    );
    expect(processes(running)).toHaveLength(1);
  });
});

describe("the menu", () => {
  const running = useApp(withAFolder);

  test("Shortcuts opens the Hotkeys overlay; Quit commits what is queued, then quits", async () => {
    expect(await dialog(running, "Shortcuts").isExisting()).toBe(false);
    expect(choose(running, "hotkeys")).toBe(0);
    await until(() => dialog(running, "Shortcuts").isExisting(), "the Hotkeys overlay");

    await queueACommit(running);
    expect(choose(running, "quit")).toBe(0);
    await until(() => processes(running).length === 0, "the app to quit");
    expect(lastCommit(running)).toMatch(/^velmo: create /);
  });
});

describe("a signal", () => {
  const running = useApp(withAFolder);

  test("SIGTERM quits as Quit does, committing what is queued first", async () => {
    const [pid] = processes(running);
    await queueACommit(running);
    process.kill(pid, "SIGTERM");
    await until(() => processes(running).length === 0, "the app to quit");
    expect(lastCommit(running)).toMatch(/^velmo: create /);
    expect(git(desktop(running), running.world.repo, "status", "--porcelain")).toBe("");
  });
});

describe("quitting while git runs", () => {
  const running = useApp(withAFolder);

  test("a sync whose remote never answers ends with the app, and leaves no lock behind", async () => {
    // The remote is reached through an ssh that never answers.
    const ssh = join(running.world.root, "silent-ssh");
    write(ssh, "#!/bin/sh\nexec sleep 600\n");
    chmodSync(ssh, 0o755);
    const { repo } = running.world;
    // A sync leaves a tree with changes not yet committed as it is: the first load's page file
    // waits in the commit window until then.
    await until(() => git(desktop(running), repo, "status", "--porcelain") === "", "the first load committed");
    // The ssh first: a sync of the app's own that saw the remote before it would reach out.
    git(desktop(running), repo, "config", "core.sshCommand", ssh);
    git(desktop(running), repo, "remote", "add", "origin", "ssh://velmo.invalid/tasks.git");
    // Asked for and not awaited: its answer would come only once the app quits.
    await running.app.browser.execute((path: string) => {
      const channel = (window as unknown as { webkit: { messageHandlers: Record<string, { postMessage(m: string): Promise<string> }> } }).webkit.messageHandlers.velmo;
      void channel.postMessage(JSON.stringify({ cmd: "sync_now", args: { path, commitExternal: false } }));
    }, join(repo, "Work"));
    const silent = () => worldProcesses(running.world).some((p) => p.command.startsWith(`/bin/sh ${ssh}`) || p.command.startsWith("sleep 600"));
    await until(silent, "the fetch waiting on the remote");
    // Fails naming what still runs once the wait is over.
    await quit(running.world);
    expect(existsSync(join(repo, ".git/index.lock"))).toBe(false);
    expect(git(desktop(running), repo, "status", "--porcelain")).toBe("");
  });
});
