// The Inbox: its lists and sections, opening and refreshing it, what it says
// of its captures, the selected row and the marks, the local stars and
// postponements of captures, and the poll that raises notifications of the
// arrivals and keeps the badge.
// Other features act on the Inbox through `inboxEntry`, `refreshInbox`,
// `openInbox` and the capture functions below.

import { create } from "zustand";
import {
  focusWindow,
  loadCaptures,
  loadDue,
  notifyDesktop,
  onNotificationAction,
  setBadgeCount,
  showWindow,
  unminimizeWindow,
  type CapturesView,
  type DueView,
  type InboxItemView,
  type ProblemView,
} from "../client";
import { afterPaint } from "../frames";
import { folderPath, newProblems, parentPath, problemKey, problemsNotice } from "../folders/rules";
import { currentFolder, session, tabsRestored, useSession } from "../folders/session";
import type { Mode } from "../modes";
import { mergeOrder, rowSlots, selectedSlot, type Row } from "../lists/slots";
import type { InboxSection } from "../reading/rules";
import { connectInbox } from "../reading/sources";
import { answerFor, type LocalPostponement, type ScreenTask } from "../screen";
import { notifyError, useStore } from "../store";
import {
  arrivals,
  captureRow,
  dueCounts,
  dueRow,
  makeSection,
  newArrivals,
  notificationsFor,
  sectionName,
  sectionOrder,
  tappedSection,
  type Section,
} from "./rules";

/** The Inbox as last opened, with the lists merged in since. */
export type InboxData = {
  captures: readonly InboxItemView[];
  due: readonly DueView[];
  /** The folder sections' order, by folder name. */
  order: readonly string[];
  /** The slot order of each section: Captured under null. */
  rowOrders: ReadonlyMap<string | null, readonly string[]>;
  section: number;
  slot: number;
};

export type InboxState = {
  /** Absent until the Inbox is first opened. */
  data: InboxData | null;
  /** The lists as last read, by a poll or an opening. */
  read: { captures: readonly InboxItemView[]; due: readonly DueView[] } | null;
  /** Captures plus due tasks, as last read. */
  count: number;
  dueByFolder: Readonly<Record<string, number>>;
  stars: ReadonlySet<string>;
  postponements: ReadonlyMap<string, LocalPostponement>;
  /** The Inbox view stands in place of the board: in mode `inbox`, and in
   * the modes entered from it (overlays, the postpone entry, a move, a peek,
   * an editor) until one of them leaves for another view. */
  shown: boolean;
};

export const useInbox = create<InboxState>()(() => ({
  data: null,
  read: null,
  count: 0,
  dueByFolder: {},
  stars: new Set(),
  postponements: new Map(),
  shown: false,
}));

const OVER_INBOX: readonly Mode[] = ["help", "palette", "syncHelp", "wait", "move", "peek", "create"];

useStore.subscribe((now, before) => {
  if (now.mode === before.mode) return;
  const shown = now.mode === "inbox" || (OVER_INBOX.includes(now.mode) && useInbox.getState().shown);
  if (shown !== useInbox.getState().shown) useInbox.setState({ shown });
});

const inbox = useInbox.getState;
const set = useInbox.setState;
const store = useStore.getState;

/** The folder path the Inbox works from: the current folder, else the
 * repository target. */
export function inboxPath(): string | null {
  const target = session().target;
  return currentFolder() ?? (typeof target === "string" ? target : null);
}

/** The path an entry of a section acts on: the repository root for
 * Captured, the folder's path for a folder section. */
export function sectionPath(folder: string | null): string | null {
  const path = inboxPath();
  if (path === null) return null;
  return folder === null ? parentPath(path) : folderPath(path, folder);
}

// ---- Sections and the selection ---------------------------------------------------

// The sections last built and what they were built from: the view, the key
// handlers and the reading views all ask for them, and a list keeps its rows
// (the same objects) until the Inbox changes, so that unchanged rows are not
// drawn again.
let built: { from: [InboxData, ReadonlySet<string>, ReadonlyMap<string, LocalPostponement>]; sections: Section[] } | null = null;

/** The sections of the Inbox as it stands: Captured, then the folder sections. */
export function sectionsOf(state: InboxState = inbox()): Section[] {
  const { data, stars, postponements } = state;
  if (!data) return [];
  if (built && built.from[0] === data && built.from[1] === stars && built.from[2] === postponements) return built.sections;
  built = { from: [data, stars, postponements], sections: buildSections(data, stars, postponements) };
  return built.sections;
}

