// The sync loop in the real window against a bare remote on disk: board
// changes are pushed, edits made outside are committed once the folder is
// quiet, a conflict is named, and a repository without a remote says how to
// get one.

import { mkdtempSync } from "node:fs";
import { join } from "node:path";
import { PNG } from "pngjs";
import { describe, expect, test } from "vitest";
import { artifactsDir, git, patient, read, until, useApp, WAIT, write, type Running } from "./harness";
import { actionLines, dialog, mode, step, traceAfter } from "./views";

const tid = (tag: string) => tag.toUpperCase().padEnd(26, "0");
/** A page file with the first task at `cell` and the second at A2. */
const pageWith = (cell: string) => `[cells]\n${cell} = { id = "${tid("T1")}" }\nA2 = { id = "${tid("T2")}" }\n`;
const files = {
  "Work/.velmo/page-1.toml": pageWith("A1"),
  [`Work/${tid("T1")}.md`]: "# first\n",
  [`Work/${tid("T2")}.md`]: "# second\n",
};

const env = (running: Running) => running.world.env("");
/** The bare remote's commit subjects on main, newest first. */
const remoteLog = (running: Running) => git(env(running), running.world.root, "--git-dir", running.world.remote!, "log", "--format=%s", "main").trim().split("\n");
const remoteFile = (running: Running, path: string) => git(env(running), running.world.root, "--git-dir", running.world.remote!, "show", `main:${path}`);
const label = (running: Running) => running.app.browser.execute(() => document.querySelector("[data-sync-label]")?.textContent ?? null);
const notice = (running: Running) => running.app.browser.execute(() => document.querySelector("[data-notice]")?.textContent ?? null);
const cellTitle = (running: Running, cell: string) =>
  running.app.browser.execute((cell: string) => document.querySelector(`[data-cell="${cell}"]`)?.textContent ?? null, cell);

/** The window as a screenshot, once the next frame has been painted. */
async function screen(running: Running): Promise<PNG> {
  const browser = running.app.browser;
  await running.app.painted();
  return PNG.sync.read(Buffer.from(await browser.takeScreenshot(), "base64"));
}

const pixel = (image: PNG, x: number, y: number) => [...image.data.subarray((y * image.width + x) * 4, (y * image.width + x) * 4 + 3)].join();

/** Keeps the status bar, cut out of the window, as an artefact. */
async function keepStatusBar(running: Running, name: string): Promise<void> {
  const box = await running.app.browser.execute(() => {
    const r = document.querySelector('footer[aria-label="Status"]')!.getBoundingClientRect();
    return { x: Math.floor(r.left), y: Math.floor(r.top), width: Math.ceil(r.width), height: Math.ceil(r.height) };
  });
  const image = await screen(running);
  const bar = new PNG({ width: box.width, height: box.height });
  PNG.bitblt(image, bar, box.x, box.y, box.width, box.height, 0, 0);
  write(join(artifactsDir, name), PNG.sync.write(bar));
}

