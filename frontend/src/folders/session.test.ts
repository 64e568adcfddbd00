import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FolderView, PageView, SessionStateView } from "../client";

// The back end as the session sees it: answers by command, and a log of calls.
let calls: [string, unknown][] = [];
let answers: Record<string, (arg: unknown) => unknown> = {};
// The page's listener of the watcher's "folder-changed", once it listens.
let folderChanged: (() => void) | null = null;
const command =
  (name: string) =>
  async (arg?: unknown): Promise<unknown> => {
    calls.push([name, arg]);
    const answer = answers[name];
    if (!answer) throw `Command ${name} not found`;
    return answer(arg);
  };

vi.mock("../client", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../client")>()),
  openTarget: command("open_target"),
  getState: command("get_state"),
  listVelmoFolders: command("list_velmo_folders"),
  discardHeldFolders: command("discard_held_folders"),
  rescueStrays: command("rescue_strays"),
  openFolder: command("open_folder"),
  loadFolder: command("load_folder"),
  folderFingerprint: command("folder_fingerprint"),
  watchFolder: command("watch_folder"),
  setState: command("set_state"),
  addPage: command("add_page"),
  syncNow: command("sync_now"),
  onFolderChanged: async (callback: () => void) => {
    folderChanged = callback;
    return () => {};
  },
}));

const emptyPage = (n: number): PageView => ({ id: `page-${n}`, name: null, cells: [] });
const folder = (pages: number): FolderView => ({ pages: Array.from({ length: pages }, (_, i) => emptyPage(i + 1)), problems: [], waiting: [], frozen: [] });

const saved = (tabs: string[] | null, activeTab = 0): SessionStateView => ({ lastFolder: null, lastPage: 0, tabs, activeTab, lastSpan: null });

async function start(state: SessionStateView | "fails", known: string[], more: typeof answers = {}) {
  folderChanged = null;
  answers = {
    open_target: () => "/r/Work",
    list_velmo_folders: () => known,
    get_state: () => {
      if (state === "fails") throw "unreadable";
      return state;
    },
    discard_held_folders: () => 0,
    rescue_strays: () => [],
    open_folder: () => null,
    load_folder: () => folder(1),
    folder_fingerprint: () => "f",
    watch_folder: () => null,
    set_state: () => null,
    ...more,
  };
  vi.resetModules();
  const session = await import("./session");
  // The app loads the remembered span's keeper before the session starts.
  await import("../postpone/span");
  await session.startSession();
  await vi.waitFor(() => expect(calls.some(([name]) => name === "load_folder") || session.session().tabs.length === 0).toBe(true));
  return session;
}

// The polls would keep running between tests; their timers stay unrun.
beforeEach(() => {
  calls = [];
  vi.useFakeTimers({ toFake: ["setInterval"] });
});
afterEach(() => vi.useRealTimers());

const sent = (name: string) => calls.filter(([n]) => n === name).map(([, arg]) => arg);

describe("switching tabs", () => {
  it("shows a folder loaded in the background from the cache, loading it again only when it changed", async () => {
    const s = await start(saved(["Work", "Home"], 0), ["Work", "Home"]);
    await vi.waitFor(() => expect(s.session().views["/r/Home"]).toBeDefined());
    const loads = () => sent("load_folder").filter((path) => path === "/r/Home").length;
    s.selectTab(1);
    await vi.waitFor(() => expect(sent("folder_fingerprint").filter((path) => path === "/r/Home").length).toBe(2));
    await new Promise((done) => setTimeout(done, 0));
    expect(loads()).toBe(1);
    s.selectTab(0);
    answers.folder_fingerprint = () => "changed";
    s.selectTab(1);
    await vi.waitFor(() => expect(loads()).toBe(2));
  });
});

describe("the other tabs", () => {
  it("loads a folder again every 30 s only when its fingerprint changed since its last load", async () => {
    const prints: Record<string, string> = { "/r/Work": "w", "/r/Home": "h" };
    const s = await start(saved(["Work", "Home"], 0), ["Work", "Home"], { folder_fingerprint: (path) => prints[path as string] });
    await vi.waitFor(() => expect(s.session().views["/r/Home"]).toBeDefined());
    const asked = () => sent("folder_fingerprint").filter((path) => path === "/r/Home").length;
    const loads = () => sent("load_folder").filter((path) => path === "/r/Home").length;
    const round = async (rounds: number) => {
      vi.advanceTimersByTime(30_000);
      await vi.waitFor(() => expect(asked()).toBe(rounds + 1));
      await new Promise((done) => setTimeout(done, 0));
    };
    await round(1);
    expect(loads()).toBe(1);
    prints["/r/Home"] = "h2";
    await round(2);
    expect(loads()).toBe(2);
    await round(3);
    expect(loads()).toBe(2);
  });
});

