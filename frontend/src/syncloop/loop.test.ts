import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SyncOutcomeView, SyncStatusView } from "../client";

// The back end as the loop sees it: answers by command, and a log of calls.
let calls: [string, unknown[]][] = [];
let answers: Record<string, (...args: unknown[]) => unknown> = {};
let committed: () => void = () => {};
const command =
  (name: string) =>
  async (...args: unknown[]): Promise<unknown> => {
    calls.push([name, args]);
    const answer = answers[name];
    if (!answer) throw `Command ${name} not found`;
    return answer(...args);
  };

vi.mock("../client", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../client")>()),
  networkUp: command("network_up"),
  syncNow: command("sync_now"),
  syncStatus: command("sync_status"),
  onCommitted: async (callback: () => void) => {
    committed = callback;
    return () => {};
  },
}));

const outcome = (change: Partial<SyncOutcomeView> = {}): SyncOutcomeView => ({
  pulled: false,
  pushed: false,
  failure: null,
  offline: false,
  unreachable: false,
  denied: false,
  rescued: [],
  recovered: false,
  rebasing: false,
  ...change,
});
const status = (change: Partial<SyncStatusView> = {}): SyncStatusView => ({ ahead: 0, dirty: false, conflicted: false, hasRemote: true, ...change });
const sent = (name: string) => calls.filter(([n]) => n === name).map(([, args]) => args);

async function modules() {
  vi.resetModules();
  const [loop, state, syncs, store, session, modes] = await Promise.all([
    import("./loop"),
    import("./state"),
    import("../syncs"),
    import("../store"),
    import("../folders/session"),
    import("../modes"),
  ]);
  session.useSession.setState({ target: "/r/Work", tabs: ["Work"], active: 0 });
  const shown = () => store.useStore.getState().notice;
  const clear = () => store.useStore.getState().clearNotice();
  return { loop, state, syncs, store, session, modes, shown, clear };
}

beforeEach(() => {
  calls = [];
  answers = { network_up: () => true, sync_status: () => status(), sync_now: () => outcome() };
});
afterEach(() => vi.useRealTimers());

