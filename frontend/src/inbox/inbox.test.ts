import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DueView, InboxItemView, PageView, ProblemView } from "../client";
import { backEnd } from "../testing/backEnd";


// The start sequence does not run here: the tabs count as settled.
vi.mock("../folders/session", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../folders/session")>()),
  tabsRestored: () => true,
}));

// The back end behind the page's channel: answers by command from `answers`
// (a function of the arguments, or a value), records every call, and
// refuses commands it does not know.
let answers: Record<string, unknown> = {};
const sent = backEnd((call) => {
  if (!(call.cmd in answers)) return { ok: false, error: `no ${call.cmd} here` };
  const answer = answers[call.cmd];
  try {
    const value = typeof answer === "function" ? (answer as (args: Record<string, unknown>) => unknown)(call.args) : answer;
    return { ok: true, value: value ?? null };
  } catch (error) {
    return { ok: false, error: String(error) };
  }
});

const { useStore } = await import("../store");
const { useSession } = await import("../folders/session");
const { useMoves } = await import("../moves/actions");
const { useFileOnto } = await import("./fileOnto");
const { chooseFileOntoPage } = await import("./filing");
const { inboxHandlers } = await import("./actions");
const { createModeMemory } = await import("../modes");
const { viewOf } = await import("../screen");
// M in the Inbox files the selected row (and the marked ones of its section).
const fileFromInbox = async () => {
  inboxHandlers({}, createModeMemory()).enterMove!();
  for (let i = 0; i < 5; i++) await new Promise((done) => setTimeout(done, 0));
};
const inbox = await import("./inbox");
const { inboxEntry, openInbox, pollInbox, postponeCaptures, refreshInbox, sectionsOf, selectSlot, openFromNotification, toggleCaptureStars, useInbox } = inbox;

const capture = (id: string): InboxItemView => ({ id, title: `capture ${id}`, body: "" });
const due = (folder: string, id: string): DueView => ({ folder, id, title: `due ${id}`, bumped: false, star: false, body: "" });
const page = (id: string, occupied: number): PageView => ({
  id,
  name: null,
  cells: Array.from({ length: 16 }, (_, i) => ({ cell: "A1", id: i < occupied ? `T${i}` : null, title: null, star: false, body: "" })),
});

const calls = (cmd: string) => sent.filter((call) => call.cmd === cmd).map((call) => call.args);
const notice = () => useStore.getState().notice?.text;
const rowIds = () => inboxEntry()?.section.slots.map((row) => row?.id ?? null);

function lists(captures: InboxItemView[], dueRows: DueView[], problems: ProblemView[] = []): void {
  answers.load_captures = { captures, problems };
  answers.load_due = dueRows;
}

beforeEach(() => {
  sent.length = 0;
  const work = { pages: [page("page-1", 16), page("page-2", 3)], problems: [], waiting: [], frozen: [] };
  answers = { list_folders: ["home", "work"], load_folder: work };
  // The current folder is loaded: the poll waits for that.
  useSession.setState({ target: "/repo/work", tabs: ["work", "home"], active: 0, views: { "/repo/work": work } });
  useStore.setState({ mode: "normal", notice: null, errorsBehind: [], marks: new Set() });
  useInbox.setState({ data: null, read: null, stars: new Set(), postponements: new Map() });
  useFileOnto.setState({ panel: null });
  useMoves.setState({ picker: null });
});

afterEach(() => vi.useRealTimers());

