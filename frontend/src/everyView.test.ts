// Every task action from every view, over the fake back end: the command it
// sends, the folder it names and the tasks. A row per view and action.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { GRID_ORDER } from "./grid";
import type { CellView, FolderView, RepoIssueView } from "./client";
import { backEnd, type Sent } from "./testing/backEnd";

// The start sequence does not run here: the tabs count as settled.
vi.mock("./folders/session", async (importOriginal) => ({
  ...(await importOriginal<typeof import("./folders/session")>()),
  tabsRestored: () => true,
}));

const cells = (tasks: Record<string, string>): CellView[] =>
  GRID_ORDER.map((cell) => ({ cell, id: tasks[cell] ?? null, title: tasks[cell] ? `title ${tasks[cell]}` : null, star: false, body: "" }));
const WORK: FolderView = {
  pages: [
    { id: "page-1", name: null, cells: cells({ A1: "T1", B1: "T2" }) },
    { id: "page-2", name: null, cells: cells({ A1: "T3" }) },
  ],
  problems: [],
  waiting: [{ id: "W1", title: "title W1", date: "2999-01-01", star: false, bumped: false, body: "", exact: false }],
  frozen: [],
};
const HOME: FolderView = { pages: [{ id: "page-1", name: null, cells: cells({ B2: "X1" }) }], problems: [], waiting: [], frozen: [] };
const repoList: RepoIssueView[] = [
  { folder: "Work", id: "T1", title: "title T1", body: "", page: "page-1", cell: "A1", star: false, due: false },
  { folder: "Home", id: "X1", title: "yard work", body: "", page: "page-1", cell: "B2", star: false, due: false },
  { folder: null, id: "C1", title: "call the plumber", body: "", page: null, cell: null, star: false, due: false },
];

const answers: Record<string, (args: Record<string, unknown>) => unknown> = {
  load_folder: (args) => (args.path === "/r/Home" ? HOME : WORK),
  folder_fingerprint: () => "print",
  list_folders: () => ["Home", "Work"],
  load_captures: () => ({ captures: [{ id: "C1", title: "call the plumber", body: "" }], problems: [] }),
  load_due: () => [{ folder: "Home", id: "H1", title: "pay rent", bumped: false, star: false, body: "" }],
  search_repo: () => repoList,
  read_issue: (args) => `# ${args.id}\n`,
  delete_issues: () => ({ count: 1, title: "gone" }),
  delete_captures: () => ({ count: 1, title: "gone" }),
  send_to_page: () => ({ cell: "B1", bumped: null }),
  file_untriaged: () => ({ cell: "A1", bumped: null }),
  move_to_page: () => "B1",
  plan_room: () => ({ moves: [], bumps: false }),
  create_issue: () => ({ id: "N1", page: "page-1", cell: "C1", overflowed: false, bumped: null }),
};
const sent = backEnd((call) => ({ ok: true, value: answers[call.cmd]?.(call.args) ?? null }));

const { rootHandlers } = await import("./handlers");
const { editorPanels, setDraft, submit, submitDialog, useEditors } = await import("./editors/actions");
const { moveDigit, movePanels, useMoves } = await import("./moves/actions");
const { chooseFileOntoPage } = await import("./inbox/filing");
const { fileOntoPanels } = await import("./inbox/fileOnto");
const { openInbox, useInbox } = await import("./inbox/inbox");
const { postponeBy } = await import("./postpone/actions");
const { setQuery, useReading } = await import("./reading/actions");
const { useSession } = await import("./folders/session");
const { useStore } = await import("./store");
const { createModeMemory } = await import("./modes");
const { onScreen, readingInboxTask } = await import("./screen");

let memory = createModeMemory();
let keys = rootHandlers(memory, editorPanels(fileOntoPanels(movePanels(memory))));
const store = useStore.getState;
const settled = async () => {
  for (let i = 0; i < 8; i++) await new Promise((done) => setTimeout(done, 0));
};

