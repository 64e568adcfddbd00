// The editors' flows against a back end that answers from a table. The
// flows in the real window cover the paths a real back end can take; these
// cover its failures, which a test machine cannot provoke on disk.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FolderView } from "../client";
import { GRID_ORDER } from "../grid";
import { useSession } from "../folders/session";
import { createModeMemory } from "../modes";
import { useStore } from "../store";

const fake = vi.hoisted(() => {
  const state = {
    calls: [] as [string, unknown[]][],
    answers: {} as Record<string, (...args: unknown[]) => unknown>,
    command:
      (name: string) =>
      async (...args: unknown[]): Promise<unknown> => {
        state.calls.push([name, args]);
        const answer = state.answers[name];
        if (!answer) throw `Command ${name} not found`;
        return answer(...args);
      },
  };
  return state;
});

vi.mock("../client", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../client")>()),
  createIssue: fake.command("create_issue"),
  createIssueText: fake.command("create_issue_text"),
  listFolders: fake.command("list_folders"),
  loadFolder: fake.command("load_folder"),
  folderFingerprint: fake.command("folder_fingerprint"),
  readIssue: fake.command("read_issue"),
  rewriteIssue: fake.command("rewrite_issue"),
  sendToPage: fake.command("send_to_page"),
}));

// The grid answers what is on screen.
await import("../board/actions");
const { useMoves } = await import("../moves/actions");
const { cancel, editorHandlers, pickFolder, restoreHeldDraft, setDraft, submit, submitDialog, useEditors } = await import("./actions");

const view = (tasks: Record<string, string> = {}): FolderView => ({
  pages: [{ id: "page-1", name: null, cells: GRID_ORDER.map((cell) => ({ cell, id: tasks[cell] ?? null, title: tasks[cell] ?? null, star: false, body: "" })) }],
  problems: [],
  waiting: [],
  frozen: [],
});

const handlers = editorHandlers(createModeMemory());
const editors = useEditors.getState;
const store = useStore.getState;
const settle = () => new Promise((done) => setTimeout(done, 0));
const shown = () => store().notice?.text;

beforeEach(() => {
  fake.calls = [];
  fake.answers = { load_folder: () => view(), folder_fingerprint: () => "f" };
  useSession.setState({ target: "/r/Work", tabs: ["Work"], active: 0, views: { "/r/Work": view({ A1: "OLD" }) } });
  useEditors.setState({ editing: false, draft: "", sheetOpen: false, leaving: null, rewriting: null, held: null, dialog: null });
  useStore.setState({ mode: "normal", pageIndex: 0, pageCount: 1, cell: "B2", notice: null, errorsBehind: [] });
});

afterEach(() => store().clearNotice());

describe("submitting", () => {
  it.each([
    ["a blank cell editor", "   ", false],
    ["a sheet whose first line is blank", "  \nlater lines", true],
  ])("%s sends nothing and keeps the editor", (_, draft, sheet) => {
    handlers.newIssue!();
    setDraft(draft);
    if (sheet) useEditors.setState({ sheetOpen: true });
    submit();
    expect(fake.calls).toEqual([]);
    expect(store().mode).toBe("create");
    expect(editors()).toMatchObject({ editing: true, draft });
  });
});

describe("the draft an editor gives", () => {
  it("is read when it is wanted, the latest text, and once", () => {
    fake.answers.create_issue = () => ({ id: "NEW", page: "page-1", cell: "B2", overflowed: false, bumped: null });
    handlers.newIssue!();
    let reads = 0;
    for (const text of ["B", "Bu", "Buy milk"]) setDraft(() => (reads++, text));
    expect(reads).toBe(0);
    submit();
    expect(reads).toBe(1);
    expect(fake.calls).toEqual([["create_issue", ["/r/Work", "Buy milk", "B2", "page-1", null]]]);
  });

});