describe("opening the Inbox", () => {
  it("opens at the folder's section when it has due tasks, else at Captured", async () => {
    lists([capture("C1")], [due("work", "W1"), due("home", "H1"), due("home", "H2")]);
    await openInbox("home", "H2");
    expect(useStore.getState().mode).toBe("inbox");
    expect(sectionsOf().map((s) => `${s.name}:${s.rows.length}`)).toEqual(["Captured:1", "work (inbox):1", "home (inbox):2"]);
    expect(inboxEntry()?.row?.id).toBe("H2");
    await openInbox("yard");
    expect(inboxEntry()?.section.name).toBe("Captured");
    expect(useInbox.getState()).toMatchObject({ count: 4, dueByFolder: { work: 1, home: 2 } });
  });

  it("opens at once from the lists the last poll read, then reads them again", async () => {
    inbox.takeLists([capture("C1")], []); // as a poll takes them in
    lists([capture("C1"), capture("C2")], []);
    const before = sent.length;
    void openInbox(null);
    expect(useStore.getState().mode).toBe("inbox");
    expect(rowIds()).toEqual(["C1"]);
    await vi.waitFor(() => expect(rowIds()).toEqual(["C1", "C2"]));
    expect(sent.slice(before).map((call) => call.cmd).sort()).toEqual(["load_captures", "load_due"]);
  });

  it("is left as it was by a reading that finds the same lists, and takes in one that does not", async () => {
    lists([capture("C1")], [due("work", "W1")]);
    await openInbox(null);
    const opened = useInbox.getState().data;
    inbox.takeLists([capture("C1")], [due("work", "W1")]);
    expect(useInbox.getState().data).toBe(opened);
    const changed: [InboxItemView[], DueView[]][] = [
      [[{ ...capture("C1"), title: "renamed" }], [due("work", "W1")]],
      [[capture("C1")], [{ ...due("work", "W1"), bumped: true }]],
      [[capture("C1"), capture("C2")], [due("work", "W1")]],
      [[capture("C1")], []],
    ];
    for (const [captures, dueRows] of changed) {
      const before = useInbox.getState().data;
      inbox.takeLists(captures, dueRows);
      expect(useInbox.getState().data).not.toBe(before);
      expect(useInbox.getState().read).toEqual({ captures, due: dueRows });
    }
  });

  it("says why it could not read the lists again after opening from the ones the last poll read", async () => {
    inbox.takeLists([capture("C1")], []); // as a poll takes them in
    answers.load_captures = { captures: [], problems: [] };
    delete answers.load_due;
    void openInbox(null);
    expect(rowIds()).toEqual(["C1"]);
    await vi.waitFor(() => expect(notice()).toBe("Could not read the inbox: no load_due here"));
    expect(useStore.getState().mode).toBe("inbox");
    expect(rowIds()).toEqual(["C1"]);
  });

  it("says why it could not read the Inbox and leaves the mode", async () => {
    answers.load_captures = { captures: [], problems: [] };
    await openInbox(null);
    expect(useStore.getState().mode).toBe("normal");
    expect(notice()).toBe("Could not read the inbox: no load_due here");
  });
});

describe("refreshing an open Inbox", () => {
  it("keeps the rows in their places: a filed row leaves a hole, new rows come after the last one left", async () => {
    lists([capture("A"), capture("B"), capture("C")], [due("home", "H1")]);
    await openInbox(null);
    selectSlot(1);
    lists([capture("A"), capture("C"), capture("D")], []);
    await refreshInbox();
    expect(rowIds()).toEqual(["A", null, "C", "D"]);
    expect(inboxEntry()?.row?.id).toBe("C");
    // A section emptied stays in the rail with no rows until the next opening.
    expect(sectionsOf().map((s) => `${s.label}:${s.rows.length}`)).toEqual(["Captured:3", "home:0"]);
    await openInbox(null);
    expect(sectionsOf().map((s) => s.label)).toEqual(["Captured"]);
  });
});

