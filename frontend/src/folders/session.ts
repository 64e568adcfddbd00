// The session the application root owns: the target folder, the tabs, the
// folder cache kept fresh, the landing per folder, the attention list, and
// the view state saved for the next start. Views read it through
// `useSession`; flows read and update it through `session()` synchronously,
// so a flow that awaited a command works on the tabs as they stand now.

import { create } from "zustand";
import {
  discardHeldFolders,
  folderFingerprint,
  getState,
  listVelmoFolders,
  loadFolder,
  onFolderChanged,
  openFolder,
  openTarget,
  rescueStrays,
  setState,
  watchFolder,
  type CellView,
  type FolderView,
  type PageView,
  type SessionStateView,
} from "../client";
import { arrivalCell, resolveLanding, restoredIndex, placeCell, type AttentionEntry, type Landing } from "../grid";
import { keysHandled } from "../keys/bind";
import { keyLabel } from "../keys/match";
import { viewOf } from "../screen";
import { notifyError, useStore } from "../store";
import { afterStart, markStartup } from "../startup";
import { afterSyncs, noteFolderChange, syncsInFlight } from "../syncs";
import {
  folderName,
  folderPath,
  goneNotice,
  missingEntry,
  newProblems,
  problemKey,
  problemsNotice,
  pruneTabs,
  rescuedEntry,
  restoreTabs,
  type Tabs,
} from "./rules";

export type SessionState = {
  /** undefined while looking, null for none (a first run), else the path. */
  target: string | null | undefined;
  tabs: string[];
  active: number;
  /** The last view loaded per folder path. */
  views: Readonly<Record<string, FolderView>>;
  attention: readonly AttentionEntry[];
  /** The "Needs attention" dialog is open. */
  attentionOpen: boolean;
  /** A task being written, drawn in its cell until the back end answers. */
  pending: PendingTask | null;
};

/** A task sent to be written into the empty `cell.cell` of page `pageKey` of
 * the folder `path`. Only the board draws it: it is in no view, so nothing
 * acts on it, and its id is empty until the back end names it. */
export type PendingTask = { path: string; pageKey: string; cell: CellView };

export const useSession = create<SessionState>()(() => ({
  target: undefined,
  tabs: [],
  active: 0,
  views: {},
  attention: [],
  attentionOpen: false,
  pending: null,
}));

export const session = useSession.getState;
const update = useSession.setState;

/** The current folder's path: the active tab's folder, or null without tabs. */
export function currentFolder(): string | null {
  const { target, tabs, active } = session();
  const name = tabs[active];
  return typeof target === "string" && name !== undefined ? folderPath(target, name) : null;
}

/** The current folder's cached view, or undefined. */
export function currentView(): FolderView | undefined {
  const path = currentFolder();
  return path === null ? undefined : session().views[path];
}

// ---- Memory kept beside the store (nothing draws it) ---------------------

let known: string[] | null = null;
// The fingerprint each folder had just before the load its cached view came
// from began: a change made since differs from it.
const fingerprints = new Map<string, string>();
// The fingerprint the newest load of each folder began from, while it runs
// too: a change the poll finds is in that load when the folder still has it.
const loadingFrom = new Map<string, string>();
// The newest load after a command of ours, per folder: when it began and from
// which fingerprint. The watcher reports the command's own writes some 200 ms
// after them; a report that soon which finds the folder as that load found it
// is their echo.
const ownLoads = new Map<string, { print: string; at: number }>();
const ECHO_MS = 1000;
const problemsSeen = new Map<string, Set<string>>();
const landings = new Map<string, Landing>();
const dismissed = new Set<string>();
export const inOperation = new Set<string>();
// The landing to apply when the current folder's view arrives, and the count
// of handled keys when it was asked for.
let pending: { path: string; landing: Landing; keys: number } | null = null;
let restoreFinished = false;
let lastReloadStart = -Infinity;
let lastLoadError: string | null = null;

// ---- The remembered span -----------------------------------------------------

/** The postpone entry's remembered span as the saved view state keeps it: in
 * key form, restored at start and saved with the rest whenever it changes. */
export type RememberedSpan = {
  restore(key: string | null | undefined): void;
  key(): string | null;
  subscribe(changed: () => void): void;
};

