// Filtering and reading: the filter's query, scope and selection, the peek
// run and the task it shows, and the handlers of their keys.

import { create } from "zustand";
import { addAsset, openLink, readIssue, searchRepo, type RepoIssueView } from "../client";
import { currentFolder, currentView, openInTab, reloadCurrent, putLanding, useSession } from "../folders/session";
import { folderPath, parentPath } from "../folders/rules";
import type { Handler, HandlerMap } from "../keys/bind";
import type { ModeMemory } from "../modes";
import { answerFor, viewOf, type ScreenTask, type TaskKind, type ViewAnswer } from "../screen";
import { isDue, localTimeText } from "../postpone/rules";
import { notifyError, useStore } from "../store";
import { traceAction } from "../trace";
import { imageFileName } from "./markdown";
import {
  endText,
  folderResults,
  inboxResults,
  isPresent,
  moveSelection,
  openingOf,
  pageRun,
  presenceIn,
  queryWords,
  repoResults,
  startRun,
  walk,
  CAPTURED,
  type PeekItem,
  type Result,
  type Run,
} from "./rules";
import { sources } from "./sources";

export type Scope = "folder" | "repo" | "inbox";

export type ReadingState = {
  query: string;
  /** The query field has the focus and takes the keys. */
  typing: boolean;
  scope: Scope;
  /** The repository list, held while the repository or Inbox scope is chosen. */
  repo: RepoIssueView[] | null;
  selected: number;
  run: Run | null;
  /** The peeked item's place in the run. */
  at: number;
  /** The peeked task's text as read: null for none, undefined while reading. */
  text: string | null | undefined;
};

export const useReading = create<ReadingState>()(() => ({
  query: "",
  typing: false,
  scope: "folder",
  repo: null,
  selected: 0,
  run: null,
  at: 0,
  text: null,
}));

const reading = useReading.getState;
const set = useReading.setState;
const store = useStore.getState;

const due = (date: string) => isDue(date, localTimeText(new Date()));

// ---- Results ---------------------------------------------------------------

/** The filter's results in the current scope. */
export function currentResults(): Result[] {
  const { query, scope, repo } = reading();
  const words = queryWords(query);
  if (repo === null || scope === "folder") {
    const view = currentView();
    return view ? folderResults(view, words, due) : [];
  }
  if (scope === "repo") return repoResults(repo, words, sources.inbox.captureStar);
  return inboxResults(sources.inbox.sections(), repo, words);
}

/** The selected result, or undefined. */
export function selectedResult(): Result | undefined {
  return currentResults()[reading().selected];
}

/** Keeps the selection within the results, `count` of them. */
export function clampSelection(count = currentResults().length): void {
  const { selected } = reading();
  if (count > 0 && selected >= count) set({ selected: count - 1 });
}

/** A new query; the results view keeps the selection within its results. */
export function setQuery(query: string): void {
  set({ query });
}

/** Empties the query and drops the repository list. */
export function emptyFilter(): void {
  set({ query: "", repo: null, scope: "folder" });
}

// A tab change empties the filter.
let lastFolder = currentFolder();
useSession.subscribe(() => {
  const now = currentFolder();
  if (now === lastFolder) return;
  lastFolder = now;
  emptyFilter();
});

// ---- Opening the filter ------------------------------------------------------

function enterFilter(memory: ModeMemory): void {
  const mode = store().mode;
  if (mode !== "filter") memory.filterFrom = mode;
  store().setMode("filter");
}

async function searchWhole(memory: ModeMemory, scope: "repo" | "inbox"): Promise<void> {
  const path = currentFolder();
  if (path === null) return;
  enterFilter(memory);
  set({ scope, typing: true, query: "", selected: 0, repo: reading().repo ?? [] });
  try {
    const list = await searchRepo(path);
    if (reading().scope === scope) set({ repo: list });
    clampSelection();
  } catch (error) {
    set({ repo: [] });
    notifyError(`Could not search the repo: ${String(error)}`);
  }
}