describe("the poll", () => {
  const notified = () => calls("plugin:notification|notify").map((args) => (args.options as { body: string }).body);
  const badges = () => calls("plugin:window|set_badge_count").map((args) => args.value);

  it("is silent the first time, notifies each arrival once after, and again for one that came back", async () => {
    vi.useFakeTimers({ toFake: ["performance"] });
    answers["plugin:notification|notify"] = null;
    answers["plugin:window|set_badge_count"] = null;
    lists([capture("C1")], [due("home", "H1")]);
    await pollInbox();
    expect(notified()).toEqual([]);
    lists([capture("C1"), capture("C2")], [due("home", "H1")]);
    await pollInbox();
    // Less than a second after the last poll: dropped.
    expect(notified()).toEqual([]);
    vi.advanceTimersByTime(1000);
    await pollInbox();
    expect(notified()).toEqual(["capture C2"]);
    lists([capture("C2")], []);
    vi.advanceTimersByTime(1000);
    await pollInbox();
    lists([capture("C1"), capture("C2")], []);
    vi.advanceTimersByTime(1000);
    await pollInbox();
    expect(notified()).toEqual(["capture C2", "capture C1"]);
    lists([], []);
    vi.advanceTimersByTime(1000);
    await pollInbox();
    expect(badges()).toEqual([2, 3, 1, 2, null]);
    expect(useInbox.getState().count).toBe(0);
  });

  it("takes lists answered unchanged in as they stand, with no badge or notification again", async () => {
    vi.useFakeTimers({ toFake: ["performance"] });
    answers["plugin:notification|notify"] = null;
    answers["plugin:window|set_badge_count"] = null;
    lists([capture("K1")], [due("home", "K2")]);
    vi.advanceTimersByTime(5000);
    await pollInbox();
    const { read } = useInbox.getState();
    const before = sent.length;
    const since = (cmd: string) => sent.slice(before).filter((call) => call.cmd === cmd);
    vi.advanceTimersByTime(1000);
    await pollInbox();
    expect(since("load_due").map((call) => call.known)).toEqual([JSON.stringify([due("home", "K2")])]);
    expect(useInbox.getState().read).toBe(read);
    expect(since("plugin:window|set_badge_count")).toEqual([]);
    lists([capture("K1"), capture("K3")], [due("home", "K2")]);
    vi.advanceTimersByTime(1000);
    await pollInbox();
    expect(since("plugin:notification|notify").map((call) => (call.args.options as { body: string }).body)).toEqual(["capture K3"]);
    expect(since("plugin:window|set_badge_count").map((call) => call.args.value)).toEqual([3]);
    expect(useInbox.getState().read?.due).toBe(read?.due);
  });

  it("raises one notification per section for a burst of arrivals", async () => {
    vi.useFakeTimers({ toFake: ["performance"] });
    answers["plugin:notification|notify"] = null;
    answers["plugin:window|set_badge_count"] = null;
    lists([], []);
    // Past the last poll of the tests before.
    vi.advanceTimersByTime(60_000);
    await pollInbox();
    const before = sent.length;
    const bumped = (id: string): DueView => ({ ...due("home", id), bumped: true });
    lists([capture("B1"), capture("B2")], [bumped("B3"), bumped("B4"), bumped("B5"), due("work", "B6")]);
    vi.advanceTimersByTime(1000);
    await pollInbox();
    expect(sent.slice(before).filter((call) => call.cmd === "plugin:notification|notify").map((call) => call.args.options)).toEqual([
      { title: "home (inbox)", body: "3 tasks — pushed off a full page", extra: { kind: "inbox", folder: "home" } },
      { title: "work (inbox)", body: "due B6", extra: { kind: "inbox", folder: "work" } },
      { title: "Captured", body: "2 captures", extra: { kind: "captured" } },
    ]);
  });

  it("opens the tapped section, but not while a task is being written", async () => {
    for (const cmd of ["plugin:window|unminimize", "plugin:window|show", "plugin:window|set_focus"]) answers[cmd] = null;
    lists([], [due("home", "H1")]);
    useStore.setState({ mode: "create" });
    await openFromNotification("tap", { kind: "inbox", folder: "home" });
    expect(sent.map((call) => call.cmd)).toEqual(["plugin:window|unminimize", "plugin:window|show", "plugin:window|set_focus"]);
    expect(useStore.getState().mode).toBe("create");
    useStore.setState({ mode: "normal" });
    await openFromNotification("tap", { kind: "inbox", folder: "home" });
    expect(inboxEntry()?.section.name).toBe("home (inbox)");
  });
});

describe("filing", () => {
  it("files captures onto a page one by one, each keeping the ones before it, with their local stars", async () => {
    lists([capture("C1"), capture("C2")], []);
    answers.file_untriaged = (args: Record<string, unknown>) => ({ cell: "A1", bumped: args.id === "C2" ? "Old task" : null });
    await openInbox(null);
    toggleCaptureStars(["C2"]);
    useStore.getState().markAll(["C1", "C2"]);
    await fileFromInbox();
    const picker = useMoves.getState().picker!;
    expect(picker).toMatchObject({ title: "File into folder", kind: "triage", folders: ["home", "work"] });
    lists([], []);
    picker.pick("work");
    await vi.waitFor(() => expect(useFileOnto.getState().panel).not.toBeNull());
    await chooseFileOntoPage("enter");
    expect(calls("file_untriaged")).toEqual([
      { path: "/repo/work", folder: "work", id: "C1", page: 2, star: false, keep: [] },
      { path: "/repo/work", folder: "work", id: "C2", page: 2, star: true, keep: ["C1"] },
    ]);
    expect(notice()).toBe('Filed 2 tasks onto page 2 of work — "Old task" bumped to work (inbox)');
    expect(useStore.getState().marks.size).toBe(0);
    expect(useInbox.getState().stars.size).toBe(0);
  });

  it("files postponed captures into the Postponed list first, then the rest onto the page", async () => {
    lists([capture("C1"), capture("C2"), capture("C3")], []);
    answers.file_postponed = null;
    answers.file_untriaged = (args: Record<string, unknown>) => {
      if (args.id === "C3") throw "no such page: 1";
      return { cell: "A1", bumped: null };
    };
    await openInbox(null);
    postponeCaptures(["C2"], { key: "3w", forPhrase: "for 3 weeks", inPhrase: () => "in 3 weeks" });
    expect(sectionsOf()[0].rows.map((row) => row.note)).toEqual([null, "comes back in 3 weeks", null]);
    useStore.getState().markAll(["C1", "C2", "C3"]);
    await fileFromInbox();
    useMoves.getState().picker!.pick("home");
    await vi.waitFor(() => expect(useFileOnto.getState().panel).not.toBeNull());
    expect(calls("file_postponed")).toEqual([{ path: "/repo/work", folder: "home", id: "C2", key: "3w", star: false }]);
    expect(useFileOnto.getState().panel?.tasks.map((t) => t.id)).toEqual(["C1", "C3"]);
    await chooseFileOntoPage(1);
    expect(notice()).toBe("Filed 1 of 2 onto page 1 of home, and 1 into its Postponed — no such page: 1");
  });

  it("tells of a postponed capture filed alone", async () => {
    lists([capture("C1")], []);
    answers.file_postponed = null;
    await openInbox(null);
    postponeCaptures(["C1"], { key: "3w", forPhrase: "for 3 weeks", inPhrase: () => "in 3 weeks" });
    await fileFromInbox();
    useMoves.getState().picker!.pick("home");
    await vi.waitFor(() => expect(notice()).toBe('Filed "capture C1" into home, postponed for 3 weeks'));
    expect(useFileOnto.getState().panel).toBeNull();
  });

  it("moves a due task onto a page of its folder, and moves nothing onto a full one", async () => {
    lists([], [due("work", "W1")]);
    answers.move_to_page = null;
    await openInbox("work");
    await fileFromInbox();
    expect(useFileOnto.getState().panel).toMatchObject({ folder: "work", captures: false });
    await chooseFileOntoPage(2);
    expect(calls("move_to_page")).toEqual([{ path: "/repo/work", id: "W1", page: "page-2" }]);
    expect(notice()).toBe("Page 2 of work is full");
  });

  it("says so when the section is empty or the panel's task is gone", async () => {
    lists([], []);
    await openInbox(null);
    await fileFromInbox();
    expect(notice()).toBe("Nothing to file — Captured is empty");
    await chooseFileOntoPage(1);
    expect(notice()).toBe("Lost track of what was being filed");
  });
});