// The views, each entered as the user enters it.
async function search(query: string, repo: boolean, fromInbox = false) {
  if (fromInbox) await openInbox(null);
  if (repo) keys.filterRepo!();
  else keys.filter!();
  await settled();
  setQuery(query);
  useReading.setState({ typing: false });
}
const VIEWS = {
  grid: async () => {},
  "grid, marked, cursor on an empty cell": async () => useStore.setState({ cell: "A2", marks: new Set(["B1", "A1"]) }),
  postponed: async () => store().setPage(store().pageCount),
  "Inbox capture": async () => openInbox(null),
  "Inbox due": async () => openInbox("Home"),
  "peek from grid": async () => keys.peek!(),
  "peek from Inbox": async () => {
    await openInbox(null);
    keys.peek!();
  },
  "folder result": async () => search("title T3", false),
  "result in Home": async () => search("yard", true),
  "capture result": async () => search("plumber", true),
  "peek of a folder result": async () => {
    await search("title T3", false);
    keys.peek!();
  },
  "Inbox result": async () => search("plumber", false, true),
  "peek of an Inbox result": async () => {
    await search("plumber", false, true);
    keys.peek!();
  },
};
type ViewName = keyof typeof VIEWS;

// The actions, each done as the keys do it.
const pick = async (folder: string) => {
  await settled();
  useMoves.getState().picker!.pick(folder);
  await settled();
};
const ACTIONS = {
  digit: async () => {
    keys.enterMove!();
    moveDigit(2, memory);
  },
  nextPage: async () => {
    keys.enterMove!();
    keys.moveToNextPage!();
  },
  prevPage: async () => {
    keys.enterMove!();
    keys.moveToPrevPage!();
  },
  toFolder: async () => {
    keys.enterMove!();
    if (store().mode === "move") keys.moveToFolder!();
    await pick("Work");
  },
  file: async () => {
    keys.enterMove!();
    await settled();
    if (useMoves.getState().picker) await pick("Work");
    await chooseFileOntoPage(1);
  },
  delete: async () => keys.delete!(),
  undo: async () => keys.undo!(),
  star: async () => keys.star!(),
  copy: async () => keys.copyIssue!(),
  postpone: async () => {
    keys.postpone!();
    await postponeBy({ kind: "span", unit: "d", count: 1 }, memory);
  },
  edit: async () => keys.editHere!(),
  external: async () => keys.externalEditor!(),
  newTask: async () => {
    keys.newIssue!();
    await settled();
    if (useEditors.getState().dialog) await submitDialog("new one");
    else {
      setDraft("new one");
      submit();
    }
  },
  open: async () => keys.peek!(),
};
type ActionName = keyof typeof ACTIONS;

const W = "/r/Work";
const H = "/r/Home";
const send = (path: string, id: string, page: string) => ["send_to_page", { path, id, page, keep: [] }] as const;
const moved = (path: string, id: string) => ["move_to_folder", { path, to: "Work", id }] as const;
const read = (path: string, id: string) => ["read_issue", { path, id }] as const;
const created = (path: string, cell: string | null = null, page: string | null = null) =>
  ["create_issue", { path, title: "new one", cell, page, body: null }] as const;
const filed = ["file_untriaged", { path: W, folder: "Work", id: "C1", page: 1, star: false, keep: [] }] as const;