let rememberedSpan: RememberedSpan = { restore() {}, key: () => null, subscribe() {} };

/** Called once by the module that keeps the remembered span. */
export function keepRememberedSpan(span: RememberedSpan): void {
  rememberedSpan = span;
}

// ---- Attention -------------------------------------------------------------

/** Adds entries whose keys are neither dismissed nor listed yet. */
export function addAttention(entries: readonly AttentionEntry[], evenDismissed = false): void {
  let list = session().attention;
  for (const entry of entries) {
    if ((!evenDismissed && dismissed.has(entry.key)) || list.some((e) => e.key === entry.key)) continue;
    list = [...list, entry];
  }
  update({ attention: list });
}

export function dismissAttention(key: string): void {
  dismissed.add(key);
  update({ attention: session().attention.filter((entry) => entry.key !== key) });
}

// ---- Landing ---------------------------------------------------------------

/** Applies a landing to a view of the current folder: the page count, the
 * page, then the cell, or on the Postponed page the task's row (the first
 * row stays selected when the task no longer waits). A page key no longer
 * there changes nothing. */
export function applyLanding(landing: Landing, view: FolderView): void {
  const index = resolveLanding(landing, view);
  if (index === null) return;
  const store = useStore.getState();
  store.setPageCount(view.pages.length);
  store.setPage(index);
  const cell = "cell" in landing ? landing.cell : undefined;
  if (cell) store.setCell(cell);
  if ("task" in landing && landing.task !== undefined) viewOf("postponed")?.select?.(landing.task);
}

/** Goes to page `index` (clamped) and, on a page, to its first empty cell. */
export function goToPage(index: number): void {
  const store = useStore.getState();
  const clamped = Math.min(Math.max(index, 0), store.pageCount);
  store.setPage(clamped);
  if (clamped < store.pageCount) store.setCell(arrivalCell(currentView()?.pages[clamped]));
}

/** Lands on the active tab's folder: its remembered landing, else page 1;
 * at once from the cache, else when its view arrives. */
export function landOnActive(): void {
  const name = session().tabs[session().active];
  const path = currentFolder();
  if (name === undefined || path === null) return;
  const landing = landings.get(name) ?? { index: 0 };
  const view = session().views[path];
  if (view) {
    pending = null;
    applyLanding(landing, view);
    refreshIfChanged(path);
  } else {
    useStore.getState().setPage(0);
    pending = { path, landing, keys: keysHandled() };
  }
}

/** Leaves the modes other than browsing and creating, then lands. */
export function switchToActive(): void {
  const store = useStore.getState();
  if (!["normal", "postponed", "create"].includes(store.mode)) store.setMode("normal");
  landOnActive();
}


// ---- Tabs --------------------------------------------------------------------

export function setTabs(next: Tabs): void {
  update({ tabs: next.tabs, active: next.active });
}

/** Opens a folder by name in a tab of its own and switches to it. */
export async function openInTab(name: string): Promise<boolean> {
  const { target } = session();
  if (typeof target !== "string") return false;
  try {
    await openFolder(folderPath(target, name));
  } catch (error) {
    notifyError(`Could not open ${name} folder: ${String(error)}`);
    return false;
  }
  if (known && !known.includes(name)) known = [...known, name];
  dismissAttention(`missing:${name}`);
  const { tabs } = session();
  const at = tabs.indexOf(name);
  setTabs(at >= 0 ? { tabs, active: at } : { tabs: [...tabs, name], active: tabs.length });
  switchToActive();
  return true;
}

export function selectTab(index: number): void {
  if (index < 0 || index >= session().tabs.length) return;
  update({ active: index });
  switchToActive();
}

/** Removes gone folders' tabs; lands when the active folder changed. */
export function pruneGone(gone: ReadonlySet<string>): void {
  const before = session().tabs[session().active];
  setTabs(pruneTabs(session(), gone));
  if (session().tabs[session().active] !== before) landOnActive();
}

// ---- Loading ---------------------------------------------------------------