describe("what the reading views see", () => {
  it("the sections with their paths, the current entry while shown, and opening at a result", async () => {
    const { sources } = await import("../reading/sources");
    lists([capture("C1"), capture("C2")], [due("home", "H1")]);
    expect(sources.inbox.current()).toBeNull();
    await openInbox("home", "H1");
    expect(sources.inbox.sections().map((s) => [s.folder, s.path, s.rows.map((r) => r.id).join()])).toEqual([
      [null, "/repo", "C1,C2"],
      ["home", "/repo/home", "H1"],
    ]);
    expect(sources.inbox.current()).toMatchObject({ section: { folder: "home" }, selected: 0 });
    expect(viewOf("inbox")!.answer().selected).toMatchObject({ id: "H1", folder: "/repo/home", kind: "due" });
    expect([sources.inbox.has("C2"), sources.inbox.has("H1"), sources.inbox.has("X")]).toEqual([true, true, false]);
    sources.inbox.open("Captured", "C2");
    await vi.waitFor(() => expect(inboxEntry()?.row?.id).toBe("C2"));
    useStore.getState().setMode("normal");
    expect(sources.inbox.current()).toBeNull();
  });
});

describe("what the Inbox says of its captures", () => {
  const ignored = (rule: string): ProblemView => ({ id: null, page: null, reason: `git ignores captures here (C1.md by the rule ${rule}), so new captures are not committed` });

  it("says a problem once while it shows, one read while it is away when it opens, and again after a reading without it", async () => {
    vi.useFakeTimers({ toFake: ["performance"] });
    answers["plugin:notification|notify"] = null;
    answers["plugin:window|set_badge_count"] = null;
    const poll = async () => {
      vi.advanceTimersByTime(60_000);
      await pollInbox();
    };
    const said = (reason: string) => `In the Inbox: ${reason}`;
    lists([capture("C1")], [], [ignored(".gitignore:1:/*.md")]);
    await openInbox(null);
    expect(notice()).toBe(said(ignored(".gitignore:1:/*.md").reason));
    useStore.setState({ notice: null });
    await poll();
    await openInbox(null);
    expect(notice()).toBeUndefined();
    // A rule told while the Inbox is away is said when it opens.
    useStore.getState().setMode("normal");
    lists([capture("C1")], [], [ignored(".gitignore:2:C*")]);
    await poll();
    expect(notice()).toBeUndefined();
    await openInbox(null);
    expect(notice()).toBe(said(ignored(".gitignore:2:C*").reason));
    useStore.setState({ notice: null });
    // Gone while it shows, and back.
    lists([capture("C1")], []);
    await poll();
    lists([capture("C1")], [], [ignored(".gitignore:2:C*"), { id: null, page: null, reason: "other" }]);
    await poll();
    expect(notice()).toBe("2 problems in the Inbox");
  });
});
