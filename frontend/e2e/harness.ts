// End-to-end harness: a private Xvfb display, WebKitWebDriver on a free port,
// and a WebdriverIO session on the real `velmo --automation`, each app with its
// own configuration directory, HOME and XDG directories and git repository.

import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  realpathSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import { createServer } from "node:net";
import { availableParallelism, cpus, loadavg, tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { PNG } from "pngjs";
import { afterAll, afterEach, beforeAll, vi, type TestContext } from "vitest";
import { remote } from "webdriverio";

export type Browser = Awaited<ReturnType<typeof remote>>;

/** The build directory: VELMO_BUILD_DIR, else the repository's `build/`. */
export const buildDir = resolve(
  process.env.VELMO_BUILD_DIR ?? join(dirname(fileURLToPath(import.meta.url)), "../../build"),
);

/** Where failed flows leave their screenshots. */
export const artifactsDir = join(buildDir, "e2e-artifacts");

const verbose = !!process.env.VELMO_E2E_VERBOSE;

/** How many times longer than on an idle machine the flows wait for anything:
 * VELMO_E2E_PATIENCE when set, else the load each core of the machine carries
 * as the flow file starts (at least 1), doubled when the runner may use fewer
 * than four cores. Every wait and timeout of the suite is a multiple of it,
 * so a passing flow takes no longer for it; only a failing one reports later. */
export const patience =
  Number(process.env.VELMO_E2E_PATIENCE) ||
  Math.max(1, loadavg()[0] / cpus().length) * (availableParallelism() < 4 ? 2 : 1);

/** A time an idle machine needs, scaled by the suite's patience. */
export const patient = (ms: number) => Math.round(ms * patience);

/** How long a flow waits for the state it checks: ten seconds of an idle
 * machine. */
export const WAIT = patient(10_000);

/** What starting a driver or WebKit takes beyond the usual wait. */
const START_MS = 20_000;

vi.setConfig({ testTimeout: patient(60_000), hookTimeout: patient(60_000) });

/** Children still running, killed with their process groups if the runner
 * exits before a flow could stop them. */
const children = new Set<ChildProcess>();
process.on("exit", () => {
  for (const child of children) killGroup(child, "SIGKILL");
});

function killGroup(child: ChildProcess, signal: NodeJS.Signals): void {
  try {
    if (child.pid) process.kill(-child.pid, signal);
  } catch {
    // already gone
  }
}

/** Starts `argv` in a process group of its own. */
function start(argv: string[], env: NodeJS.ProcessEnv, stdout: "ignore" | "pipe" = "ignore"): ChildProcess {
  const child = spawn(argv[0], argv.slice(1), {
    env,
    detached: true,
    stdio: ["ignore", stdout, verbose ? "inherit" : "ignore"],
  });
  children.add(child);
  child.on("exit", () => children.delete(child));
  return child;
}

/** Ends the child's whole process group: TERM, then KILL after 2 s. */
async function stop(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise<void>((done) => child.once("exit", () => done()));
  killGroup(child, "SIGTERM");
  const timer = setTimeout(() => killGroup(child, "SIGKILL"), 2000);
  await exited;
  clearTimeout(timer);
}

/** The first line a server started with a piped standard output writes once
 * it is ready; then its output is let go. */
async function firstLine(server: ChildProcess, name: string): Promise<string> {
  const line = await new Promise<string>((done, fail) => {
    let text = "";
    server.stdout!.on("data", (chunk: Buffer) => {
      text += chunk.toString();
      if (text.includes("\n")) done(text.trim());
    });
    server.once("exit", () => fail(new Error(`${name} did not start`)));
  });
  server.stdout!.destroy();
  return line;
}

/** An X server on a free display number. Its screen lives in a file (an XWD
 * image the server maps as its frame buffer), so what the screen shows can
 * be read without asking the server or the app anything. */
export class Xvfb {
  private constructor(
    private readonly server: ChildProcess,
    readonly display: string,
    private readonly fbdir: string,
  ) {}

  static async start(): Promise<Xvfb> {
    const fbdir = mkdtempSync(join(tmpdir(), "velmo-xvfb-"));
    // -displayfd picks a free display and writes its number to our pipe.
    const server = start(
      ["Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-fbdir", fbdir],
      process.env,
      "pipe",
    );
    return new Xvfb(server, `:${await firstLine(server, "Xvfb")}`, fbdir);
  }

  /** The screen as it is now. */
  screen(): Screen {
    return Screen.read(join(this.fbdir, "Xvfb_screen0"));
  }

  async stop(): Promise<void> {
    await stop(this.server);
    rmSync(this.fbdir, { recursive: true, force: true });
  }
}

/** A picture of the X screen, read from the server's frame buffer file. */
export class Screen {
  private constructor(
    readonly width: number,
    readonly height: number,
    /** Four bytes a pixel, blue, green, red and one unused, row after row. */
    private readonly pixels: Buffer,
  ) {}

  static read(path: string): Screen {
    const file = readFileSync(path);
    // The XWD header: big-endian 32-bit fields; the colour map follows it,
    // then the pixels in the server's own (here little-endian) byte order.
    const field = (i: number) => file.readUInt32BE(i * 4);
    const [headerSize, width, height, bitsPerPixel, bytesPerLine, colours] = [
      field(0), field(4), field(5), field(11), field(12), field(19),
    ];
    if (bitsPerPixel !== 32 || field(7) !== 0 || bytesPerLine !== width * 4)
      throw new Error("the screen is not the 32-bit little-endian frame buffer the flows start");
    const start = headerSize + colours * 12;
    return new Screen(width, height, Buffer.from(file.subarray(start, start + height * bytesPerLine)));
  }

  /** How many pixels differ from `other`'s. */
  differences(other: Screen): number {
    let count = 0;
    for (let i = 0; i < this.pixels.length; i += 4)
      if (this.pixels.readUIntLE(i, 3) !== other.pixels.readUIntLE(i, 3)) count++;
    return count;
  }

  /** The screen as a PNG file at `path`. */
  save(path: string): void {
    const image = new PNG({ width: this.width, height: this.height });
    for (let i = 0; i < this.pixels.length; i += 4)
      image.data.set([this.pixels[i + 2], this.pixels[i + 1], this.pixels[i], 255], i);
    write(path, PNG.sync.write(image));
  }
}

/** A session bus of its own, so that the app is alone in its session (it runs
 * one instance per session) and its D-Bus traffic stays in the flow. */
export class SessionBus {
  private constructor(
    private readonly daemon: ChildProcess,
    readonly address: string,
  ) {}

  static async start(): Promise<SessionBus> {
    const daemon = start(["dbus-daemon", "--session", "--nofork", "--print-address=1"], process.env, "pipe");
    return new SessionBus(daemon, await firstLine(daemon, "dbus-daemon"));
  }

  stop(): Promise<void> {
    return stop(this.daemon);
  }
}

async function freePort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address() as { port: number };
  await new Promise<void>((done) => server.close(() => done()));
  return port;
}