describe("a tab whose folder has no view yet", () => {
  it.each([
    ["lands where the folder was left when no key was pressed meanwhile", false, { pageIndex: 1, cell: "A1" }],
    ["leaves the page and cell of a key pressed before its view arrived", true, { pageIndex: 0, cell: "C3" }],
  ])("%s", async (_, pressed, expected) => {
    let answer: (view: FolderView) => void = () => {};
    const home = new Promise<FolderView>((done) => (answer = done));
    const s = await start(saved(["Work", "Home"], 0), ["Work", "Home"], {
      load_folder: (path) => (path === "/r/Home" ? home : folder(1)),
    });
    const { useStore } = await import("../store");
    const { countHandledKey } = await import("../keys/bind");
    s.putLanding("Home", { index: 1 });
    s.selectTab(1);
    await vi.waitFor(() => expect(sent("load_folder")).toContain("/r/Home"));
    if (pressed) {
      countHandledKey();
      useStore.getState().setCell("C3");
    }
    answer(folder(2));
    await vi.waitFor(() => expect(useStore.getState().pageCount).toBe(2));
    expect({ pageIndex: useStore.getState().pageIndex, cell: useStore.getState().cell }).toEqual(expected);
  });
});

describe("the start of a session", () => {
  it("drops saved tab names that are no folder names, never opening them", async () => {
    const s = await start(saved(["Work", "../etc", "Work", ".git", "/x", "Home"], 4), ["Work", "Home"]);
    expect(s.session().tabs).toEqual(["Work", "Home"]);
    expect(s.session().active).toBe(1);
    expect(sent("load_folder")).toEqual(["/r/Home"]);
    expect(sent("open_folder")).toEqual([]);
  });

  it("keeps an empty saved list empty and opens nothing", async () => {
    const s = await start(saved([]), ["Work"]);
    expect(s.session().tabs).toEqual([]);
    expect(sent("open_folder")).toEqual([]);
    expect(sent("load_folder")).toEqual([]);
  });

  it("opens the target alone when the saved state cannot be read", async () => {
    const s = await start("fails", ["Work"]);
    expect(s.session().tabs).toEqual(["Work"]);
    expect(sent("open_folder")).toEqual(["/r/Work"]);
  });

  it("closes saved tabs of folders that are gone and says so", async () => {
    const s = await start(saved(["Work", "Play", "Home"], 0), ["Work"]);
    const { useStore } = await import("../store");
    expect(s.session().tabs).toEqual(["Work"]);
    expect(useStore.getState().notice?.text).toBe("2 folders are gone: Play, Home");
    expect(s.session().attention.map((entry) => entry.key)).toEqual(["missing:Play", "missing:Home"]);
  });
});

describe("adding a page", () => {
  it("lands on the page just added", async () => {
    await start(saved(["Work"]), ["Work"]);
    const { useStore } = await import("../store");
    const { moveHandlers } = await import("../moves/actions");
    const { createModeMemory } = await import("../modes");
    await vi.waitFor(() => expect(useStore.getState().pageCount).toBe(1));
    answers.add_page = () => 3;
    answers.sync_now = () => ({ pulled: false, pushed: false, failure: null, offline: false, unreachable: false, denied: false, rescued: [], recovered: false, rebasing: false });
    answers.load_folder = () => folder(3);
    moveHandlers(createModeMemory()).addPage!();
    await vi.waitFor(() => expect(useStore.getState().pageIndex).toBe(2));
    expect(useStore.getState().notice?.text).toBe("Added page 3");
    expect(sent("sync_now")).toHaveLength(1);
  });
});

describe("a folder renamed outside", () => {
  // The rename: the folder loads no more, and the repository lists the new name.
  const renamed = () => {
    answers.load_folder = () => {
      throw "Work folder is missing";
    };
    answers.folder_fingerprint = answers.load_folder;
    answers.list_velmo_folders = () => ["Jobs"];
  };
  const closed = async (s: typeof import("./session")) => {
    const { useStore } = await import("../store");
    await vi.waitFor(() => expect(s.session().tabs).toEqual([]));
    expect(useStore.getState().notice?.text).toMatch(/^Work folder is gone\. Jobs folder is new: open it with /);
    expect(s.session().attention.map((entry) => entry.key)).toEqual(["missing:Work"]);
  };

  it.each([
    {
      when: "the watch reports it the moment it starts",
      watch: () => {
        renamed();
        folderChanged?.();
        return null;
      },
    },
    {
      when: "it happens before the watch could start",
      watch: () => {
        renamed();
        throw "Work folder is missing";
      },
    },
  ])("closes its tab and names the new folder when $when", async ({ watch }) => {
    await closed(await start(saved(["Work"]), ["Work"], { watch_folder: watch }));
  });

  it("closes its tab once the sync that was in flight is answered", async () => {
    const s = await start(saved(["Work"]), ["Work"]);
    await vi.waitFor(() => expect(folderChanged).not.toBeNull());
    const sync = await import("../syncs");
    sync.syncSent();
    renamed();
    folderChanged!();
    await vi.waitFor(() => expect(sent("load_folder")).toHaveLength(2));
    // The failed load is handled within the same turn.
    await new Promise((done) => setTimeout(done));
    expect(s.session().tabs).toEqual(["Work"]);
    sync.syncAnswered();
    await closed(s);
  });
});