describe("a create", () => {
  const cellAt = (cell: string) => useSession.getState().views["/r/Work"].pages[0].cells.find((c) => c.cell === cell);

  it.each([
    ["cell editor", false, "Buy milk\n\noat", "Buy milk", "# Buy milk\n\noat\n"],
    ["sheet", true, "# Plan\n\nsteps\n\n", "Plan", "# Plan\n\nsteps\n"],
  ])("into an empty cell from the %s shows the task before the folder reloads", async (_, sheet, draft, title, body) => {
    fake.answers[sheet ? "create_issue_text" : "create_issue"] = () => ({ id: "NEW", page: "page-1", cell: "B2", overflowed: false, bumped: null });
    let reload: (v: FolderView) => void = () => {};
    fake.answers.load_folder = () => new Promise((done) => (reload = done));
    handlers.newIssue!();
    setDraft(draft);
    if (sheet) useEditors.setState({ sheetOpen: true });
    submit();
    await settle();
    expect(cellAt("B2")).toEqual({ cell: "B2", id: "NEW", title, star: false, body });
    expect(fake.calls.map(([name]) => name)).toContain("load_folder");
    // The reload brings the folder as the disk has it.
    reload(view({ A1: "OLD", B2: "NEW" }));
    await settle();
    expect(cellAt("B2")).toMatchObject({ id: "NEW", title: "NEW" });
  });

  it("that bumped a task waits for the reload to show the page", async () => {
    fake.answers.create_issue = () => ({ id: "NEW", page: "page-1", cell: "B2", overflowed: false, bumped: "OLD" });
    let reload: (v: FolderView) => void = () => {};
    fake.answers.load_folder = () => new Promise((done) => (reload = done));
    handlers.newIssue!();
    setDraft("Buy milk");
    submit();
    await settle();
    expect(cellAt("B2")?.id).toBeNull();
    reload(view({ B2: "NEW" }));
    await settle();
    expect(cellAt("B2")?.id).toBe("NEW");
    expect(shown()).toMatch(/^Page full/);
  });
});

describe("a create that fails", () => {
  it.each([
    ["cell editor", false, "create_issue"],
    ["sheet", true, "create_issue_text"],
  ])("gives the text back to the %s with the error", async (_, sheet, cmd) => {
    fake.answers[cmd] = () => {
      throw "writing the task: No space left on device (os error 28)";
    };
    handlers.newIssue!();
    setDraft("Buy milk\n\nbody");
    if (sheet) useEditors.setState({ sheetOpen: true });
    submit();
    expect(store().mode).toBe("normal");
    await settle();
    expect(fake.calls[0][0]).toBe(cmd);
    expect(shown()).toBe("Could not create: the disk is full.");
    expect(store().mode).toBe("create");
    expect(editors()).toMatchObject({ editing: true, draft: "Buy milk\n\nbody", sheetOpen: sheet });
  });

  it("holds the text with the error when something else was started meanwhile, and undo brings it back", async () => {
    let fail: (error: string) => void = () => {};
    fake.answers.create_issue = () => new Promise((_, reject) => (fail = reject));
    handlers.newIssue!();
    setDraft("Buy milk");
    submit();
    await settle();
    store().setMode("postponed");
    fail("the disk is gone");
    await settle();
    expect(store().notice).toMatchObject({ text: "Could not create: the disk is gone", error: true });
    expect(editors().editing).toBe(false);
    expect(restoreHeldDraft()).toBe(true);
    expect(store().mode).toBe("create");
    expect(editors()).toMatchObject({ editing: true, draft: "Buy milk" });
    expect(store().cell).toBe("B2");
  });
});

describe("the held draft", () => {
  it.each([
    ["a blank new task", null, "  \n "],
    ["an unchanged edit", "# T\n\nbody", "# T\n\nbody  \n"],
  ])("is not kept for %s", (_, seed, draft) => {
    useEditors.setState({
      editing: true,
      draft,
      rewriting: seed === null ? null : { id: "X", dir: "/r/Work", opened: seed, seed, from: "normal", inbox: false },
    });
    store().setMode("create");
    cancel();
    expect(store().mode).toBe("normal");
    expect(store().notice).toBeNull();
    expect(editors().held).toBeNull();
  });

  it("is forgotten when another notice is shown, and undo then passes on", () => {
    handlers.newIssue!();
    setDraft("Half a thought");
    cancel();
    expect(shown()).toBe('Discarded "Half a thought"');
    expect(editors().held?.text).toBe("Half a thought");
    store().notify("Moved to Yard");
    expect(editors().held).toBeNull();
    expect(restoreHeldDraft()).toBe(false);
  });

  it("is kept when mode create is left by Escape outside the text field", () => {
    handlers.newIssue!();
    setDraft("# Plan\n\nsteps");
    store().backOut();
    expect(shown()).toBe('Discarded "Plan"');
    expect(restoreHeldDraft()).toBe(true);
    expect(editors()).toMatchObject({ editing: true, draft: "# Plan\n\nsteps", sheetOpen: true, where: "new task · B2" });
  });
});