function buildSections(data: InboxData, stars: ReadonlySet<string>, postponements: ReadonlyMap<string, LocalPostponement>): Section[] {
  const captured = data.captures.map((c) => captureRow(c, stars.has(c.id), postponements.get(c.id)?.inPhrase() ?? null));
  const folders = data.order.map((folder) =>
    makeSection(folder, data.due.filter((row) => row.folder === folder).map(dueRow), data.rowOrders.get(folder) ?? []),
  );
  return [makeSection(null, captured, data.rowOrders.get(null) ?? []), ...folders];
}

/** The current section and its selected row (null in an empty section). */
export function inboxEntry(): { section: Section; row: Row | null; path: string | null } | null {
  const data = inbox().data;
  if (!data) return null;
  const section = sectionsOf()[data.section];
  if (!section) return null;
  const row = section.slots[selectedSlot(section.slots, data.slot)] ?? null;
  return { section, row, path: sectionPath(section.folder) };
}

/** Selects a section at its first row (or last, `atEnd`); the marks go. */
export function selectSection(index: number, atEnd = false): void {
  const data = inbox().data;
  const section = sectionsOf()[index];
  if (!data || !section) return;
  const present = rowSlots(section.slots);
  set({ data: { ...data, section: index, slot: (atEnd ? present[present.length - 1] : present[0]) ?? 0 } });
  store().clearMarks();
}

export function selectSlot(slot: number): void {
  const data = inbox().data;
  if (data) set({ data: { ...data, slot } });
}

// ---- Opening and refreshing -----------------------------------------------------------

async function readLists(path: string): Promise<[InboxItemView[], DueView[]]> {
  const [captured, due] = await Promise.all([loadCaptures(path), loadDue(path)]);
  heardProblems(captured);
  return [captured.captures, due];
}

function counted(captures: readonly unknown[], due: readonly DueView[]): Pick<InboxState, "count" | "dueByFolder"> {
  return { count: captures.length + due.length, dueByFolder: dueCounts(due) };
}

const readFailed = (error: unknown) => notifyError(`Could not read the inbox: ${String(error)}`);

/** Opens the Inbox at a folder's section (Captured for null or a folder with
 * nothing due), at a task of it when given. Lists read before open it at
 * once, and it reads them again behind the first frame. A failing reading
 * says so. */
export async function openInbox(folder: string | null, taskId?: string): Promise<void> {
  const path = inboxPath();
  if (path === null) return;
  const read = inbox().read;
  if (read) {
    showInbox(read.captures, read.due, folder, taskId);
    refreshAfterFrame();
    return;
  }
  let captures: InboxItemView[];
  let due: DueView[];
  try {
    [captures, due] = await readLists(path);
  } catch (error) {
    readFailed(error);
    return;
  }
  showInbox(captures, due, folder, taskId);
}

// The reading again that follows an opening waits until the opening's frame
// is painted (or a short while when no frame runs, as in a hidden window),
// so that neither the reading nor what it changes weighs on that frame. An
// opening meanwhile takes over the one still waiting.
let refreshing = 0;

function refreshAfterFrame(): void {
  const ticket = ++refreshing;
  afterPaint(() => {
    const path = inboxPath();
    if (ticket !== refreshing || path === null) return;
    refreshing++;
    readLists(path).then(([captures, due]) => takeLists(captures, due), readFailed);
  });
}

function showInbox(captures: readonly InboxItemView[], due: readonly DueView[], folder: string | null, taskId?: string): void {
  const counts = counted(captures, due);
  const order = sectionOrder(session().tabs, counts.dueByFolder);
  const rowOrders = new Map<string | null, readonly string[]>([[null, captures.map((c) => c.id)]]);
  for (const name of order) rowOrders.set(name, due.filter((row) => row.folder === name).map((row) => row.id));
  const section = folder !== null && counts.dueByFolder[folder] ? order.indexOf(folder) + 1 : 0;
  const ids = rowOrders.get(section === 0 ? null : order[section - 1]) ?? [];
  const slot = taskId === undefined ? 0 : Math.max(ids.indexOf(taskId), 0);
  set({ ...counts, read: { captures, due }, data: { captures, due, order, rowOrders, section, slot } });
  store().clearMarks();
  store().setMode("inbox");
  sayProblems();
}

/** Takes fresh lists in: the counts, and when the Inbox exists its lists,
 * its section order extended and every row order merged, so that open lists
 * keep their places. Marks of rows no longer in the current section go. */