describe("the remembered span", () => {
  it("starts from the saved view state and is saved with it when it changes", async () => {
    await start({ ...saved(["Work"]), lastSpan: "3w" }, ["Work"]);
    const { useRemembered } = await import("../postpone/span");
    expect(useRemembered.getState().span).toEqual({ kind: "span", unit: "w", count: 3 });
    useRemembered.setState({ span: { kind: "span", unit: "d", count: 2 } });
    await vi.waitFor(() => expect(sent("set_state").at(-1)).toMatchObject({ span: "2d" }));
  });
});

describe("reloads answered out of order", () => {
  // Loads whose answers the test releases one by one, in any order.
  const heldLoads = () => {
    const held: ((view: FolderView) => void)[] = [];
    answers.load_folder = () => new Promise<FolderView>((answer) => held.push(answer));
    return held;
  };

  it("applies only the newest reload's view, and the older caller gets it too", async () => {
    const s = await start(saved(["Work"]), ["Work"]);
    const { useStore } = await import("../store");
    await vi.waitFor(() => expect(useStore.getState().pageCount).toBe(1));
    const held = heldLoads();
    const older = s.reloadCurrent();
    const newer = s.reloadCurrent();
    await vi.waitFor(() => expect(held).toHaveLength(2));
    held[1](folder(3));
    expect(await newer).toEqual(folder(3));
    held[0](folder(2));
    expect(await older).toEqual(folder(3));
    expect(s.session().views["/r/Work"]).toEqual(folder(3));
    expect(useStore.getState().pageCount).toBe(3);
  });

  it("keeps a tab's reloaded view when its background load, asked before, answers later", async () => {
    const held: ((view: FolderView) => void)[] = [];
    const s = await start(saved(["Work", "Home"], 0), ["Work", "Home"], {
      load_folder: (path) => (path === "/r/Home" ? new Promise<FolderView>((answer) => held.push(answer)) : folder(1)),
    });
    await vi.waitFor(() => expect(held).toHaveLength(1));
    s.selectTab(1);
    await vi.waitFor(() => expect(held).toHaveLength(2));
    held[1](folder(3));
    await vi.waitFor(() => expect(s.session().views["/r/Home"]).toEqual(folder(3)));
    s.selectTab(0);
    held[0](folder(2));
    await new Promise((done) => setTimeout(done));
    expect(s.session().views["/r/Home"]).toEqual(folder(3));
  });

  it("answers an older reload that failed as the newest, which loaded", async () => {
    const s = await start(saved(["Work"]), ["Work"]);
    await vi.waitFor(() => expect(s.session().views["/r/Work"]).toBeDefined());
    const held = heldLoads();
    const older = s.reloadCurrent();
    await vi.waitFor(() => expect(held).toHaveLength(1));
    answers.load_folder = () => Promise.reject("Work folder is missing");
    const failed = s.reloadCurrent();
    await expect(failed).rejects.toBe("Work folder is missing");
    held[0](folder(2));
    await expect(older).rejects.toBe("Work folder is missing");
    expect(s.session().views["/r/Work"]).toEqual(folder(1));
  });
});

describe("changes reported while a folder shows", () => {
  // The folder's fingerprint as the back end answers it, and the loads of it.
  let print = "f";
  const loads = () => sent("load_folder").length;
  const settled = () => new Promise((done) => setTimeout(done));
  const poll = async () => {
    vi.advanceTimersByTime(1000);
    await settled();
  };
  const started = async () => {
    print = "f";
    const s = await start(saved(["Work"]), ["Work"], { folder_fingerprint: () => print });
    await vi.waitFor(() => expect(folderChanged).not.toBeNull());
    await settled();
    // The poll's first answer is what later ones compare with.
    await poll();
    return s;
  };

  it("loads once after a command of ours: neither the watcher's report of its writes nor the poll loads again", async () => {
    const s = await started();
    const before = loads();
    print = "g";
    await s.reloadQuietly();
    folderChanged!();
    await settled();
    await poll();
    expect(loads()).toBe(before + 1);
  });

  it("loads once for a change made outside, which the poll then finds already shown", async () => {
    await started();
    const before = loads();
    print = "h";
    folderChanged!();
    await vi.waitFor(() => expect(loads()).toBe(before + 1));
    await poll();
    expect(loads()).toBe(before + 1);
  });

  it("loads for every report of changes the fingerprint does not show, as of files copied with their old times", async () => {
    await started();
    const before = loads();
    for (const more of [1, 2]) {
      folderChanged!();
      await vi.waitFor(() => expect(loads()).toBe(before + more));
    }
  });
});