function openFilter(memory: ModeMemory): void {
  const mode = store().mode;
  if (mode === "inbox") return void searchWhole(memory, "inbox");
  if (mode === "filter" && memory.filterFrom === "inbox") {
    const was = reading().scope;
    set({ scope: "inbox", typing: true, selected: was === "inbox" ? reading().selected : 0 });
    return;
  }
  enterFilter(memory);
  set({ scope: "folder", repo: null, typing: true });
  clampSelection();
}

/** Refreshes the held repository list after an operation; failures are ignored. */
export async function refreshRepoList(): Promise<void> {
  const path = currentFolder();
  if (path === null || reading().repo === null) return;
  try {
    const list = await searchRepo(path);
    if (reading().repo !== null) set({ repo: list });
    clampSelection();
  } catch {
    // the list stays as it was
  }
}

// ---- Opening a result ------------------------------------------------------------

async function openResult(memory: ModeMemory): Promise<void> {
  const results = currentResults();
  const result = selectedResult();
  if (!result) return;
  const { scope, repo } = reading();
  if (repo !== null && scope === "repo") {
    set({ query: "", repo: null, scope: "folder" });
    const opening = openingOf(result);
    if (opening !== null && "section" in opening) {
      store().setMode("inbox");
      sources.inbox.open(opening.section, opening.id);
      return;
    }
    store().setMode("normal");
    if (opening === null) return;
    putLanding(opening.folder, opening.landing);
    await openInTab(opening.folder);
    return;
  }
  const items: PeekItem[] = results.map((r) => ({ id: r.id, title: r.title, where: r.where, spot: r.spot, path: r.path, kind: resultKind(r) }));
  beginRun(memory, startRun("filter", items, reading().selected));
}

// ---- Peek runs ---------------------------------------------------------------

/** Whether an item of the current run is still there. */
export function present(item: PeekItem): boolean {
  const run = reading().run;
  return run !== null && isPresent(item, run.origin, presenceIn(currentView(), sources.inbox.has));
}

/** The item being read, or null outside a peek. */
export function peekedItem(): PeekItem | null {
  const { run, at } = reading();
  return store().mode === "peek" && run ? (run.items[at] ?? null) : null;
}

function beginRun(memory: ModeMemory, run: Run): void {
  if (run.items.length === 0) return;
  memory.peekFrom = run.origin;
  const at = run.items.findIndex((item) => item.id === run.anchor);
  set({ run });
  store().setMode("peek");
  show(Math.max(at, 0));
}

function startPeek(memory: ModeMemory): void {
  const mode = store().mode;
  const view = currentView();
  const path = currentFolder();
  if (mode === "filter") return void openResult(memory);
  if (!view || path === null) return;
  if (mode === "normal") {
    const { pageIndex, cell } = store();
    const { items, first } = pageRun(view, Math.min(pageIndex, view.pages.length - 1), cell);
    return beginRun(memory, startRun("normal", items, first));
  }
  if (mode === "postponed") {
    const list = viewOf("postponed")?.answer();
    if (!list) return;
    const items = list.tasks.map(({ id, title }): PeekItem => ({ id, title, where: "postponed" }));
    return beginRun(memory, startRun("postponed", items, Math.max(list.tasks.findIndex((t) => t.id === list.selected?.id), 0)));
  }
  if (mode === "inbox") {
    const current = sources.inbox.current();
    if (!current) return;
    const { section, selected } = current;
    const kind = section.folder === null ? "capture" : "due";
    const items = section.rows.map((row): PeekItem => ({ id: row.id, title: row.title, where: section.folder ?? "captured", path: section.path, kind }));
    const label = section.folder === null ? CAPTURED : `${section.folder} (inbox)`;
    beginRun(memory, startRun("inbox", items, selected, label));
  }
}