describe("an edit", () => {
  it.each([
    ["changed", "Changed outside Velmo since you opened it — not saved"],
    [{ error: "a task needs a title" }, "Could not save: a task needs a title"],
  ])("answered %j keeps the sheet open with the text", async (answer, text) => {
    useSession.setState({ views: { "/r/Work": view({ B2: "ID" }) } });
    fake.answers.read_issue = () => "# T\n";
    fake.answers.rewrite_issue = () => {
      if (typeof answer === "object") throw answer.error;
      return answer;
    };
    handlers.editHere!();
    await settle();
    expect(editors()).toMatchObject({ editing: true, draft: "# T\n\n", sheetOpen: true, where: "editing" });
    setDraft("# T\n\nmine");
    submit();
    await settle();
    expect(fake.calls.at(-1)).toEqual(["rewrite_issue", ["/r/Work", "ID", "# T\n\nmine", "# T\n"]]);
    expect(shown()).toBe(text);
    expect(store().mode).toBe("create");
    expect(editors()).toMatchObject({ editing: true, draft: "# T\n\nmine", sheetOpen: true });
  });
});

describe("a save on its way", () => {
  it("keeps the sheet, and the keys typed meanwhile reach neither its text nor the board", async () => {
    useSession.setState({ views: { "/r/Work": view({ B2: "ID" }) } });
    fake.answers.read_issue = () => "# T\n";
    let answer: (outcome: string) => void = () => {};
    fake.answers.rewrite_issue = () => new Promise((done) => (answer = done));
    handlers.editHere!();
    await settle();
    setDraft("# T\n\nmine");
    const reached: string[] = [];
    const board = (event: KeyboardEvent) => reached.push(event.key);
    document.addEventListener("keydown", board);
    const press = (key: string) => document.body.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
    try {
      submit();
      await settle();
      expect(press("p")).toBe(false);
      expect(press("y")).toBe(false);
      expect(reached).toEqual([]);
      expect(store().mode).toBe("create");
      expect(editors()).toMatchObject({ sheetOpen: true, draft: "# T\n\nmine" });
      answer("written");
      await settle();
      expect(store().mode).toBe("normal");
      press("j");
      expect(reached).toEqual(["j"]);
    } finally {
      document.removeEventListener("keydown", board);
    }
  });
});

describe("editing a task open in the external editor", () => {
  it("is refused without reading it", async () => {
    const { useEditorSessions } = await import("../editorSessions");
    useSession.setState({ views: { "/r/Work": view({ B2: "ID" }) } });
    useEditorSessions.setState({ count: 1, tasks: new Set(["ID"]) });
    handlers.editHere!();
    await settle();
    useEditorSessions.setState({ count: 0, tasks: new Set() });
    expect(fake.calls).toEqual([]);
    expect(shown()).toBe("Open in your editor — finish there first");
    expect(editors().editing).toBe(false);
  });
});

describe("the New task dialog", () => {
  it("with no tab open lists the folders and files into the chosen one beside the target", async () => {
    useSession.setState({ tabs: [], views: {} });
    fake.answers.list_folders = () => ["Work", "Writing"];
    fake.answers.create_issue = () => ({ id: "NEW", page: "page-1", cell: "A1", overflowed: false, bumped: null });
    handlers.newIssue!();
    await settle();
    expect(fake.calls[0]).toEqual(["list_folders", ["/r/Work"]]);
    expect(editors().dialog).toEqual({ folder: null, title: "", picking: ["Work", "Writing"] });
    pickFolder("Writing");
    await submitDialog("Call Bo");
    expect(fake.calls.find(([name]) => name === "create_issue")).toEqual(["create_issue", ["/r/Writing", "Call Bo", null, null]]);
    expect(shown()).toBe('Added "Call Bo" to Writing, page 1');
  });

  it("sends an overflowed task to the page the back end names and reports the bumped task", async () => {
    fake.answers.create_issue = () => ({ id: "NEW", page: "page-1", cell: "D4", overflowed: true, bumped: null });
    fake.answers.send_to_page = () => ({ cell: "D4", bumped: "OLD" });
    fake.answers.load_folder = () => view({ A1: "OLD", D4: "NEW" });
    handlers.newIssue!();
    useStore.setState({ mode: "postponed" });
    useEditors.setState({ dialog: { folder: "Work", title: "", picking: null } });
    await submitDialog("Full");
    expect(fake.calls.find(([name]) => name === "send_to_page")).toEqual(["send_to_page", ["/r/Work", "NEW", "page-1", []]]);
    expect(shown()).toBe('Added "Full" to Work, page 1 — "OLD" bumped to Work (inbox)');
  });

  it("gives the title back when the create fails", async () => {
    fake.answers.create_issue = () => {
      throw "no such folder: Gone";
    };
    useEditors.setState({ dialog: { folder: "Gone", title: "", picking: null } });
    await submitDialog("Keep me");
    expect(shown()).toBe("Could not create: no such folder: Gone");
    expect(editors().dialog).toEqual({ folder: "Gone", title: "Keep me", picking: null });
  });
});