describe("outcome notices", () => {
  it("show a repeated failure once, unless the sync was forced", async () => {
    const { loop, shown, clear } = await modules();
    answers.sync_now = () => outcome({ failure: "fatal: bad object" });
    await loop.syncOnce("/r/Work", false, false);
    expect(shown()).toMatchObject({ text: "Couldn't sync. Your tasks are saved here.", details: "fatal: bad object", error: true, detailsVia: "sd" });
    clear();
    await loop.syncOnce("/r/Work", false, false);
    expect(shown()).toBeNull();
    await loop.syncOnce("/r/Work", true, false);
    expect(shown()?.text).toBe("Couldn't sync. Your tasks are saved here.");
    clear();
    answers.sync_now = () => outcome({ failure: "fatal: another" });
    await loop.syncOnce("/r/Work", false, false);
    expect(shown()?.details).toBe("fatal: another");
  });

  it("say offline once, nothing when back without changes, and how a forced sync went", async () => {
    const { loop, shown, clear } = await modules();
    answers.network_up = () => false;
    await loop.syncOnce("/r/Work", false, true);
    expect(shown()).toMatchObject({ text: "Offline — will sync when you're back", error: false });
    clear();
    await loop.syncOnce("/r/Work", false, true);
    expect(shown()).toBeNull();
    expect(sent("sync_now")).toEqual([]);
    answers.network_up = () => true;
    await loop.syncOnce("/r/Work", false, true);
    expect(shown()).toBeNull();
    await loop.syncOnce("/r/Work", true, false);
    expect(shown()?.text).toBe("Nothing to sync");
    answers.sync_now = () => outcome({ pushed: true });
    await loop.syncOnce("/r/Work", true, false);
    expect(shown()?.text).toBe("Synced");
    // A forced sync always commits what was changed outside.
    expect(sent("sync_now").at(-1)).toEqual(["/r/Work", true]);
  });

  it.each([
    [{ rebasing: true, denied: true, failure: "CONFLICT (content): Merge conflict in README.md" }, "A rebase is under way that Velmo didn't start. Finish it in a terminal, and Velmo will sync again.", true],
    [{ denied: true, failure: "CONFLICT (content): Merge conflict in README.md" }, "Your remote didn't let Velmo in. Your tasks are saved here — check your access to it.", true],
    [{ failure: "CONFLICT (content): Merge conflict in .velmo/postponed.toml" }, "Couldn't sync: Postponed was changed here and on your other machine. Your tasks are saved here.", true],
    [{ unreachable: true, failure: "could not resolve host" }, "Can't reach your remote. Your tasks are saved here and will sync when it's back.", false],
  ])("%j reads its message", async (given, text, error) => {
    const { loop, shown, state } = await modules();
    await loop.syncOnce("/r/Work", false, false);
    expect(shown()).toBeNull();
    answers.sync_now = () => outcome(given);
    await loop.syncOnce("/r/Work", false, false);
    expect(shown()).toMatchObject({ text, error, details: given.failure });
    expect(state.useSyncLoop.getState().problem?.text).toBe(text);
  });

  it("withdraw the problem's notice once a sync succeeds, and syncDetails shows it open", async () => {
    const { loop, shown, clear, state, store, modes } = await modules();
    answers.sync_now = () => outcome({ failure: "CONFLICT (content): Merge conflict in Work/.velmo/page-3.toml" });
    await loop.syncOnce("/r/Work", false, false);
    const text = "Couldn't sync: a page in Work was changed here and on your other machine. Your tasks are saved here.";
    expect(shown()?.text).toBe(text);
    clear();
    const handlers = loop.syncHandlers(modes.createModeMemory());
    handlers.syncDetails!();
    expect(shown()).toMatchObject({ text, detailsOpen: true });
    // An undo notice arrives over it; the error waits behind.
    store.useStore.getState().notify("Deleted", { undoable: true });
    answers.sync_now = () => outcome();
    await loop.syncOnce("/r/Work", false, false);
    expect(state.useSyncLoop.getState().problem).toBeNull();
    expect(store.useStore.getState().errorsBehind).toEqual([]);
    clear();
    expect(shown()).toBeNull();
    handlers.syncDetails!();
    expect(shown()).toBeNull();
  });

  it("of a failed call show only when forced, and keep the failure text's memory", async () => {
    const { loop, shown, clear, state } = await modules();
    answers.sync_now = () => outcome({ failure: "fatal: x" });
    await loop.syncOnce("/r/Work", false, false);
    clear();
    answers.sync_now = () => {
      throw "the sync task failed";
    };
    await loop.syncOnce("/r/Work", false, false);
    expect(shown()).toBeNull();
    expect(state.useSyncLoop.getState().problem).toMatchObject({ details: "the sync task failed", error: true });
    await loop.syncOnce("/r/Work", true, false);
    expect(shown()?.details).toBe("the sync task failed");
    clear();
    answers.sync_now = () => outcome({ failure: "fatal: x" });
    await loop.syncOnce("/r/Work", false, false);
    expect(shown()).toBeNull();
  });
});

describe("syncs in flight", () => {
  it("keep a failed reload of the current folder quiet", async () => {
    const { syncs, session, shown } = await modules();
    // No load_folder answer here: every load fails.
    syncs.syncSent();
    await session.reloadQuietly();
    expect(shown()).toBeNull();
    syncs.syncAnswered();
    await session.reloadQuietly();
    expect(shown()?.text).toMatch(/^Could not open Work: /);
  });
});

describe("forceSync", () => {
  it("opens How to sync without syncing when the repository has no remote", async () => {
    const { loop, state, store, modes } = await modules();
    state.useSyncLoop.setState({ status: status({ hasRemote: false }) });
    answers.sync_status = () => status({ hasRemote: false });
    store.useStore.getState().setMode("postponed");
    const memory = modes.createModeMemory();
    loop.syncHandlers(memory).forceSync!();
    await vi.waitFor(() => expect(store.useStore.getState().mode).toBe("syncHelp"));
    expect(memory.under).toBe("postponed");
    expect(calls).toEqual([["sync_status", ["/r/Work"]]]);
    expect(loop.repositoryName()).toBe("/r");
  });

  it("reads the remote afresh: one added since the last status is synced with", async () => {
    const { loop, state, store, modes } = await modules();
    state.useSyncLoop.setState({ status: status({ hasRemote: false }) });
    loop.syncHandlers(modes.createModeMemory()).forceSync!();
    await vi.waitFor(() => expect(sent("sync_now")).toEqual([["/r/Work", true]]));
    expect(store.useStore.getState().mode).not.toBe("syncHelp");
  });

  it("names the target's repository without tabs, and this repo without a target", async () => {
    const { loop, session } = await modules();
    session.useSession.setState({ target: "/home/me/tasks/Inbox", tabs: [] });
    expect(loop.repositoryName()).toBe("/home/me/tasks");
    session.useSession.setState({ target: null });
    expect(loop.repositoryName()).toBe("this repo");
  });

  it("syncs at once before any status is known", async () => {
    const { loop, modes } = await modules();
    loop.syncHandlers(modes.createModeMemory()).forceSync!();
    await vi.waitFor(() => expect(sent("sync_now")).toEqual([["/r/Work", true]]));
  });
});

