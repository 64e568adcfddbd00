import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backEnd } from "../testing/backEnd";

// The back end after a first run, behind the page's channel: answers by
// command, and a log of the commands called.
let calls: string[] = [];
let target: string | null = null;
const answers: Record<string, () => unknown> = {
  open_target: () => target,
  list_velmo_folders: () => ["work"],
  get_state: () => ({ lastFolder: null, lastPage: 0, tabs: null, activeTab: 0, lastSpan: null }),
  discard_held_folders: () => 0,
  rescue_strays: () => [],
  open_folder: () => null,
  load_folder: () => ({ pages: [{ id: "page-1", name: null, cells: [] }], problems: [], waiting: [], frozen: [] }),
  folder_fingerprint: () => "f",
  watch_folder: () => null,
  "plugin:event|listen": () => 1,
};
backEnd(({ cmd }) => {
  calls.push(cmd);
  const answer = answers[cmd];
  return answer ? { ok: true, value: answer() } : { ok: false, error: `Command ${cmd} not found` };
});

beforeEach(() => {
  calls = [];
  target = null;
  vi.resetModules();
  vi.useFakeTimers({ toFake: ["setInterval"] });
});
afterEach(() => vi.useRealTimers());

async function firstRun() {
  const session = await import("../folders/session");
  const { useStore } = await import("../store");
  await session.startSession();
  expect(useStore.getState().mode).toBe("firstRun");
  return { session, useStore };
}

describe("the hand-over after a first run", () => {
  it.each([
    ["a made repository", "/r", "Made a git repo for your tasks at /r"],
    ["an adopted repository", undefined, undefined],
  ])("%s: the board starts on the target, in normal mode", async (_, made, notice) => {
    const { session, useStore } = await firstRun();
    target = "/r/work";
    expect(await session.handOver(made)).toBe(true);
    expect(useStore.getState().mode).toBe("normal");
    expect(useStore.getState().notice?.text).toBe(notice);
    await vi.waitFor(() => expect(session.session().views["/r/work"]).toBeDefined());
    expect(session.session().tabs).toEqual(["work"]);
    expect(calls.filter((name) => name === "open_target")).toHaveLength(2);
  });

  it("without a target the first run starts again", async () => {
    const { session, useStore } = await firstRun();
    expect(await session.handOver("/r")).toBe(false);
    expect(useStore.getState().mode).toBe("firstRun");
    expect(useStore.getState().notice).toBeNull();
    expect(session.session().target).toBeNull();
    expect(calls).toEqual(["open_target", "open_target"]);
  });
});