describe("sync with a remote", () => {
  const running = useApp({ files, remote: true });
  const app = () => running.app;

  test("a move is committed and pushed to the remote", async () => {
    await until(async () => (await cellTitle(running, "A1")) === "first", "the board");
    // The task at A1 goes to B1.
    await app().browser.$('[data-cell="A1"]').click();
    for (const key of ["m", "l", "Enter"]) await app().press(key);
    await until(() => read(join(running.world.repo, "Work/.velmo/page-1.toml")).includes(`B1 = { id = "${tid("T1")}"`), "the move on disk");
    await until(() => remoteFile(running, "Work/.velmo/page-1.toml").includes(`B1 = { id = "${tid("T1")}"`), "the move on the remote");
    const local = git(env(running), running.world.repo, "rev-parse", "HEAD");
    await until(() => git(env(running), running.world.root, "--git-dir", running.world.remote!, "rev-parse", "main") === local, "the remote at the local head");
  });

  test("a forced sync of a repository level with its remote says there was nothing to sync", async () => {
    const local = git(env(running), running.world.repo, "rev-parse", "HEAD");
    await until(() => git(env(running), running.world.root, "--git-dir", running.world.remote!, "rev-parse", "main") === local, "the remote at the local head");
    await app().command("sy");
    await until(async () => (await notice(running)) === "Nothing to sync", "the notice");
    expect(git(env(running), running.world.repo, "rev-parse", "HEAD")).toBe(local);
  });

  test("an edit made outside is committed once the folder has been quiet for 15 seconds", { timeout: patient(60_000) + 45_000 + WAIT }, async () => {
    write(join(running.world.repo, `Work/${tid("T2")}.md`), "# second, edited outside\n");
    await until(async () => (await cellTitle(running, "A2")) === "second, edited outside", "the edit on the board");
    const seen = Date.now();
    await until(async () => (await label(running)) === "saving…", "the label for an uncommitted change");
    // The first timed sync after 15 quiet seconds can come up to 30 seconds
    // later, and then takes its own time on a busy machine.
    await until(() => remoteLog(running)[0] === "velmo: changes made outside Velmo", "the outside commit on the remote", 45_000 + WAIT);
    // The poll notes the change at most a second after the board shows it.
    expect(Date.now() - seen).toBeGreaterThan(14_000);
    expect(remoteFile(running, `Work/${tid("T2")}.md`)).toBe("# second, edited outside\n");
    expect(git(env(running), running.world.repo, "status", "--porcelain")).toBe("");
  });

  test("a page changed here and on another machine is settled by the sync", { timeout: patient(90_000) }, async () => {
    const page = "Work/.velmo/page-1.toml";
    const third = `Work/${tid("T3")}.md`;
    await running.restart(() => {
      // Another machine moves the first task to C1 and pushes ...
      const other = join(mkdtempSync(join(running.world.root, "other-")), "clone");
      git(env(running), running.world.root, "clone", "-q", running.world.remote!, other);
      write(join(other, page), pageWith("C1"));
      git(env(running), other, "commit", "-q", "-am", "moved there");
      git(env(running), other, "push", "-q");
      // ... while here a third task went into D1 of the same page.
      write(join(running.world.repo, third), "# third\n");
      write(join(running.world.repo, page), `${pageWith("A1")}D1 = { id = "${tid("T3")}" }\n`);
      git(env(running), running.world.repo, "add", "-A");
      git(env(running), running.world.repo, "commit", "-q", "-m", "added here");
    });
    await until(async () => (await cellTitle(running, "D1")) === "third", "the board");
    await app().command("sy");
    // The other machine's page is kept, and the third task, left without a
    // cell by it, is placed again: each task has one place, here and there.
    await until(async () => (await cellTitle(running, "C1")) === "first", "the other machine's move");
    const placed = () => {
      const text = read(join(running.world.repo, page));
      return text.split(tid("T3")).length === 2 && text.includes(`C1 = { id = "${tid("T1")}"`);
    };
    await until(placed, "every task on the page once");
    await until(() => {
      try {
        return remoteFile(running, page).split(tid("T3")).length === 2 && remoteFile(running, third) === "# third\n";
      } catch {
        return false;
      }
    }, "the settled page and the third task on the remote", patient(45_000));
  });

  test("a task changed here and on another machine shows the conflict", { timeout: patient(90_000) }, async () => {
    const task = `Work/${tid("T2")}.md`;
    await running.restart(() => {
      // Another machine edits the second task and pushes ...
      const other = join(mkdtempSync(join(running.world.root, "other-")), "clone");
      git(env(running), running.world.root, "clone", "-q", running.world.remote!, other);
      write(join(other, task), "# second, there\n");
      git(env(running), other, "commit", "-q", "-am", "edited there");
      git(env(running), other, "push", "-q");
      // ... while here it was edited too.
      write(join(running.world.repo, task), "# second, here\n");
      git(env(running), running.world.repo, "commit", "-q", "-am", "edited here");
    });
    await until(async () => (await cellTitle(running, "A2")) === "second, here", "the board");
    const text = "Couldn't sync: a task in Work was changed here and on your other machine. Your tasks are saved here.";
    // The sync at start meets the conflict first. Put away, so that what
    // follows reads the forced sync's notice, not one a sync still running
    // would raise again after it.
    await until(async () => (await notice(running))?.startsWith(text) === true, "the conflict notice of the sync at start", patient(45_000));
    await app().press("Escape");
    await until(async () => (await notice(running)) === null, "the notice of the sync at start put away");
    await app().command("sy");
    await until(async () => (await notice(running))?.startsWith(text) === true, "the conflict notice");
    expect(await notice(running)).toBe(`${text}Details — or sd in the palette`);
    await app().browser.$('[data-notice] button[data-action="syncDetails"]').click();
    expect(await app().browser.$("[data-notice-details]").getText()).toContain(`CONFLICT (content): Merge conflict in ${task}`);
    // Nothing was lost: once no sync is under way, the task is as it was
    // edited here.
    // A sync's rebase and its undoing write the file anew: it may be gone for a moment.
    await until(() => {
      try {
        return read(join(running.world.repo, task)) === "# second, here\n";
      } catch {
        return false;
      }
    }, "the task as it was here");
    expect(remoteFile(running, task)).toBe("# second, there\n");
    await until(async () => (await label(running)) === "waiting to sync", "the label");
    // Escape puts the error away; the palette offers its details again
    // while the problem stands.
    await app().press("Escape");
    await until(async () => (await notice(running)) === null, "the notice put away");
    await keepStatusBar(running, "syncloop-status-bar.png");
    await app().command("sd");
    await until(async () => (await notice(running))?.includes("CONFLICT (content)") === true, "the details open");
  });
});