describe("the quiet rule", () => {
  it("commits outside changes only after 15 still seconds with no editor open", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2026-03-02T09:59:00Z"));
    const { loop, syncs } = await modules();
    loop.startSyncLoop();
    vi.setSystemTime(new Date("2026-03-02T10:00:00Z"));
    syncs.noteFolderChange();
    const trigger = async (time: string) => {
      vi.setSystemTime(new Date(`2026-03-02T${time}Z`));
      const before = sent("sync_now").length;
      committed();
      await vi.waitFor(() => expect(sent("sync_now").length).toBe(before + 1));
      return sent("sync_now").at(-1)![1];
    };
    expect(await trigger("10:00:10")).toBe(false);
    expect(await trigger("10:00:15.500")).toBe(true);
    (await import("../editorSessions")).useEditorSessions.setState({ count: 1 });
    expect(await trigger("10:01:00")).toBe(false);
    (await import("../editorSessions")).useEditorSessions.setState({ count: 0 });
    expect(await trigger("10:01:00")).toBe(true);
    // Each trigger asks for the status before it syncs.
    expect(calls.map(([name]) => name).slice(0, 3)).toEqual(["sync_status", "sync_status", "network_up"]);
  });
});

describe("the sync status", () => {
  it("asks once more for all the asks made while a question is in flight, and keeps the last answer", async () => {
    const { loop, state } = await modules();
    const pending: ((answer: SyncStatusView) => void)[] = [];
    answers.sync_status = () => new Promise<SyncStatusView>((done) => pending.push(done));
    const first = loop.refreshStatus("/r/Work");
    const burst = [loop.refreshStatus("/r/Work"), loop.refreshStatus("/r/Work"), loop.refreshStatus("/r/Work")];
    const elsewhere = loop.refreshStatus("/r/Home");
    expect(sent("sync_status")).toEqual([["/r/Work"], ["/r/Home"]]);
    pending[0](status());
    await first;
    await vi.waitFor(() => expect(sent("sync_status")).toHaveLength(3));
    pending[1](status());
    pending[2](status({ dirty: true }));
    await Promise.all([...burst, elsewhere]);
    expect(sent("sync_status")).toEqual([["/r/Work"], ["/r/Home"], ["/r/Work"]]);
    expect(state.useSyncLoop.getState().status).toEqual(status({ dirty: true }));
    // With nothing in flight, an ask goes out at once.
    answers.sync_status = () => status();
    await loop.refreshStatus("/r/Work");
    expect(sent("sync_status")).toHaveLength(4);
  });
});

describe("the sync label", () => {
  it("shows synced for five seconds after another label, never at start", async () => {
    vi.useFakeTimers();
    const { state } = await modules();
    const { editorSessionCount, useEditorSessions } = await import("../editorSessions");
    const label = () => state.shownLabel(state.useSyncLoop.getState(), editorSessionCount());
    state.useSyncLoop.setState({ status: status() });
    expect(label()).toBeNull();
    state.useSyncLoop.setState({ status: status({ ahead: 1 }) });
    expect(label()).toBe("waiting to sync");
    state.useSyncLoop.setState({ status: status() });
    expect(label()).toBe("synced");
    vi.advanceTimersByTime(4999);
    state.useSyncLoop.setState({ status: status() });
    expect(label()).toBe("synced");
    vi.advanceTimersByTime(1);
    expect(label()).toBeNull();
    useEditorSessions.setState({ count: 1 });
    state.useSyncLoop.setState({ status: status({ dirty: true }) });
    expect(label()).toBe("waiting for your editor");
  });
});