// The newest reload asked per folder path. Loads run on the back end's
// workers, so an older load's answer can arrive after a newer one's: only the
// newest is applied, and an older caller is answered as the newest is.
const newestReloads = new Map<string, Promise<FolderView | null>>();

/** Reloads the current folder: the cache, the fingerprint and the problems
 * seen; answers the view, or null when the current folder changed meanwhile.
 * A failed load rejects with its error. `ours` is false for a load asked by
 * a change reported from outside rather than after a command of ours. */
export function reloadCurrent(ours = true): Promise<FolderView | null> {
  const path = currentFolder();
  if (path === null) return Promise.resolve(null);
  const began = (lastReloadStart = performance.now());
  const newer = () => newestReloads.get(path) !== reload;
  // The fingerprint comes first, so that a change made while the folder
  // loads differs from it.
  const reload: Promise<FolderView | null> = fingerprintOf(path).then((print) => {
    if (!newer()) beginLoad(path, print, ours ? began : null);
    return loadFolder(path).then(
      (view) => (newer() ? newestReloads.get(path)! : reloaded(path, view, print)),
      (error: unknown) => {
        if (newer()) return newestReloads.get(path)!;
        throw error;
      },
    );
  });
  newestReloads.set(path, reload);
  return reload;
}

/** The folder's fingerprint, or null when it cannot be taken. */
const fingerprintOf = (path: string): Promise<string | null> => folderFingerprint(path).catch(() => null);

function beginLoad(path: string, print: string | null, ownAt: number | null): void {
  if (print === null) {
    loadingFrom.delete(path);
    ownLoads.delete(path);
    return;
  }
  loadingFrom.set(path, print);
  if (ownAt !== null) ownLoads.set(path, { print, at: ownAt });
}

function reloaded(path: string, view: FolderView, print: string | null): FolderView | null {
  lastLoadError = null;
  update({ views: { ...session().views, [path]: view } });
  if (print === null) fingerprints.delete(path);
  else fingerprints.set(path, print);
  const fresh = newProblems(view.problems, problemsSeen.get(path));
  problemsSeen.set(path, new Set(view.problems.map(problemKey)));
  if (currentFolder() !== path) return null;
  arrived(path, view);
  const notice = problemsNotice(fresh, "this folder");
  if (notice) useStore.getState().notify(notice);
  return view;
}

// A view of the current folder arrived: the pending landing, unless a key was
// pressed since it was asked for (the page and cell chosen then stay), or the
// page count.
function arrived(path: string, view: FolderView): void {
  const asked = pending?.path === path ? pending : null;
  if (asked) pending = null;
  if (asked && asked.keys === keysHandled()) applyLanding(asked.landing, view);
  else useStore.getState().setPageCount(view.pages.length);
  if (!firstViewSeen) firstView();
}

/** A reload whose errors go to the load-error rule; answers the view as
 * `reloadCurrent` does, or null after an error. */
export async function reloadQuietly(ours = true): Promise<FolderView | null> {
  const path = currentFolder();
  try {
    return await reloadCurrent(ours);
  } catch (error) {
    if (path !== null) await loadFailed(path, String(error));
    return null;
  }
}

async function loadFailed(path: string, error: string): Promise<void> {
  if (inOperation.has(path)) return;
  // A sync in flight may be changing the folders under the load: look again
  // once none is, so that a folder gone meanwhile is still noticed.
  if (syncsInFlight() > 0) return afterSyncs(() => void (currentFolder() === path && reloadQuietly(false)));
  const gone = await reconcile();
  const name = folderName(path);
  if (gone.includes(name) || !session().tabs.includes(name)) return;
  const text = `Could not open ${name || "the folder"}: ${error}`;
  if (text === lastLoadError) return;
  lastLoadError = text;
  notifyError(text);
}

// Reloads a cached folder when its fingerprint changed or is not known.
function refreshIfChanged(path: string): void {
  const remembered = fingerprints.get(path);
  if (remembered === undefined) {
    void reloadQuietly(false);
    return;
  }
  folderFingerprint(path).then(
    (print) => {
      if (print !== remembered && currentFolder() === path) void reloadQuietly(false);
    },
    () => currentFolder() === path && void reloadQuietly(false),
  );
}

let reconciling: Promise<string[]> | null = null;

