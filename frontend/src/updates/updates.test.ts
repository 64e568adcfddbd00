import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ConfigView, UpdateView } from "../client";

// The updater as the page sees it: its answers, and a log of calls.
let calls: string[] = [];
let ready: () => Promise<boolean>;
let check: () => Promise<UpdateView | null>;
let install: () => Promise<null>;

vi.mock("../client", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../client")>()),
  updatesReady: () => (calls.push("updates_ready"), ready()),
  checkForUpdate: () => (calls.push("check"), check()),
  downloadAndInstall: (rid: number) => (calls.push(`install ${rid}`), install()),
  restartApp: async () => (calls.push("restart"), null),
}));

const release = (version: string): UpdateView => ({ rid: 7, version, currentVersion: "0.2.6", date: "", body: "" });
const settings = (checkUpdates: boolean) => ({ checkUpdates }) as ConfigView;
const HOUR = 3_600_000;

let notices: [string, unknown][] = [];

async function start(isReady: boolean | "fails" = true) {
  ready = async () => {
    if (isReady === "fails") throw "no answer";
    return isReady;
  };
  vi.resetModules();
  const updates = await import("./updates");
  const { useStore } = await import("../store");
  useStore.setState({ notify: (text: string, options?: unknown) => void notices.push([text, options]) });
  const stop = updates.startUpdates();
  await vi.advanceTimersByTimeAsync(0);
  return { ...updates, stop };
}

const checks = () => calls.filter((c) => c === "check").length;

beforeEach(() => {
  vi.useFakeTimers();
  calls = [];
  notices = [];
  check = async () => null;
  install = async () => null;
});
afterEach(() => vi.useRealTimers());

describe("automatic checks", () => {
  it("run 10 s after they turn on, then every 6 hours, silently", async () => {
    const u = await start();
    u.followSettings(null);
    await vi.advanceTimersByTimeAsync(9_999);
    expect(checks()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(checks()).toBe(1);
    await vi.advanceTimersByTimeAsync(6 * HOUR);
    expect(checks()).toBe(2);
    await vi.advanceTimersByTimeAsync(12 * HOUR);
    expect(checks()).toBe(4);
    expect(notices).toEqual([]);
    u.stop();
  });

  it("stay off when the setting is off or updates are not set up", async () => {
    for (const [isReady, setting] of [
      [true, false],
      [false, true],
      ["fails", true],
    ] as const) {
      calls = [];
      const u = await start(isReady);
      u.followSettings(settings(setting));
      await vi.advanceTimersByTimeAsync(24 * HOUR);
      expect(checks()).toBe(0);
      expect(u.useUpdates.getState().ready).toBe(isReady === true);
      u.stop();
    }
  });

  it("start afresh when the setting comes back on, and a record that leaves them on changes nothing", async () => {
    const u = await start();
    u.followSettings(settings(true));
    await vi.advanceTimersByTimeAsync(5_000);
    u.followSettings(settings(false));
    await vi.advanceTimersByTimeAsync(HOUR);
    expect(checks()).toBe(0);
    u.followSettings(settings(true));
    await vi.advanceTimersByTimeAsync(5_000);
    u.followSettings(settings(true));
    await vi.advanceTimersByTimeAsync(5_000);
    expect(checks()).toBe(1);
    u.stop();
  });

  it("install what they find, announce it with the palette's key, and stop", async () => {
    check = async () => release("1.2.0");
    const u = await start();
    u.followSettings(null);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(calls).toEqual(["updates_ready", "check", "install 7"]);
    expect(notices).toEqual([["Velmo 1.2.0 is installed. Restart to use it: press Ctrl K, then type rs.", undefined]]);
    expect(u.useUpdates.getState()).toMatchObject({ installed: "1.2.0", checking: false });
    await vi.advanceTimersByTimeAsync(24 * HOUR);
    expect(checks()).toBe(1);
    // Asked checks still run after an install.
    await u.checkForUpdates(true);
    expect(checks()).toBe(2);
    u.stop();
  });

  it("fail silently and try again at the next period", async () => {
    check = async () => {
      throw "could not resolve host";
    };
    const u = await start();
    u.followSettings(null);
    await vi.advanceTimersByTimeAsync(10_000 + 6 * HOUR);
    expect(checks()).toBe(2);
    expect(notices).toEqual([]);
    u.stop();
  });
});

describe("asked checks", () => {
  it("tell each outcome, whatever the setting says", async () => {
    const u = await start();
    u.followSettings(settings(false));
    const cases: [() => Promise<UpdateView | null>, () => Promise<null>, [string, unknown][]][] = [
      [async () => null, async () => null, [["Velmo is up to date.", undefined]]],
      [
        async () => {
          throw "Refused the release manifest: its signature does not match its content.";
        },
        async () => null,
        [
          [
            "Couldn't check for updates.",
            { error: true, details: "Refused the release manifest: its signature does not match its content." },
          ],
        ],
      ],
      [
        async () => release("1.2.0"),
        async () => {
          throw "Couldn't replace /usr/bin/velmo: Permission denied";
        },
        [
          ["Installing Velmo 1.2.0…", undefined],
          [
            "Couldn't check for updates.",
            { error: true, details: "Couldn't replace /usr/bin/velmo: Permission denied" },
          ],
        ],
      ],
      [
        async () => release("1.2.0"),
        async () => null,
        [
          ["Installing Velmo 1.2.0…", undefined],
          ["Velmo 1.2.0 is installed. Restart to use it: press Ctrl K, then type rs.", undefined],
        ],
      ],
    ];
    for (const [answer, installed, expected] of cases) {
      notices = [];
      check = answer;
      install = installed;
      await u.checkForUpdates(true);
      expect(notices).toEqual(expected);
    }
    expect(u.useUpdates.getState().installed).toBe("1.2.0");
    u.stop();
  });

  it("run once when asked twice in quick succession", async () => {
    let answer: (found: null) => void = () => {};
    check = () => new Promise((resolve) => (answer = resolve));
    const u = await start();
    const handlers = u.updateHandlers();
    handlers.checkUpdates?.();
    handlers.checkUpdates?.();
    expect(checks()).toBe(1);
    answer(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(notices).toEqual([["Velmo is up to date.", undefined]]);
    handlers.checkUpdates?.();
    expect(checks()).toBe(2);
    u.stop();
  });

  it("restart the program from the palette", async () => {
    const u = await start();
    u.updateHandlers().restartToUpdate?.();
    expect(calls).toContain("restart");
    u.stop();
  });
});