/** Shows the run's item at `at`: the board follows it, and its text is read. */
function show(at: number): void {
  const item = reading().run?.items[at];
  if (!item) return;
  set({ at, text: item.id === null ? null : undefined });
  if (item.spot) {
    const { pageIndex, setPage, setCell } = store();
    if (pageIndex !== item.spot.index) setPage(item.spot.index);
    setCell(item.spot.cell);
  }
  void readText();
}

/** Reads the peeked task's text again and shows it. */
export async function readText(): Promise<void> {
  const { run, at } = reading();
  const item = run?.items[at];
  const path = item?.path ?? currentFolder();
  if (!item || item.id === null || path === null) return;
  const still = () => reading().run === run && reading().at === at;
  try {
    const text = await readIssue(path, item.id);
    if (still()) set({ text });
  } catch (error) {
    if (still()) set({ text: `Could not read the task.\n\n${String(error)}` });
  }
}

function step(direction: 1 | -1): void {
  const { run, at } = reading();
  if (!run) return;
  const next = walk(run, at, direction, present);
  if (next.kind === "same") return;
  if (next.kind === "end") return endRun(run);
  set({ run: next.run });
  show(next.index);
  if (next.notice) store().notify(next.notice);
}

function endRun(run: Run): void {
  store().setMode(run.origin);
  store().notify(endText(run));
}

/** After an operation on the peeked task (judged on the reloaded folder view;
 * `gone` for a task of the Inbox that counts as gone at once): moves the run
 * on to the next present task and answers null, or ends the run, back in its
 * origin, and answers its end text for the operation's notice. */
export function peekMoveOn(gone?: string): string | null {
  const { run, at } = reading();
  if (store().mode !== "peek" || !run) return null;
  const next = walk(run, at, 1, present, { gone });
  if (next.kind !== "show") {
    store().setMode(run.origin);
    return endText(run);
  }
  set({ run: next.run });
  show(next.index);
  return null;
}

/** A task of the run sent to another page while it is read: its place is
 * that page now, so the run still finds it there. */
export function placePeeked(id: string, index: number, cell: string | null): void {
  const { run } = reading();
  if (!run) return;
  const items = run.items.map((item) =>
    item.id !== id ? item : { ...item, where: `page ${index + 1}`, spot: cell === null ? undefined : { index, cell } },
  );
  set({ run: { ...run, items } });
}

// The peek and the filter as the task actions see them, and what they do
// after an action: the run moves on or reads its task again, the held search
// list is read again.
const NOTHING: ViewAnswer = { tasks: [], selected: null };

/** A result's kind: a capture, a due task found in the Inbox, or a task. */
function resultKind(r: Result): TaskKind {
  if (r.section === CAPTURED) return "capture";
  return r.path !== undefined ? "due" : "task";
}

answerFor("peek", {
  answer: () => {
    const { run, at } = reading();
    const item = run?.items[at];
    const folder = item?.path ?? currentFolder();
    if (!item || item.id === null || folder === null) return NOTHING;
    const task: ScreenTask = { id: item.id, title: item.title, folder, kind: item.kind ?? "task" };
    return { tasks: [task], selected: task };
  },
  moveOn: peekMoveOn,
  reread: () => void readText(),
  placed: placePeeked,
});
answerFor("filter", {
  answer: () => {
    const path = currentFolder();
    if (path === null) return NOTHING;
    const tasks = currentResults().map((r): ScreenTask => {
      const kind = resultKind(r);
      const folder = r.path ?? (kind === "capture" ? parentPath(path) : r.folder !== undefined ? folderPath(path, r.folder) : path);
      return { id: r.id, title: r.title, folder, kind };
    });
    return { tasks, selected: tasks[reading().selected] ?? null };
  },
  // The repository search list, held while its scope is chosen and while
  // its tasks are read.
  afterChange: refreshRepoList,
  holdsList: () => reading().repo !== null,
});

// ---- Scrolling ------------------------------------------------------------------

let scrollBox: HTMLElement | null = null;

/** The peek's text area, which `scrollDown` and `scrollUp` scroll. */
export function setScrollBox(element: HTMLElement | null): void {
  scrollBox = element;
}