/** Checks the tabs against the folders on disk: gone tabs are closed and
 * announced; answers their names. One runs at a time. */
export function reconcile(): Promise<string[]> {
  reconciling ??= reconcileOnce().finally(() => (reconciling = null));
  return reconciling;
}

async function reconcileOnce(): Promise<string[]> {
  const { target } = session();
  if (typeof target !== "string") return [];
  let names: string[];
  try {
    names = await listVelmoFolders(target);
  } catch {
    return [];
  }
  if (names.length === 0) return [];
  const previous = known;
  known = names;
  const operating = new Set([...inOperation].map(folderName));
  const gone = session().tabs.filter((tab) => !names.includes(tab) && !operating.has(tab));
  if (gone.length === 0) return [];
  pruneGone(new Set(gone));
  const appeared = previous ? names.filter((name) => !previous.includes(name)) : [];
  useStore.getState().notify(goneNotice(gone, appeared.length === 1 ? appeared[0] : null, keyLabel("Mod+T")));
  addAttention(gone.map(missingEntry), true);
  return gone;
}

// ---- Start -----------------------------------------------------------------

let firstViewSeen = false;
// The view state as the last run left it, read once at start.
let savedAtStart: SessionStateView | null = null;
let started = false;

/** The start sequence: the target, the known folders and the saved tabs,
 * then the active tab's folder. Runs once per page. */
export async function startSession(): Promise<void> {
  if (started) return;
  started = true;
  await begin(await findTarget());
}

/** After a first run: looks for the target again and starts on it, with the
 * notice for a repository made at `made`. Answers whether a target was found;
 * without one the first run starts again. */
export async function handOver(made?: string): Promise<boolean> {
  const target = await findTarget();
  if (target !== null) {
    useStore.getState().setMode("normal");
    if (made !== undefined) useStore.getState().notify(`Made a git repo for your tasks at ${made}`);
  }
  await begin(target);
  return target !== null;
}

// The target, or null for none (a first run).
function findTarget(): Promise<string | null> {
  return openTarget().catch(() => null);
}

async function begin(target: string | null): Promise<void> {
  update({ target });
  if (target === null) {
    useStore.getState().setMode("firstRun");
    return;
  }
  const folders = listVelmoFolders(target).then(
    (names) => (names.length > 0 ? names : null),
    () => null,
  );
  const saved = getState().catch(() => null);
  // Both take the repository lock, which the first folder's load needs.
  afterStart(() => {
    discardHeldFolders(target).catch(() => {});
    rescueStrays(target).then(
      (rescued) => addAttention(rescued.map(rescuedEntry)),
      () => {},
    );
  });
  const [names, state] = await Promise.all([folders, saved]);
  known = names;
  savedAtStart = state;
  rememberedSpan.restore(state?.lastSpan);
  if (state?.tabs) {
    const restored = restoreTabs(state.tabs, state.activeTab, known);
    setTabs(restored);
    if (restored.gone.length > 0) {
      useStore.getState().notify(goneNotice(restored.gone, null, keyLabel("Mod+T")));
      addAttention(restored.gone.map(missingEntry), true);
    }
  } else {
    await openFolder(target).catch(() => {});
    setTabs({ tabs: [folderName(target)], active: 0 });
  }
  restoreFinished = true;
  followCurrentFolder();
  useSession.subscribe((now, before) => {
    if (now.tabs !== before.tabs || now.active !== before.active) {
      // The position in the store still belongs to the folder left; the
      // landing on the new one records its own.
      followCurrentFolder();
      saveSoon();
    }
  });
  useStore.subscribe((now, before) => {
    if (now.pageIndex !== before.pageIndex || now.pageCount !== before.pageCount || now.cell !== before.cell) rememberLanding();
    if (now.pageIndex !== before.pageIndex || now.pageCount !== before.pageCount) saveSoon();
  });
  rememberedSpan.subscribe(saveSoon);
  startPolling();
}

// The first view restores the saved page, once.
function firstView(): void {
  firstViewSeen = true;
  markStartup("ui: first folder answered");
  const name = session().tabs[session().active];
  if (!savedAtStart || savedAtStart.lastFolder !== name) return;
  const store = useStore.getState();
  const index = restoredIndex(savedAtStart.lastPage, store.pageCount);
  if (index > 0) store.setPage(index);
}