export function takeLists(captures: readonly InboxItemView[], due: readonly DueView[]): void {
  // Lists read again unchanged change nothing, and draw nothing again.
  const read = inbox().read;
  if (read && sameList(read.captures, captures) && sameList(read.due, due)) return;
  const counts = { ...counted(captures, due), read: { captures, due } };
  const data = inbox().data;
  if (!data) return set(counts);
  const order = sectionOrder(session().tabs, counts.dueByFolder, data.order);
  const rowOrders = new Map<string | null, readonly string[]>();
  for (const name of [null, ...order]) {
    const ids = name === null ? captures.map((c) => c.id) : due.filter((row) => row.folder === name).map((row) => row.id);
    rowOrders.set(name, mergeOrder(data.rowOrders.get(name) ?? [], ids));
  }
  set({ ...counts, data: { ...data, captures, due, order, rowOrders } });
  const marks = store().marks;
  const held = new Set(sectionsOf()[data.section]?.rows.map((row) => row.id) ?? []);
  if (store().mode === "inbox" && [...marks].some((mark) => !held.has(mark))) store().markAll([...marks].filter((mark) => held.has(mark)));
}

function sameList<T extends object>(a: readonly T[], b: readonly T[]): boolean {
  return a === b || (a.length === b.length && a.every((item, i) => JSON.stringify(item) === JSON.stringify(b[i])));
}

/** Reads the lists again after an operation on Inbox tasks; a failure
 * leaves everything as it was. */
export async function refreshInbox(): Promise<void> {
  const path = inboxPath();
  if (path === null) return;
  try {
    const [captures, due] = await readLists(path);
    takeLists(captures, due);
  } catch {
    // the next poll tries again
  }
}

// ---- What the Inbox says of its captures ----------------------------------------

// The problems of the captures as last read, and those already said. As a
// folder's, a problem is said once while the Inbox shows, and again only
// after a reading without it; one read while the Inbox is away is said when
// it opens.
let problems: readonly ProblemView[] = [];
let problemsSaid: ReadonlySet<string> | undefined;

function heardProblems(captured: CapturesView): void {
  problems = captured.problems;
  if (inbox().shown) sayProblems();
}

function sayProblems(): void {
  const fresh = newProblems(problems, problemsSaid);
  problemsSaid = new Set(problems.map(problemKey));
  const notice = problemsNotice(fresh, "the Inbox");
  if (notice) store().notify(notice);
}

// ---- Local stars and postponements of captures --------------------------------------------

/** Flips the local star of captures: all starred unless the first already is,
 * then all unstarred. The marks go. */
export function toggleCaptureStars(ids: readonly string[]): void {
  if (ids.length === 0) return;
  const stars = new Set(inbox().stars);
  const on = !stars.has(ids[0]);
  for (const id of ids) {
    if (on) stars.add(id);
    else stars.delete(id);
  }
  set({ stars });
  store().clearMarks();
}

/** Records a postponement for captures (a capture postponed again takes the
 * new one); the postpone entry calls it for a capture. */
export function postponeCaptures(ids: readonly string[], postponement: LocalPostponement): void {
  const postponements = new Map(inbox().postponements);
  for (const id of ids) postponements.set(id, postponement);
  set({ postponements });
}

/** Forgets a filed capture's local star and postponement. */
export function forgetCapture(id: string): void {
  const stars = new Set(inbox().stars);
  const postponements = new Map(inbox().postponements);
  stars.delete(id);
  postponements.delete(id);
  set({ stars, postponements });
}

// ---- The poll, notifications and the badge ---------------------------------------------------

const POLL_EVERY_MS = 30_000;

// A poll reads every folder, and a folder's first load may repair it: the
// current folder's own load goes first, so that its repairs are committed as
// its opening rather than left for a later commit to sweep up.
function folderLoaded(): boolean {
  const folder = currentFolder();
  return tabsRestored() && (folder === null || session().views[folder] !== undefined);
}

let memory: ReadonlySet<string> | null = null;
let polling = false;
let lastPoll = -Infinity;
// The lists the last poll took in. An unchanged answer is the very object
// answered before, so lists that are these objects bring nothing new.
let polledLists: { due: readonly DueView[]; captures: readonly InboxItemView[] } | null = null;

/** One poll: the lists, notifications of the arrivals since the last poll
 * (none on the first; one per section for more than three), the badge and
 * the counts. Dropped while one runs and
 * within a second of the last. */
