import { beforeEach, describe, expect, test, vi } from "vitest";
import type { CellView, FolderView, RepoIssueView } from "../client";

// The back end: search_repo and read_issue answer from these.
let repoList: RepoIssueView[] | "fails" = [];
const texts: Record<string, string> = {};
vi.mock("../client", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../client")>()),
  searchRepo: async () => {
    if (repoList === "fails") throw "boom";
    return repoList;
  },
  readIssue: async (_path: string, id: string) => texts[id] ?? `# ${id}\n`,
}));

const traced = vi.fn();
vi.mock("../trace", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../trace")>()),
  traceAction: (...args: unknown[]) => traced(...args),
}));

const { useSession } = await import("../folders/session");
const { useStore } = await import("../store");
const { createModeMemory } = await import("../modes");
const { peekCell, peekMoveOn, placePeeked, readingHandlers, setQuery, useReading } = await import("./actions");
const { onScreen } = await import("../screen");
await import("../board/actions");

const cell = (cell: string, id: string | null, title: string | null = id): CellView => ({ cell, id, title, star: false, body: "" });
const page = (cells: CellView[]) => ({ id: "page-1", name: null, cells });

function folder(cells: CellView[]): FolderView {
  return { pages: [page(cells)], problems: [], waiting: [], frozen: [] };
}

function showFolder(view: FolderView) {
  useSession.setState({ target: "/r/Work", tabs: ["Work"], active: 0, views: { "/r/Work": view } });
}

const record = (folder: string | null, id: string, title: string): RepoIssueView => ({
  folder, id, title, body: "", page: folder === null ? null : "page-1", cell: folder === null ? null : "A1", star: false, due: false,
});

let memory = createModeMemory();
let keys = readingHandlers(memory, {});
const state = () => useStore.getState();

beforeEach(() => {
  memory = createModeMemory();
  keys = readingHandlers(memory, {});
  useReading.setState({ query: "", typing: false, scope: "folder", repo: null, selected: 0, run: null, at: 0, text: null });
  useStore.setState({ mode: "normal", pageIndex: 0, pageCount: 1, cell: "A1", notice: null, errorsBehind: [] });
  showFolder(folder([cell("A1", "a", "milk one"), cell("A2", "b", "bread"), cell("B1", "c", "milk two")]));
});

describe("the filter", () => {
  test("every folder: a result in another folder is what a task command acts on", async () => {
    repoList = [record("Work", "a", "milk one"), record("Yard", "y", "milk yard")];
    keys.filterRepo!();
    expect(state().mode).toBe("filter");
    await vi.waitFor(() => expect(useReading.getState().repo).toHaveLength(2));
    setQuery("milk");
    useReading.setState({ typing: false });
    const folder = () => onScreen(memory).selected?.folder;
    expect(folder()).toBe("/r/Work");
    keys.navDown!();
    expect(folder()).toBe("/r/Yard");
    state().setMode("normal");
    expect(folder()).toBe("/r/Work");
    state().setMode("filter");
    // The selection stops at the last result.
    keys.scrollDown!();
    expect(useReading.getState().selected).toBe(1);
  });

  test("a failed search says so and leaves no results", async () => {
    repoList = "fails";
    keys.filterRepo!();
    await vi.waitFor(() => expect(state().notice?.text).toBe("Could not search the repo: boom"));
    setQuery("milk");
    expect(useReading.getState().repo).toEqual([]);
  });

  test("Enter on a result reads it, in a run over the results", async () => {
    keys.filter!();
    setQuery("milk");
    useReading.setState({ typing: false });
    keys.navDown!();
    keys.peek!();
    expect(state().mode).toBe("peek");
    expect(state().cell).toBe("B1");
    await vi.waitFor(() => expect(useReading.getState().text).toBe("# c\n"));
    keys.navDown!();
    expect(state().cell).toBe("A1");
    expect(state().notice).toBeNull();
    keys.navDown!();
    expect(state().notice?.text).toBe("All 2 reviewed");
    expect(useReading.getState().at).toBe(1);
  });
});

describe("peek runs", () => {
  test("a double click reads a cell from the grid's own mode, and is traced only when it does", async () => {
    for (const mode of ["move", "wait", "create"] as const) {
      useStore.setState({ mode });
      peekCell("B1");
      expect([state().mode, state().cell]).toEqual([mode, "A1"]);
    }
    expect(traced).not.toHaveBeenCalled();
    useStore.setState({ mode: "normal" });
    peekCell("B1");
    expect([state().mode, state().cell]).toEqual(["peek", "B1"]);
    expect(traced).toHaveBeenCalledWith("peek", "click");
    await vi.waitFor(() => expect(useReading.getState().text).toBe("# c\n"));
  });

  test("an operation moves the run on to the next task, and on the last one gives the end text", () => {
    state().setCell("B1");
    keys.peek!();
    expect(useReading.getState().run?.items.map((i) => i.id)).toEqual(["a", "b", "c"]);
    showFolder(folder([cell("A2", "b", "bread"), cell("B1", "c", "milk two")]));
    expect(peekMoveOn()).toBeNull();
    expect(state().cell).toBe("A2");
    expect(state().mode).toBe("peek");
    showFolder(folder([]));
    expect(peekMoveOn()).toBe("No more tasks in this folder");
    expect(state().mode).toBe("normal");
  });

  test("a task sent to another page while read is found there: the run does not count it gone", () => {
    keys.peek!();
    const two = { id: "page-2", name: null, cells: [cell("C4", "a", "milk one")] };
    showFolder({ pages: [page([cell("A2", "b", "bread"), cell("B1", "c", "milk two")]), two], problems: [], waiting: [], frozen: [] });
    placePeeked("a", 1, "C4");
    expect(useReading.getState().run?.items[0]).toMatchObject({ id: "a", where: "page 2", spot: { index: 1, cell: "C4" } });
    // Walking on and back round the run comes back to it, not to the end text.
    keys.navDown!();
    keys.navDown!();
    keys.navDown!();
    expect(state().mode).toBe("peek");
    expect(useReading.getState().run?.items[useReading.getState().at].id).toBe("a");
  });

  test("up and down pass to the board outside the filter and the peek", () => {
    const navDown = vi.fn();
    readingHandlers(memory, { navDown }).navDown!();
    expect(navDown).toHaveBeenCalledOnce();
  });
});