async function sleep(ms: number): Promise<void> {
  await new Promise((done) => setTimeout(done, ms));
}

/** Waits until `check` holds, looking every 50 ms; fails with `what` once the
 * suite's wait has passed, after `period` more when the state can only hold
 * after a time of the app's own (a timer, a quiet spell). An element that
 * React replaced between finding and reading it is looked for again. */
export async function until(check: () => Promise<boolean> | boolean, what: string, period = 0): Promise<void> {
  const end = Date.now() + period + WAIT;
  for (;;) {
    const held = await Promise.resolve()
      .then(check)
      .catch((error: unknown) => {
        if (error instanceof Error && /stale element/i.test(`${error.name} ${error.message}`)) return false;
        throw error;
      });
    if (held) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

/** Runs git in `dir` under the app's isolated environment; its standard output. */
export function git(env: NodeJS.ProcessEnv, dir: string, ...args: string[]): string {
  // A flow's git looks on without taking the index's lock (a status refreshing
  // the index takes it), so it never makes the app's own commit fail.
  const out = spawnSync("git", args, { cwd: dir, env: { ...env, GIT_OPTIONAL_LOCKS: "0" }, encoding: "utf8" });
  if (out.status !== 0) throw new Error(`git ${args.join(" ")} failed: ${out.stderr}`);
  return out.stdout;
}

export type AppOptions = {
  /** Lines added to config.toml after `repo = ...`; on a first run, the whole file. */
  config?: string;
  /** Files written into the repository before the first commit, by relative path. */
  files?: Record<string, string | Buffer>;
  /** Whether the app writes its action trace (to `World.trace`). */
  trace?: boolean;
  /** Whether the repository gets a bare remote on disk (`World.remote`),
   * holding the first commit, as the upstream of `main`. */
  remote?: boolean;
  /** An empty configuration directory and no repository: a first run. */
  firstRun?: boolean;
  /** Git's own settings hold no identity. */
  noIdentity?: boolean;
  /** The app finds no git on its PATH (for a first run: our own `git` helper
   * cannot run either). */
  noGit?: boolean;
};

/** A repository's files holding one board folder "Work" with an empty page:
 * the board the keys act on. */
export const EMPTY_BOARD: Record<string, string> = { "Work/.velmo/page-1.toml": "[cells]\n" };

/** Writes `data` to `path`, creating its directory. */
export function write(path: string, data: string | Buffer): void {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, data);
}

export function read(path: string): string {
  return readFileSync(path, "utf8");
}

/** The app's private world on disk: configuration, HOME, XDG directories and a
 * git repository with one commit, all under one temporary directory. */
export class World {
  readonly root: string;
  readonly repo: string;
  readonly configDir: string;
  readonly home: string;
  /** The action trace's file, when the app keeps one. */
  readonly trace: string | null;
  /** The bare remote, when the repository has one. */
  readonly remote: string | null;
  /** The answers of the app's open and save dialogs, one JSON value a line. */
  readonly dialogAnswers: string;
  /** The PATH of the app and its driver. */
  private readonly path: string;

  constructor(options: AppOptions = {}) {
    this.root = realpathSync(mkdtempSync(join(tmpdir(), "velmo-e2e-")));
    this.repo = join(this.root, "my repo");
    this.configDir = join(this.root, "config");
    this.home = join(this.root, "home");
    this.trace = options.trace ? join(this.root, "trace.jsonl") : null;
    this.dialogAnswers = join(this.root, "dialog-answers");
    this.remote = options.remote ? join(this.root, "remote.git") : null;
    this.path = process.env.PATH ?? "";
    if (options.noGit) {
      // The driver alone, found where it is now.
      const bin = join(this.root, "bin");
      mkdirSync(bin);
      const driver = spawnSync("sh", ["-c", "command -v WebKitWebDriver"], { encoding: "utf8" }).stdout.trim();
      symlinkSync(driver, join(bin, "WebKitWebDriver"));
      this.path = bin;
    }
    write(
      join(this.home, ".gitconfig"),
      (options.noIdentity ? "" : "[user]\n\tname = Velmo Test\n\temail = test@velmo.invalid\n") +
        "[init]\n\tdefaultBranch = main\n[gc]\n\tauto = 0\n[maintenance]\n\tauto = false\n",
    );
    if (options.firstRun) {
      mkdirSync(this.configDir, { recursive: true });
      if (options.config !== undefined) write(join(this.configDir, "config.toml"), options.config);
      return;
    }
    write(join(this.configDir, "config.toml"), `repo = ${JSON.stringify(this.repo)}\n${options.config ?? ""}`);
    mkdirSync(this.repo, { recursive: true });
    const env = this.env("");
    git(env, this.repo, "init", "-q");
    write(join(this.repo, "README.md"), "Tasks\n");
    for (const [name, data] of Object.entries(options.files ?? {})) write(join(this.repo, name), data);
    git(env, this.repo, "add", "-A");
    git(env, this.repo, "commit", "-q", "-m", "start");
    if (this.remote) {
      git(env, this.root, "init", "-q", "--bare", this.remote);
      git(env, this.repo, "remote", "add", "origin", this.remote);
      git(env, this.repo, "push", "-q", "-u", "origin", "main");
    }
  }

  /** The environment the app, its driver and our git run in, on `display`
   * and the session bus at `bus`. */
  env(display: string, bus = ""): NodeJS.ProcessEnv {
    const env: NodeJS.ProcessEnv = { ...process.env };
    for (const name of ["GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_CONFIG_GLOBAL", "GIT_CONFIG",
      "GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL", "EMAIL",
      "GIT_SSH", "GIT_SSH_COMMAND", "GIT_ASKPASS", "SSH_ASKPASS", "GIT_EDITOR", "LANGUAGE"])
      delete env[name];
    return Object.assign(env, {
      PATH: this.path,
      DISPLAY: display,
      DBUS_SESSION_BUS_ADDRESS: bus,
      HOME: this.home,
      XDG_CONFIG_HOME: join(this.home, ".config"),
      XDG_DATA_HOME: join(this.home, ".local/share"),
      XDG_CACHE_HOME: join(this.home, ".cache"),
      VELMO_CONFIG_DIR: this.configDir,
      GIT_CONFIG_NOSYSTEM: "1",
      GIT_CEILING_DIRECTORIES: this.root,
      LC_ALL: "C",
      LANG: "C",
      NO_AT_BRIDGE: "1",
      GDK_BACKEND: "x11",
      WAYLAND_DISPLAY: "",
      VELMO_TRACE: this.trace ?? "",
      VELMO_DIALOG_ANSWERS: this.dialogAnswers,
    });
  }

  /** Queues the answers of the next dialogs: a path, or null for a cancel. */
  answerDialogs(...answers: (string | null)[]): void {
    write(this.dialogAnswers, answers.map((answer) => `${JSON.stringify(answer)}\n`).join(""));
  }

  /** The trace's lines so far, parsed. */
  traceLines(): Record<string, unknown>[] {
    if (!this.trace) throw new Error("this app keeps no trace");
    if (!existsSync(this.trace)) return [];
    return read(this.trace)
      .split("\n")
      .filter((line) => line !== "")
      .map((line) => JSON.parse(line) as Record<string, unknown>);
  }

  remove(): void {
    rmSync(this.root, { recursive: true, force: true });
  }
}

/** A command's envelope as the page's channel answers it. */
export type Envelope = { ok: boolean; value?: unknown; error?: string };

/** WebKitWebDriver and one session on the app, in a world on a display. */
export class App {
  private constructor(
    readonly world: World,
    readonly browser: Browser,
    private readonly driver: ChildProcess,
    private readonly port: number,
  ) {}

  /** Starts the driver and a session on `velmo --automation`, and waits until
   * the front end has asked for the window to be shown. */
  static async start(world: World, display: string, bus: string): Promise<App> {
    const port = await freePort();
    const driver = start(["WebKitWebDriver", `--port=${port}`], world.env(display, bus));
    try {
      await until(async () => {
        try {
          return (await fetch(`http://127.0.0.1:${port}/status`)).ok;
        } catch {
          return false;
        }
      }, "WebKitWebDriver", START_MS);
      const browser = await remote({
        hostname: "127.0.0.1",
        port,
        path: "/",
        logLevel: verbose ? "info" : "error",
        connectionRetryCount: 0,
        capabilities: {
          "webkitgtk:browserOptions": { binary: join(buildDir, "velmo"), args: ["--automation"] },
        } as WebdriverIO.Capabilities,
      });
      // Where the web view paints on the CPU (no GPU here), WebKitWebDriver's
      // screenshot waits for the page's next paint, which a page at rest never
      // makes: while it waits, the page repaints a spot it leaves unchanged.
      const commands = browser as unknown as {
        overwriteCommand(name: "takeScreenshot", fn: (take: () => Promise<string>) => Promise<string>): void;
      };
      commands.overwriteCommand("takeScreenshot", async (take) => {
        await browser.execute(() => {
          const spot = document.createElement("div");
          spot.dataset.e2eRepaint = "";
          spot.style.cssText = "position: fixed; left: 0; top: 0; width: 1px; height: 1px; pointer-events: none";
          document.documentElement.append(spot);
          const tick = (n: number) => {
            if (!spot.isConnected) return;
            spot.style.backgroundColor = n % 2 ? "rgba(0, 0, 0, 0)" : "rgba(255, 255, 255, 0)";
            requestAnimationFrame(() => tick(n + 1));
          };
          tick(0);
        });
        try {
          return await take();
        } finally {
          await browser.execute(() => document.querySelectorAll("[data-e2e-repaint]").forEach((spot) => spot.remove())).catch(() => {});
        }
      });
      const app = new App(world, browser, driver, port);
      await until(async () => (await browser.execute(() => document.visibilityState)) === "visible", "the window", START_MS);
      return app;
    } catch (e) {
      await quit(world).catch(() => {});
      await stop(driver);
      throw e;
    }
  }

  /** Quits the app, then ends the session and the driver. WebDriver's end of
   * a session kills the app outright, which no app can answer, so the app is
   * first quit as the desktop quits it at logout, and everything it started
   * must be gone before anything else touches its world. WebdriverIO's own
   * deleteSession aborts its request when the browser closes, so the session
   * is deleted here directly, as any WebDriver client would. */
  async stop(): Promise<void> {
    try {
      await quit(this.world);
    } finally {
      try {
        await fetch(`http://127.0.0.1:${this.port}/session/${this.browser.sessionId}`, {
          method: "DELETE",
          signal: AbortSignal.timeout(patient(5_000)),
        });
      } catch {
        // the driver is stopped below all the same
      }
      await stop(this.driver);
    }
  }

  /** Calls a command through the page's channel. */
  async call(cmd: string, args: object = {}): Promise<Envelope> {
    const reply = await this.browser.executeAsync(
      (cmd: string, args: object, done: (reply: string) => void) => {
        const channel = (window as unknown as { webkit: { messageHandlers: Record<string, { postMessage(m: string): Promise<string> }> } }).webkit.messageHandlers.velmo;
        channel.postMessage(JSON.stringify({ cmd, args })).then(done, (e: unknown) =>
          done(JSON.stringify({ ok: false, rejected: String(e) })),
        );
      },
      cmd,
      args,
    );
    return JSON.parse(reply) as Envelope;
  }

  /** Presses a key chord as real key events: the modifiers go down, then the
   * key, and all come up in reverse order. Keys are WebDriver key names or
   * characters: press("Control", "k"), press("Escape"), press("j"). */
  async press(...chord: string[]): Promise<void> {
    await this.pressInTurn(chord);
  }

  /** Presses chords one after the other in one action, as a keyboard sends
   * them, with no round trip to the driver in between. */
  async pressInTurn(...chords: string[][]): Promise<void> {
    const action = this.browser.action("key");
    for (const chord of chords) {
      const keys = chord.map((k) => KEY[k] ?? k);
      for (const k of keys) action.down(k);
      for (const k of [...keys].reverse()) action.up(k);
    }
    await action.perform();
  }

  /** Runs a command from the palette by its alias: Ctrl+K, then the alias once
   * the palette's field has the focus, then Enter. */
  async command(alias: string): Promise<void> {
    await this.press("Control", "k");
    await until(
      () => this.browser.execute(() => document.activeElement?.getAttribute("aria-label") === "Run a command"),
      "the palette's field",
    );
    await this.type(alias);
    await this.press("Enter");
  }

  /** Types text one character at a time. */
  async type(text: string): Promise<void> {
    for (const ch of text) await this.press(ch);
  }

  /** Waits two animation frames: what the page holds now has been painted. */
  async painted(): Promise<void> {
    await this.browser.executeAsync((done: () => void) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
  }

  /** The window as painted now, as a PNG file at `path`. */
  async screenshot(path: string): Promise<void> {
    await this.painted();
    write(path, Buffer.from(await this.browser.takeScreenshot(), "base64"));
  }
}

/** A process running in a world: the app, or something it started. */
export type WorldProcess = { pid: number; exe: string; command: string };

/** The processes running in `world` that this runner did not start itself
 * (as it did the driver and the servers of a flow): the app, its web
 * processes and whatever they started, found by the environment they inherit. */
export function worldProcesses(world: World): WorldProcess[] {
  const entry = `VELMO_CONFIG_DIR=${world.configDir}`;
  const found: WorldProcess[] = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const [state, ppid] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (state === "Z" || Number(ppid) === process.pid) continue;
      if (!readFileSync(`/proc/${name}/environ`, "utf8").split("\0").includes(entry)) continue;
      const command = readFileSync(`/proc/${name}/cmdline`, "utf8").split("\0").join(" ").trim();
      found.push({ pid: Number(name), exe: readlinkSync(`/proc/${name}/exe`), command });
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

/** The app's own processes in `world`. */
export const appProcesses = (world: World) => worldProcesses(world).filter((p) => p.exe === join(buildDir, "velmo"));

/** Quits the app in `world` by SIGTERM and waits until nothing it started
 * runs any more. What still runs after the wait is killed, and the quit
 * fails naming it: the app must end all it started within its bound. */
export async function quit(world: World): Promise<void> {
  const send = (pid: number, signal: NodeJS.Signals) => {
    try {
      process.kill(pid, signal);
    } catch {
      // gone meanwhile
    }
  };
  for (const { pid } of appProcesses(world)) send(pid, "SIGTERM");
  try {
    await until(() => worldProcesses(world).length === 0, "the app and all it started to end");
  } catch {
    const left = worldProcesses(world);
    for (const { pid } of left) send(pid, "SIGKILL");
    await until(() => worldProcesses(world).length === 0, "the processes left to die");
    throw new Error(`still running after the app quit: ${left.map((p) => p.command).join("; ")}`);
  }
}

/** WebDriver's codes for the named keys the flows press. */
const KEY: Record<string, string> = {
  Control: "\uE009",
  Shift: "\uE008",
  Alt: "\uE00A",
  Escape: "\uE00C",
  Enter: "\uE007",
  Tab: "\uE004",
  Backspace: "\uE003",
  Space: " ",
  ArrowLeft: "\uE012",
  ArrowUp: "\uE013",
  ArrowRight: "\uE014",
  ArrowDown: "\uE015",
  End: "\uE010",
  Home: "\uE011",
};

/** A display, a world and an app, started before the flows of the current
 * group and stopped after them, whatever happened. A flow that fails leaves a
 * screenshot of the window in build/e2e-artifacts/. */
export function useApp(options: AppOptions = {}): Running {
  const running = new Running(options);
  beforeAll(() => running.start());
  afterEach((context) => running.keepScreenshotOnFailure(context));
  afterAll(() => running.stop());
  return running;
}

export class Running {
  private xvfb?: Xvfb;
  private sessionBus?: SessionBus;
  private current?: App;
  private place?: World;

  constructor(private readonly options: AppOptions) {}

  get display(): string {
    if (!this.xvfb) throw new Error("no display");
    return this.xvfb.display;
  }

  /** What the X screen shows now, read without a word to the server or the
   * app (a WebDriver call may itself make the window paint). */
  screen(): Screen {
    if (!this.xvfb) throw new Error("no display");
    return this.xvfb.screen();
  }

  /** The address of the app's session bus. */
  get bus(): string {
    if (!this.sessionBus) throw new Error("no session bus");
    return this.sessionBus.address;
  }

  get world(): World {
    if (!this.place) throw new Error("no world");
    return this.place;
  }

  get app(): App {
    if (!this.current) throw new Error("the app is not running");
    return this.current;
  }

  async start(): Promise<void> {
    this.xvfb = await Xvfb.start();
    this.sessionBus = await SessionBus.start();
    this.place = new World(this.options);
    this.current = await App.start(this.place, this.xvfb.display, this.sessionBus.address);
  }

  /** Quits the app and starts it again in the same world; `whileStopped`
   * runs in between, when nothing of the app can write over it. */
  async restart(whileStopped?: () => void): Promise<void> {
    try {
      await this.current?.stop();
    } finally {
      // Stopped or not, that session is gone: no screenshot can come from it.
      this.current = undefined;
    }
    whileStopped?.();
    this.current = await App.start(this.world, this.display, this.bus);
  }

  /** Saves a screenshot of a failed flow, and the app's action trace when it
   * keeps one; a flow that passes removes what an earlier run left. The
   * window is taken as it is, without waiting for a frame, which a hidden or
   * stalled window never paints; a screenshot the driver refuses is asked for
   * again within the suite's wait. When there is none in the end, a note
   * beside it says why, and so does the runner. */
  async keepScreenshotOnFailure(context: TestContext): Promise<void> {
    const name = `${context.task.file.name.replace(/^.*\//, "").replace(/\.ts$/, "")}-${context.task.name}`;
    const base = join(artifactsDir, name.replace(/[^A-Za-z0-9._-]+/g, "_"));
    for (const kept of [".png", ".txt", ".trace.jsonl"]) rmSync(`${base}${kept}`, { force: true });
    if (context.task.result?.state !== "fail") return;
    const trace = this.place?.trace;
    if (trace && existsSync(trace)) write(`${base}.trace.jsonl`, readFileSync(trace));
    const end = Date.now() + WAIT;
    for (;;) {
      try {
        if (!this.current) throw new Error("the app was not running");
        write(`${base}.png`, Buffer.from(await this.current.browser.takeScreenshot(), "base64"));
        return;
      } catch (error) {
        if (this.current && Date.now() < end) {
          await sleep(250);
          continue;
        }
        write(`${base}.txt`, `no screenshot: ${String(error)}\n`);
        console.error(`${name}: no screenshot: ${String(error)}`);
        return;
      }
    }
  }

  async stop(): Promise<void> {
    try {
      await this.current?.stop();
    } finally {
      await this.sessionBus?.stop();
      await this.xvfb?.stop();
      this.place?.remove();
    }
  }
}