export async function pollInbox(): Promise<void> {
  const path = inboxPath();
  const now = performance.now();
  if (path === null || !folderLoaded() || polling || now - lastPoll < 1000) return;
  lastPoll = now;
  polling = true;
  let due: DueView[];
  let captured: CapturesView;
  try {
    [due, captured] = await Promise.all([loadDue(path), loadCaptures(path)]);
  } catch {
    return;
  } finally {
    polling = false;
  }
  heardProblems(captured);
  const { captures } = captured;
  if (polledLists?.due === due && polledLists.captures === captures) return;
  polledLists = { due, captures };
  const items = arrivals(due, captures);
  for (const notification of notificationsFor(newArrivals(items, memory))) notifyDesktop(notification).catch(() => {});
  memory = new Set(items.map((item) => item.key));
  setBadgeCount(items.length > 0 ? items.length : null).catch(() => {});
  takeLists(captures, due);
}

/** A notification's action: a tap brings the window up and, unless a task
 * is being written, opens its section. */
export async function openFromNotification(actionId: string, extra: unknown): Promise<void> {
  const folder = tappedSection(actionId, extra);
  if (folder === undefined) return;
  for (const step of [unminimizeWindow, showWindow, focusWindow]) await step().catch(() => {});
  if (store().mode !== "create") await openInbox(folder);
}

let started = false;

/** Starts the poll (once the Inbox's folder path is known and its folder
 * loaded, again on every change of that path, every 30 s and on window
 * focus) and the taps on its notifications. Runs once per page. */
export function startInbox(): void {
  if (started) return;
  started = true;
  void onNotificationAction((action) => void openFromNotification(action.actionId, action.notification?.extra)).catch(() => {});
  let polled: string | null = null;
  const follow = () => {
    const path = inboxPath();
    if (path === null || path === polled || !folderLoaded()) return;
    polled = path;
    lastPoll = -Infinity;
    void pollInbox();
  };
  useSession.subscribe(follow);
  follow();
  setInterval(() => void pollInbox(), POLL_EVERY_MS);
  window.addEventListener("focus", () => void pollInbox());
}

// ---- What the task actions see of the Inbox ----------------------------------------------

// The current section's rows, marked by id, each acting in the section's
// folder (the repository root for Captured); undo looks among every
// capture and due row for what came back. An action on its rows reads the
// lists again, and the captures keep their stars and postponements here
// until they are filed.
answerFor("inbox", {
  answer: () => {
    const entry = inboxEntry();
    if (!entry || entry.path === null) return { tasks: [], selected: null };
    const folder = entry.path;
    const kind = entry.section.folder === null ? "capture" : "due";
    const tasks = entry.section.rows.map((row): ScreenTask => ({ id: row.id, title: row.title, folder, kind, mark: row.id }));
    return { tasks, selected: tasks.find((task) => task.id === entry.row?.id) ?? null };
  },
  listed: () => {
    const data = inbox().data;
    return data ? [...data.captures.map((c) => c.id), ...data.due.map((d) => d.id)] : [];
  },
  select: (id) => {
    const data = inbox().data;
    const index = sectionsOf().findIndex((section) => section.rows.some((row) => row.id === id));
    if (!data || index < 0) return false;
    const slot = sectionsOf()[index].slots.findIndex((row) => row?.id === id);
    set({ data: { ...data, section: index, slot } });
    return true;
  },
  afterChange: refreshInbox,
  starCaptures: toggleCaptureStars,
  postponeCaptures,
});

// ---- What the reading views see of the Inbox -------------------------------------------

// A section as the filter and peek runs read it: its rows in list order.
function readingSection(section: Section): InboxSection {
  const rows = section.slots.flatMap((row) => (row ? [{ id: row.id, title: row.title, star: row.star }] : []));
  return { folder: section.folder, path: sectionPath(section.folder) ?? "", rows };
}

connectInbox({
  sections: () => sectionsOf().map(readingSection),
  current: () => {
    const entry = inbox().shown ? inboxEntry() : null;
    if (!entry) return null;
    const section = readingSection(entry.section);
    return { section, selected: Math.max(section.rows.findIndex((row) => row.id === entry.row?.id), 0) };
  },
  has: (id) => {
    const data = inbox().data;
    return !!data && (data.captures.some((c) => c.id === id) || data.due.some((d) => d.id === id));
  },
  captureStar: (id) => inbox().stars.has(id),
  open: (section, id) => void openInbox(section === sectionName(null) ? null : section.slice(0, -" (inbox)".length), id),
});