function scroll(direction: 1 | -1): void {
  if (!scrollBox) return;
  scrollBox.scrollBy({ top: direction * Math.max(scrollBox.clientHeight - 48, 0), behavior: "instant" });
}

// ---- Links and images ----------------------------------------------------------

export async function openLinkAction(url: string): Promise<void> {
  try {
    await openLink(url);
  } catch (error) {
    notifyError(`Could not open the link: ${String(error)}`);
  }
}

/** The folder the peeked task lives in: its own path, else the current folder. */
export function taskFolder(): string | null {
  return peekedItem()?.path ?? currentFolder();
}

/** Stores the images beside the peeked task, one after another, then shows
 * the task again and reloads the folder. Images stored before a failure stay. */
export async function addImages(files: readonly File[]): Promise<void> {
  const item = peekedItem();
  const folder = taskFolder();
  if (!item || item.id === null || folder === null || currentFolder() === null) return;
  try {
    for (const file of files) {
      const bytes = Array.from(new Uint8Array(await file.arrayBuffer()));
      await addAsset(folder, item.id, imageFileName(file, new Date()), bytes);
    }
    const text = await readIssue(folder, item.id);
    if (peekedItem() === item) set({ text });
    await reloadCurrent();
  } catch (error) {
    notifyError(`Could not add the image: ${String(error)}`);
  }
}

// ---- Handlers ----------------------------------------------------------------------

/** The handlers of filtering and reading. `navUp`, `navDown`, `scrollUp` and
 * `scrollDown` act in `filter` and `peek` and hand every other mode to
 * `others`. */
export function readingHandlers(memory: ModeMemory, others: HandlerMap): HandlerMap {
  rootMemory = memory;
  const selectBy = (by: number) => {
    if (reading().typing) return;
    set({ selected: moveSelection(reading().selected, by, currentResults().length) });
  };
  const inReading = (filter: () => void, peek: () => void, other: Handler | undefined): Handler => () => {
    const mode = store().mode;
    if (mode === "filter") filter();
    else if (mode === "peek") peek();
    else other?.();
  };
  return {
    filter: () => openFilter(memory),
    filterRepo: () => void searchWhole(memory, "repo"),
    backToQuery: () => set({ typing: true, selected: 0 }),
    navDown: inReading(() => selectBy(1), () => step(1), others.navDown),
    navUp: inReading(() => selectBy(-1), () => step(-1), others.navUp),
    scrollDown: inReading(() => selectBy(12), () => scroll(1), others.scrollDown),
    scrollUp: inReading(() => selectBy(-12), () => scroll(-1), others.scrollUp),
    peek: () => startPeek(memory),
  };
}

// The root's remembered modes, for reading started by the mouse.
let rootMemory: ModeMemory | null = null;

/** A double click on a cell holding a task: the cursor goes there and the
 * task is read. A read starts only from the grid's own mode; in a mode shown
 * over the grid (a move, the postpone entry, an editor) the click is not
 * taken, so it is not traced either. */
export function peekCell(cell: string): void {
  if (store().mode !== "normal" || !rootMemory) return;
  traceAction("peek", "click");
  store().setCell(cell);
  startPeek(rootMemory);
}

/** A file dropped anywhere but on the task view is refused, so that the
 * window never navigates to it; other drops (text into a field) go on. */
export function guardFileDrops(target: Document): () => void {
  const files = (event: DragEvent) => event.dataTransfer?.types.includes("Files") === true;
  const over = (event: DragEvent) => {
    if (!files(event) || event.defaultPrevented) return;
    event.preventDefault();
    event.dataTransfer!.dropEffect = "none";
  };
  const drop = (event: DragEvent) => {
    if (files(event)) event.preventDefault();
  };
  target.addEventListener("dragover", over);
  target.addEventListener("drop", drop);
  return () => {
    target.removeEventListener("dragover", over);
    target.removeEventListener("drop", drop);
  };
}