// ---- Keeping the current folder fresh ---------------------------------------

let watched: string | null = null;
let stopWatching: () => void = () => {};
let baseline: string | null = null;

// Each change of the current folder: the watcher follows it, the poll starts
// over, and a folder without a cached view loads.
function followCurrentFolder(): void {
  const path = currentFolder();
  if (path === watched) return;
  watched = path;
  baseline = null;
  noteFolderChange();
  stopWatching();
  stopWatching = () => {};
  if (path === null) return;
  if (!session().views[path]) void reloadQuietly(false);
  // Listening comes before the watch, so that no change it reports is lost.
  onFolderChanged(() => currentFolder() === path && void reloadUnlessEcho(path))
    .then(async (stop) => {
      if (watched !== path) return stop();
      stopWatching = stop;
      await watchFolder(path);
    })
    .catch(async (error: unknown) => {
      if (watched !== path) return;
      // A folder gone before its watch started is noticed as gone.
      if ((await reloadQuietly(false)) !== null) notifyError(`Not watching for changes: ${String(error)}`);
    });
}

// A change the watcher reported: a load, unless it is the echo of a command
// of ours whose load, begun after its writes, already shows them.
async function reloadUnlessEcho(path: string): Promise<void> {
  const own = ownLoads.get(path);
  if (own && performance.now() - own.at <= ECHO_MS && (await fingerprintOf(path)) === own.print) return;
  if (currentFolder() === path) void reloadQuietly(false);
}

// The other tabs' folders load in the background, one at a time: soon after
// the current view appears when one has no view yet, and every 30 s those
// whose fingerprint changed since their last load. A change of the tabs, the
// current folder or its view starts both over.
let backgroundTimers: ReturnType<typeof setTimeout>[] = [];
let backgroundRound = 0;

function scheduleBackground(): void {
  backgroundTimers.forEach(clearTimeout);
  const round = ++backgroundRound;
  const current = currentFolder();
  const { target, tabs, views } = session();
  if (current === null || typeof target !== "string" || !views[current]) return;
  const others = tabs.map((tab) => folderPath(target, tab)).filter((path) => path !== current);
  if (others.length === 0) return;
  const loadOthers = async () => {
    for (const path of others) {
      if (round !== backgroundRound) return;
      try {
        // The fingerprint from before the load: a change made meanwhile
        // differs from it, so switching to the tab loads the folder again.
        const print = await folderFingerprint(path);
        if (session().views[path] && fingerprints.get(path) === print) continue;
        const reloadBefore = newestReloads.get(path);
        const view = await loadFolder(path);
        // A reload asked meanwhile answers a newer view than this one.
        if (path !== currentFolder() && newestReloads.get(path) === reloadBefore) {
          update({ views: { ...session().views, [path]: view } });
          fingerprints.set(path, print);
        }
      } catch {
        // a background load fails quietly
      }
    }
  };
  if (others.some((path) => !views[path])) backgroundTimers.push(setTimeout(loadOthers, 250));
  backgroundTimers.push(setInterval(loadOthers, 30_000));
}

function startPolling(): void {
  useSession.subscribe((now, before) => {
    const current = currentFolder();
    const viewChanged = current !== null && now.views[current] !== before.views[current];
    if (now.tabs !== before.tabs || now.active !== before.active || viewChanged) scheduleBackground();
  });
  scheduleBackground();
  let asking = false;
  setInterval(() => {
    const path = currentFolder();
    if (asking || path === null) return;
    asking = true;
    folderFingerprint(path)
      .then(
        (print) => {
          if (currentFolder() !== path) return;
          const changed = baseline !== null && print !== baseline;
          baseline = print;
          if (!changed) return;
          noteFolderChange();
          // A load begun from this fingerprint already shows the change.
          if (print !== loadingFrom.get(path)) void reloadQuietly(false);
        },
        () => {},
      )
      .finally(() => (asking = false));
  }, 1000);
  const onFocus = () => {
    if (performance.now() - lastReloadStart >= 1000) void reloadQuietly(false);
  };
  window.addEventListener("focus", onFocus);
  document.addEventListener("visibilitychange", onFocus);
}