describe("the task drawn before the answer", () => {
  const B2 = () => {
    const { pending, views } = useSession.getState();
    const real = views["/r/Work"].pages[0].cells.find((c) => c.cell === "B2");
    return pending?.cell.cell === "B2" ? `pending ${pending.cell.title}` : real?.id ? `task ${real.id}` : "empty";
  };
  // Every state the board could draw B2 in, in order, from the submit on.
  const drawing = () => {
    const seen: string[] = [B2()];
    const stop = useSession.subscribe(() => seen.at(-1) !== B2() && seen.push(B2()));
    return { seen, stop };
  };
  const answer = (created: object) => () => ({ id: "NEW", page: "page-1", cell: "B2", overflowed: false, bumped: null, ...created });
  const grid = async () => (await import("../screen")).viewOf("grid")!.answer();

  it("shows at once, is nothing to act on, and becomes the task in one change", async () => {
    let reply: (v: unknown) => void = () => {};
    fake.answers.create_issue = () => new Promise((done) => (reply = done));
    fake.answers.load_folder = () => view({ A1: "OLD", B2: "NEW" });
    handlers.newIssue!();
    const { seen, stop } = drawing();
    setDraft("Buy milk");
    submit();
    expect(B2()).toBe("pending Buy milk");
    expect(useMoves.getState().flashed).toBe("B2");
    expect(useSession.getState().pending?.cell).toEqual({ cell: "B2", id: "", title: "Buy milk", star: false, body: "# Buy milk\n" });
    expect((await grid()).selected).toBeNull();
    reply(answer({})());
    await settle();
    stop();
    expect(seen).toEqual(["empty", "pending Buy milk", "task NEW"]);
    expect((await grid()).selected?.id).toBe("NEW");
  });

  it.each([
    ["fails", () => Promise.reject("the disk is gone"), ["empty", "pending Buy milk", "empty"], "Could not create: the disk is gone", null],
    ["bumps a task", answer({ bumped: "OLD" }), ["empty", "pending Buy milk", "task NEW"], 'Page full — "OLD" bumped to Work (inbox)', "B2"],
    ["lands on another page", answer({ page: "page-2", cell: "A1" }), ["empty", "pending Buy milk", "empty"], "That page is gone — the task went onto page 2", "A1"],
    ["overflows", answer({ page: "page-9", cell: "A1", overflowed: true }), ["empty", "pending Buy milk", "empty"], 'That page is gone and no page has room — "the task" went to Work (inbox)', null],
  ])("is taken away when the create %s, in the change that shows what happened", async (_, reply, seenThen, notice, flashed) => {
    fake.answers.create_issue = reply;
    const page2 = { id: "page-2", name: null, cells: GRID_ORDER.map((cell) => ({ cell, id: cell === "A1" ? "NEW" : null, title: cell === "A1" ? "NEW" : null, star: false, body: "" })) };
    fake.answers.load_folder = () => {
      const v = view({ A1: "OLD", B2: "NEW" });
      return notice.startsWith("That page") ? { ...view({ A1: "OLD" }), pages: [...view({ A1: "OLD" }).pages, page2] } : v;
    };
    handlers.newIssue!();
    const { seen, stop } = drawing();
    setDraft("Buy milk");
    submit();
    await settle();
    await settle();
    stop();
    expect(seen).toEqual(seenThen);
    expect(shown()).toBe(notice);
    expect(useMoves.getState().flashed).toBe(flashed);
    expect(useSession.getState().pending).toBeNull();
  });

  it("is not drawn over a cell that holds a task", async () => {
    fake.answers.create_issue = answer({ cell: "A1" });
    useStore.setState({ cell: "A1" });
    handlers.newIssue!();
    setDraft("Buy milk");
    submit();
    expect(useSession.getState().pending).toBeNull();
    await settle();
  });
});