// view, action, the command and its arguments; null: nothing written.
const ROWS: [ViewName, ActionName, readonly [string, Record<string, unknown>] | null][] = [
  ["grid", "digit", send(W, "T1", "page-2")],
  ["grid", "nextPage", send(W, "T1", "page-2")],
  ["grid", "toFolder", moved(W, "T1")],
  ["grid", "delete", ["delete_issues", { path: W, ids: ["T1"] }]],
  ["grid", "undo", ["undo_last", { path: W }]],
  ["grid", "star", ["toggle_star", { path: W, id: "T1" }]],
  ["grid", "copy", read(W, "T1")],
  ["grid", "postpone", ["delay_issues", { path: W, ids: ["T1"], key: "d" }]],
  ["grid", "edit", read(W, "T1")],
  ["grid", "external", ["open_in_editor", { path: W, id: "T1" }]],
  ["grid", "newTask", ["create_issue", { path: W, title: "new one", cell: "A1", page: "page-1", body: null }]],
  ["grid", "open", read(W, "T1")],

  ["grid, marked, cursor on an empty cell", "delete", ["delete_issues", { path: W, ids: ["T1", "T2"] }]],
  ["grid, marked, cursor on an empty cell", "star", ["toggle_star", { path: W, id: "T1" }]],

  ["postponed", "digit", send(W, "W1", "page-2")],
  ["postponed", "prevPage", send(W, "W1", "page-2")],
  ["postponed", "toFolder", moved(W, "W1")],
  ["postponed", "delete", ["delete_issues", { path: W, ids: ["W1"] }]],
  ["postponed", "undo", ["undo_last", { path: W }]],
  ["postponed", "star", ["toggle_star", { path: W, id: "W1" }]],
  ["postponed", "copy", read(W, "W1")],
  ["postponed", "postpone", ["delay_issues", { path: W, ids: ["W1"], key: "d" }]],
  ["postponed", "edit", read(W, "W1")],
  ["postponed", "external", ["open_in_editor", { path: W, id: "W1" }]],
  ["postponed", "newTask", created(W)],
  ["postponed", "open", read(W, "W1")],

  ["Inbox capture", "file", filed],
  ["Inbox capture", "delete", ["delete_captures", { path: "/r", ids: ["C1"] }]],
  ["Inbox capture", "undo", ["undo_last", { path: W }]],
  ["Inbox capture", "star", null],
  ["Inbox capture", "copy", read("/r", "C1")],
  ["Inbox capture", "postpone", null],
  ["Inbox capture", "edit", read("/r", "C1")],
  ["Inbox capture", "external", ["open_in_editor", { path: "/r", id: "C1" }]],
  ["Inbox capture", "newTask", created(W)],
  ["Inbox capture", "open", read("/r", "C1")],

  ["Inbox due", "file", ["move_to_page", { path: H, id: "H1", page: "page-1" }]],
  ["Inbox due", "delete", ["delete_issues", { path: H, ids: ["H1"] }]],
  ["Inbox due", "star", ["toggle_star", { path: H, id: "H1" }]],
  ["Inbox due", "copy", read(H, "H1")],
  ["Inbox due", "postpone", ["delay_issues", { path: H, ids: ["H1"], key: "d" }]],
  ["Inbox due", "edit", read(H, "H1")],
  ["Inbox due", "newTask", created(H)],
  ["Inbox due", "open", read(H, "H1")],

  ["peek from grid", "digit", send(W, "T1", "page-2")],
  ["peek from grid", "nextPage", send(W, "T1", "page-2")],
  ["peek from grid", "toFolder", moved(W, "T1")],
  ["peek from grid", "delete", ["delete_issues", { path: W, ids: ["T1"] }]],
  ["peek from grid", "star", ["toggle_star", { path: W, id: "T1" }]],
  ["peek from grid", "copy", read(W, "T1")],
  ["peek from grid", "postpone", ["delay_issues", { path: W, ids: ["T1"], key: "d" }]],
  ["peek from grid", "edit", read(W, "T1")],
  ["peek from grid", "external", ["open_in_editor", { path: W, id: "T1" }]],
  ["peek from grid", "newTask", created(W)],

  ["peek from Inbox", "file", filed],
  ["peek from Inbox", "delete", ["delete_captures", { path: "/r", ids: ["C1"] }]],
  ["peek from Inbox", "star", null],
  ["peek from Inbox", "copy", read("/r", "C1")],
  ["peek from Inbox", "postpone", null],
  ["peek from Inbox", "edit", read("/r", "C1")],
  ["peek from Inbox", "newTask", created(W)],

  ["folder result", "digit", send(W, "T3", "page-2")],
  ["folder result", "prevPage", send(W, "T3", "page-1")],
  ["folder result", "toFolder", moved(W, "T3")],
  ["folder result", "delete", ["delete_issues", { path: W, ids: ["T3"] }]],
  ["folder result", "star", ["toggle_star", { path: W, id: "T3" }]],
  ["folder result", "postpone", ["delay_issues", { path: W, ids: ["T3"], key: "d" }]],
  ["folder result", "open", read(W, "T3")],

  ["peek of a folder result", "delete", ["delete_issues", { path: W, ids: ["T3"] }]],
  ["peek of a folder result", "prevPage", send(W, "T3", "page-1")],

  ["result in Home", "toFolder", moved(H, "X1")],
  ["result in Home", "delete", ["delete_issues", { path: H, ids: ["X1"] }]],
  ["result in Home", "star", ["toggle_star", { path: H, id: "X1" }]],
  ["result in Home", "copy", read(H, "X1")],
  ["result in Home", "postpone", ["delay_issues", { path: H, ids: ["X1"], key: "d" }]],
  ["result in Home", "edit", read(H, "X1")],
  ["result in Home", "external", ["open_in_editor", { path: H, id: "X1" }]],
  ["result in Home", "newTask", created(H)],

  ["capture result", "file", filed],
  ["capture result", "delete", ["delete_captures", { path: "/r", ids: ["C1"] }]],
  ["capture result", "star", null],
  ["capture result", "postpone", null],
  ["capture result", "copy", read("/r", "C1")],
  ["capture result", "newTask", created(W)],

  ["Inbox result", "file", filed],
  ["Inbox result", "delete", ["delete_captures", { path: "/r", ids: ["C1"] }]],
  ["Inbox result", "star", null],
  ["Inbox result", "postpone", null],
  ["Inbox result", "copy", read("/r", "C1")],
  ["Inbox result", "edit", read("/r", "C1")],
  ["Inbox result", "open", read("/r", "C1")],

  ["peek of an Inbox result", "file", filed],
  ["peek of an Inbox result", "delete", ["delete_captures", { path: "/r", ids: ["C1"] }]],
  ["peek of an Inbox result", "star", null],
  ["peek of an Inbox result", "edit", read("/r", "C1")],
];