// ---- The view state ------------------------------------------------------------

// Where the user is in the active folder, kept for when its tab shows again.
function rememberLanding(): void {
  const name = session().tabs[session().active];
  if (name === undefined || currentView() === undefined) return;
  const { pageIndex, pageCount, cell } = useStore.getState();
  landings.set(name, pageIndex === pageCount ? { postponed: true } : { index: pageIndex, cell });
}

let saveTimer: ReturnType<typeof setTimeout> | undefined;

function saveSoon(): void {
  if (!restoreFinished) return;
  clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    const { tabs, active } = session();
    setState({
      folder: tabs[active] ?? null,
      page: useStore.getState().pageIndex,
      tabs,
      activeTab: active,
      span: rememberedSpan.key(),
    }).catch(() => {});
  }, 500);
}

/** Takes a folder's landing memory away: the folder was deleted here. */
export function takeLanding(name: string): Landing | undefined {
  const landing = landings.get(name);
  landings.delete(name);
  return landing;
}

export function putLanding(name: string, landing: Landing): void {
  landings.set(name, landing);
}

/** Asks for a fresh load of the current folder `path`, landing as given once
 * it arrives; the cached view shows meanwhile. */
export function freshLoad(path: string, landing: Landing): void {
  fingerprints.delete(path);
  pending = { path, landing, keys: keysHandled() };
  void reloadQuietly();
}

/** Moves a folder's landing memory to a new name. */
export function renameLanding(from: string, to: string): void {
  const landing = landings.get(from);
  landings.delete(from);
  if (landing) landings.set(to, landing);
}

// Whether the cached view of `path` has page `pageKey` with its cell `cell` empty.
function emptyInCache(path: string, pageKey: string, cell: string): boolean {
  return session().views[path]?.pages.find((p) => p.id === pageKey)?.cells.some((c) => c.cell === cell && c.id === null) === true;
}

/** Draws `cell`, about to be written into its empty cell of page `pageKey`
 * of `path`, ahead of the back end's answer; answers the pending task, or
 * null when that cell is taken or the page is not in the cache. */
export function showPending(path: string, pageKey: string, cell: CellView): PendingTask | null {
  if (!emptyInCache(path, pageKey, cell.cell)) return null;
  const pending = { path, pageKey, cell };
  update({ pending });
  return pending;
}

/** Stops drawing `pending` (a later pending task stays). */
export function withdrawPending(pending: PendingTask): void {
  if (session().pending === pending) update({ pending: null });
}

/** Shows a task just written into the empty `cell.cell` of page `pageKey` in
 * the cached view of `path`, ahead of the reload that brings the folder as
 * the disk has it, in the same drawing that takes `pending` away; answers
 * whether it did (not when that cell was taken or the page is not in the
 * cache). */
export function showCreated(path: string, pageKey: string, cell: CellView, pending: PendingTask | null): boolean {
  if (!emptyInCache(path, pageKey, cell.cell)) return false;
  const shown = session().pending;
  update({ views: { ...session().views, [path]: placeCell(session().views[path], pageKey, cell) }, pending: shown === pending ? null : shown });
  return true;
}

/** Shows `page` in place of the page of the same id in the cached view of
 * `path`, ahead of the reload that brings the folder as the disk has it. */
export function showPage(path: string, page: PageView): void {
  const view = session().views[path];
  if (!view) return;
  update({ views: { ...session().views, [path]: { ...view, pages: view.pages.map((p) => (p.id === page.id ? page : p)) } } });
}

/** Forgets a folder that was renamed or deleted here: its cache entry and
 * fingerprint go. */
export function forgetFolder(path: string): void {
  fingerprints.delete(path);
  loadingFrom.delete(path);
  ownLoads.delete(path);
  const views = { ...session().views };
  delete views[path];
  update({ views });
}


/** Whether the start sequence has settled the tabs. */
export function tabsRestored(): boolean {
  return restoreFinished;
}

export function knownFolders(): string[] | null {
  return known;
}

export function setKnownFolders(names: string[] | null): void {
  known = names;
}