describe("sync without a remote", () => {
  const running = useApp({ files, trace: true });
  const app = () => running.app;

  test('the status says "this computer only" and opens "How to sync"', async () => {
    await until(async () => (await label(running)) === "this computer only", "the sync label");
    await keepStatusBar(running, "syncloop-status-bar-no-remote.png");
    // The cursor cell's fill, seen through the screen once it is drawn.
    const under = pixel(await screen(running), 200, 230);
    const from = actionLines(running).length;
    await app().browser.$("[data-sync-label]").click();
    await until(async () => (await mode(running)) === "syncHelp", "How to sync");
    expect((await traceAfter(running, from, 1)).map(step)[0]).toMatchObject({ action: "syncHelp", via: "click", from: "normal", to: "syncHelp" });
    const help = dialog(running, "How to sync");
    expect(await help.getText()).toBe(`Add a remote to ${running.world.repo} and Velmo syncs through it.`);
    let shown = await screen(running);
    await until(async () => pixel((shown = await screen(running)), 200, 230) !== under, "the screen painted");
    write(join(artifactsDir, "syncloop-how-to-sync.png"), PNG.sync.write(shown));
    await app().press("Escape");
    expect(await mode(running)).toBe("normal");

    // A forced sync opens it too, and sends nothing: a sync would have
    // committed this edit. A click beside the text closes the screen. The
    // app's own commit of the page file it tidied at start comes first.
    await until(() => git(env(running), running.world.repo, "log", "-1", "--format=%s") === "velmo: open folder\n", "the start's commit");
    write(join(running.world.repo, `Work/${tid("T1")}.md`), "# first, edited outside\n");
    await until(async () => (await cellTitle(running, "A1")) === "first, edited outside", "the edit on the board");
    await app().command("sy");
    // The remote is read afresh before "How to sync" opens.
    await until(async () => (await mode(running)) === "syncHelp", "How to sync");
    await app().browser.$('[data-action="back"]').click({ x: -300, y: -300 });
    expect(await mode(running)).toBe("normal");
    expect(git(env(running), running.world.repo, "status", "--porcelain")).toBe(` M Work/${tid("T1")}.md\n`);
  });
});