// Commands that change tasks: a row expecting none checks that none went out.
const WRITES = new Set(["send_to_page", "move_to_folder", "delete_issues", "delete_captures", "toggle_star", "delay_issues", "file_untriaged", "move_to_page", "create_issue"]);

beforeEach(() => {
  memory = createModeMemory();
  keys = rootHandlers(memory, editorPanels(fileOntoPanels(movePanels(memory))));
  useSession.setState({ target: W, tabs: ["Work", "Home"], active: 0, views: { [W]: WORK } });
  useStore.setState({ mode: "normal", pageIndex: 0, pageCount: 2, cell: "A1", marks: new Set(), notice: null, errorsBehind: [] });
  useInbox.setState({ data: null, read: null, stars: new Set(), postponements: new Map(), shown: false });
  useReading.setState({ query: "", typing: false, scope: "folder", repo: null, selected: 0, run: null, at: 0, text: null });
  useMoves.setState({ picker: null, moving: null, held: null });
  useEditors.setState({ editing: false, dialog: null, rewriting: null, held: null });
});
afterEach(() => store().clearNotice());

describe("every action from every view", () => {
  it.each(ROWS)("%s, %s", async (view, action, expected) => {
    await VIEWS[view]();
    await settled();
    sent.length = 0;
    await ACTIONS[action]();
    await settled();
    if (expected === null) {
      expect(sent.filter((call: Sent) => WRITES.has(call.cmd))).toEqual([]);
      expect(store().notice?.error ?? false).toBe(false);
      return;
    }
    const [cmd, args] = expected;
    expect(sent.find((call: Sent) => call.cmd === cmd)?.args, `${cmd} in ${sent.map((c: Sent) => c.cmd).join(", ")}`).toEqual(args);
  });

  // A task of the Inbox read outside the Inbox's list still counts as the
  // Inbox's: the page rail steps aside and the Inbox tab shows as selected.
  it.each([
    ["peek from grid", false],
    ["peek from Inbox", true],
    ["peek of a folder result", false],
    ["peek of an Inbox result", true],
  ] as [ViewName, boolean][])("%s: a task of the Inbox read, %s", async (view, inbox) => {
    await VIEWS[view]();
    await settled();
    expect(readingInboxTask(store().mode)).toBe(inbox);
  });

  it("undo in the Inbox selects the first task back among every section, not only the one shown", async () => {
    const due = answers.load_due;
    answers.load_due = () => [];
    await openInbox(null);
    answers.load_due = due;
    answers.undo_last = () => ({ page: "", cell: "", folder: null });
    await ACTIONS.undo();
    await settled();
    expect(onScreen(memory).selected).toMatchObject({ id: "H1", folder: H, kind: "due" });
    delete answers.undo_last;
  });

  it("a capture starred or postponed keeps it locally, to send when it is filed", async () => {
    await VIEWS["capture result"]();
    await ACTIONS.star();
    await ACTIONS.postpone();
    expect(useInbox.getState().stars).toEqual(new Set(["C1"]));
    expect(useInbox.getState().postponements.get("C1")?.key).toBe("d");
  });
});
