// The command-call client: every back-end command goes through `callCommand`,
// and the rest of the front end calls the small typed functions below, never
// the channel itself. The shell's request channel is a script message handler
// named "velmo"; it answers each call with a JSON text {"ok": true, "value":
// ...} or {"ok": false, "error": "..."}. Events arrive through
// `window.__velmoEvent`.

import { recordSpan } from "./startup";

type Channel = { postMessage(message: string): Promise<unknown> };

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, Channel | undefined> };
    __velmoEvent?: (name: string, payload: unknown) => void;
  }
}

function channel(): Channel {
  const handler = window.webkit?.messageHandlers?.velmo;
  if (!handler) throw new Error("the back end is not reachable from this page");
  return handler;
}

/** Sends one call and settles with the command's JSON result, or rejects with
 * its error text. Untimed: only the report and trace calls use it directly. */
export function rawCall<T = unknown>(cmd: string, args: object = {}): Promise<T> {
  return send<T>({ cmd, args });
}

async function send<T>(message: { cmd: string; args: object; known?: string }): Promise<T> {
  const reply = await channel().postMessage(JSON.stringify(message));
  const answer = JSON.parse(String(reply)) as { ok: boolean; value?: T; error?: string };
  if (!answer.ok) throw answer.error ?? "unknown error";
  return answer.value as T;
}

async function timed<T>(cmd: string, ask: () => Promise<T>): Promise<T> {
  const start = performance.now();
  try {
    return await ask();
  } finally {
    recordSpan(`invoke ${cmd}`, start, performance.now());
  }
}

/** `rawCall`, timed as a start-up span "invoke {name}" while recording is
 * open. A failing command rejects with its error text. */
export function callCommand<T = unknown>(cmd: string, args: object = {}): Promise<T> {
  return timed(cmd, () => rawCall<T>(cmd, args));
}

// The last answer of each command asked through `callKept`, with its digest.
const kept = new Map<string, { digest: string; value: unknown }>();

/** `callCommand` for a command polled for a long answer that seldom changes:
 * the call names the answer the page keeps by its digest, and the back end
 * sends an answer only when it differs from that one; else the kept answer,
 * the very same object, is answered again. So an unchanged answer is neither
 * sent nor read again, and callers can tell it by identity. One answer is
 * kept per command, whatever its arguments: the digest is of the answer. */
export function callKept<T = unknown>(cmd: string, args: object = {}): Promise<T> {
  return timed(cmd, async () => {
    const held = kept.get(cmd);
    const answer = await send<{ digest: string; same?: boolean; value?: T }>({ cmd, args, known: held?.digest ?? "" });
    if (answer.same && held) return held.value as T;
    kept.set(cmd, { digest: answer.digest, value: answer.value });
    return answer.value as T;
  });
}

/** One caller for a question that takes no arguments: while an answer is on
 * its way, a second asker shares it rather than sending the call again. */
export function shared<T>(ask: () => Promise<T>): () => Promise<T> {
  let pending: Promise<T> | null = null;
  return () => (pending ??= ask().finally(() => (pending = null)));
}

// ---- Events ---------------------------------------------------------------

type Listener = (payload: unknown) => void;
const listeners = new Map<string, Set<Listener>>();

window.__velmoEvent = (name: string, payload: unknown) => {
  for (const callback of listeners.get(name) ?? []) callback(payload);
};

/** Subscribes to `event` with the back end, which sends an event only while
 * the page listens to it; `start` is the platform call that starts the back
 * end's listener and answers its id. Resolves to the function that ends the
 * subscription. */
async function subscribe(event: string, callback: Listener, start: () => Promise<number>): Promise<() => void> {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  // A callback subscribed twice is called twice and stopped one at a time.
  const own: Listener = (payload) => callback(payload);
  set.add(own);
  let eventId: number;
  try {
    eventId = await start();
  } catch (error) {
    set.delete(own);
    throw error;
  }
  return () => {
    set.delete(own);
    void rawCall("plugin:event|unlisten", { event, eventId }).catch(() => {});
  };
}

/** Subscribes to a back-end event; resolves to the function that ends the
 * subscription. */
export function listen(event: string, callback: Listener): Promise<() => void> {
  return subscribe(event, callback, () => rawCall<number>("plugin:event|listen", { event }));
}

/** A tapped desktop notification, as `notify` posted it. */
export type NotificationAction = {
  actionId: string;
  notification: { id: number | null; title: string; body: string | null; extra: Record<string, unknown> };
};

/** Listens for taps on the notifications this page posted. */
export function onNotificationAction(callback: (action: NotificationAction) => void): Promise<() => void> {
  return subscribe("notification-action", (payload) => callback(payload as NotificationAction), () =>
    rawCall<number>("plugin:notification|listen"),
  );
}

export const onFolderChanged = (callback: () => void) => listen("folder-changed", callback);
export const onCommitted = (callback: () => void) => listen("committed", callback);
export const onShowHotkeys = (callback: () => void) => listen("show-hotkeys", callback);

/** Holds a subscription for a view: the returned teardown unsubscribes, also
 * when it runs before the subscription has resolved. */
export function hold(subscription: Promise<() => void>): () => void {
  let unsubscribe: (() => void) | null = null;
  let torn = false;
  subscription.then(
    (stop) => (torn ? stop() : (unsubscribe = stop)),
    () => {},
  );
  return () => {
    torn = true;
    unsubscribe?.();
  };
}

// ---- Records --------------------------------------------------------------

export type ConfigView = {
  gridWidth: number;
  fontSize: number;
  repo: string | null;
  theme: Record<string, string>;
  hasEditor: boolean;
  hardcore: boolean;
  checkUpdates: boolean;
  /** What is wrong with the settings file, naming it and the line, or null. */
  problem: string | null;
  /** The file does not parse: the settings are the ones last read, or the defaults. */
  broken: boolean;
};
export type CellView = { cell: string; id: string | null; title: string | null; star: boolean; body: string };
export type PageView = { id: string; name: string | null; cells: CellView[] };
export type ProblemView = { id: string | null; page: string | null; reason: string };
export type WaitingView = {
  id: string;
  title: string;
  date: string;
  star: boolean;
  bumped: boolean;
  body: string;
  exact: boolean;
};
export type FolderView = { pages: PageView[]; problems: ProblemView[]; waiting: WaitingView[]; frozen: string[] };
export type CreatedView = { id: string; page: string; cell: string; overflowed: boolean; bumped: string | null };
export type DeletedView = { title: string; count: number };
export type DeletedFolderView = { name: string; tasks: number };
export type DeletedPageView = { number: number; name: string | null; tasks: number };
export type DueView = { folder: string; id: string; title: string; bumped: boolean; star: boolean; body: string };
export type FiledView = { cell: string; bumped: string | null };
export type InboxItemView = { id: string; title: string; body: string };
/** The captures, and what the Inbox should say of them (as a folder's problems). */
export type CapturesView = { captures: InboxItemView[]; problems: ProblemView[] };
export type MoveView = { from: string; to: string };
export type RoomView = { moves: MoveView[]; bumps: boolean };
export type SentView = { cell: string; bumped: string | null };
export type RepoIssueView = {
  folder: string | null;
  id: string;
  title: string;
  body: string;
  page: string | null;
  cell: string | null;
  star: boolean;
  due: boolean;
};
export type RescuedView = { folder: string; tasks: number; deleted: boolean; renamedTo: string | null };
export type RestoredView = { page: string; cell: string; folder: string | null };
export type SessionStateView = {
  lastFolder: string | null;
  lastPage: number;
  tabs: string[] | null;
  activeTab: number;
  lastSpan: string | null;
};
export type SyncOutcomeView = {
  pulled: boolean;
  pushed: boolean;
  failure: string | null;
  offline: boolean;
  unreachable: boolean;
  denied: boolean;
  rescued: RescuedView[];
  recovered: boolean;
  rebasing: boolean;
};
export type SyncStatusView = { ahead: number; dirty: boolean; conflicted: boolean; hasRemote: boolean };
export type FoundView =
  | { kind: "velmoRepo" | "insideVelmoRepo" | "insideOtherRepo"; repo: string }
  | { kind: "empty"; isRepo: boolean }
  | { kind: "notEmpty" };
export type InspectedView = { found: FoundView; needsIdentity: boolean };
/** A git identity for the first-run commands; absent parts go as null. */
export type Identity = { name: string; email: string };
export type WebMark = { name: string; at: number; end?: number };

// ---- Commands, one function each ------------------------------------------
// `path` is the absolute path of the current folder unless the caller says
// otherwise; pages go by key ("page-3") or by number from 1, as each names.

const call = callCommand;

export const addAsset = (path: string, id: string, filename: string, bytes: number[]) =>
  call<string>("add_asset", { path, id, filename, bytes });
export const addPage = (path: string) => call<number>("add_page", { path });
export const appReady = () => call<null>("app_ready");
export const chooseRepo = (path: string, identity?: Identity | null) =>
  call<null>("choose_repo", { path, name: identity?.name ?? null, email: identity?.email ?? null });
export const compactFolder = (path: string) => call<number>("compact_folder", { path });
export const compactPage = (path: string, page: string) => call<number>("compact_page", { path, page });
export const createFolder = (path: string, name: string) => call<string>("create_folder", { path, name });
export const createIssue = (path: string, title: string, cell: string | null, page: string | null, body?: string | null) =>
  call<CreatedView>("create_issue", { path, title, cell, page, body: body ?? null });
export const createIssueText = (path: string, text: string, cell: string | null, page: string | null) =>
  call<CreatedView>("create_issue_text", { path, text, cell, page });
export const delayIssues = (path: string, ids: string[], key: string) => call<string>("delay_issues", { path, ids, key });
export const deleteCaptures = (path: string, ids: string[]) => call<DeletedView>("delete_captures", { path, ids });
export const deleteFolder = (path: string) => call<DeletedFolderView>("delete_folder", { path });
export const deleteIssues = (path: string, ids: string[]) => call<DeletedView>("delete_issues", { path, ids });
export const deletePage = (path: string, n: number) => call<DeletedPageView>("delete_page", { path, n });
export const developerTools = () => call<boolean>("developer_tools");
export const discardHeldFolders = (path: string) => call<number>("discard_held_folders", { path });
export const editConfig = () => call<null>("edit_config");
export const editFolderConfig = (path: string) => call<null>("edit_folder_config", { path });
export const editPage = (path: string, page: string) => call<null>("edit_page", { path, page });
export const filePostponed = (path: string, folder: string, id: string, key: string, star = false) =>
  call<null>("file_postponed", { path, folder, id, key, star });
export const fileUntriaged = (path: string, folder: string, id: string, page: number, star = false, keep: string[] = []) =>
  call<FiledView>("file_untriaged", { path, folder, id, page, star, keep });
export const folderFingerprint = (path: string) => call<string>("folder_fingerprint", { path });
export const folderNameProblem = (path: string, name: string) => call<string | null>("folder_name_problem", { path, name });
export const getConfig = shared(() => call<ConfigView>("get_config"));
export const getState = () => call<SessionStateView>("get_state");
export const inspectFolder = (path: string) => call<InspectedView>("inspect_folder", { path });
export const installDeveloperTools = () => call<null>("install_developer_tools");
export const listFolders = (path: string) => call<string[]>("list_folders", { path });
export const listVelmoFolders = (path: string) => call<string[]>("list_velmo_folders", { path });
export const loadCaptures = (path: string) => callKept<CapturesView>("load_captures", { path });
export const loadDue = (path: string) => callKept<DueView[]>("load_due", { path });
export const loadFolder = (path: string) => call<FolderView>("load_folder", { path });
export const makeRepo = (path: string, folder: string, identity?: Identity | null) =>
  call<null>("make_repo", { path, folder, name: identity?.name ?? null, email: identity?.email ?? null });
export const missingRepo = () => call<string | null>("missing_repo");
export const movePage = (path: string, from: number, to: number) => call<null>("move_page", { path, from, to });
export const moveToFolder = (path: string, to: string, id: string) => call<string | null>("move_to_folder", { path, to, id });
export const moveToPage = (path: string, id: string, page: string) => call<string | null>("move_to_page", { path, id, page });
/** Whether the network is up; a failing probe counts as up. */
export const networkUp = shared(() => call<boolean>("network_up").catch(() => true));
export const newFolder = (path: string) => call<null>("new_folder", { path });
export const openFolder = (path: string) => call<null>("open_folder", { path });
export const openInEditor = (path: string, id: string) => call<null>("open_in_editor", { path, id });
export const openLink = (url: string) => call<null>("open_link", { url });
export const openTarget = () => call<string | null>("open_target");
export const openTerminal = (path: string) => call<null>("open_terminal", { path });
export const planRoom = (path: string, page: string, cell: string) => call<RoomView>("plan_room", { path, page, cell });
export const readIssue = (path: string, id: string) => call<string>("read_issue", { path, id });
export const renameFolder = (path: string, to: string) => call<string>("rename_folder", { path, to });
export const renamePage = (path: string, n: number, name: string) => call<null>("rename_page", { path, n, name });
export const rescueStrays = (path: string) => call<RescuedView[]>("rescue_strays", { path });
export const revealFolder = (path: string) => call<null>("reveal_folder", { path });
export const rewriteIssue = (path: string, id: string, text: string, opened: string) =>
  call<"written" | "unchanged" | "changed">("rewrite_issue", { path, id, text, opened });
export const searchRepo = (path: string) => call<RepoIssueView[]>("search_repo", { path });
export const sendToPage = (path: string, id: string, page: string, keep: string[]) =>
  call<SentView>("send_to_page", { path, id, page, keep });
export const setState = (state: { folder: string | null; page: number; tabs: string[]; activeTab: number; span: string | null }) =>
  call<null>("set_state", state);
export const swapCells = (path: string, page: string, a: string, b: string) => call<null>("swap_cells", { path, page, a, b });
export const sweepAssets = (path: string) => call<number>("sweep_assets", { path });
export const syncNow = (path: string, commitExternal: boolean) => call<SyncOutcomeView>("sync_now", { path, commitExternal });
export const syncStatus = (path: string) => call<SyncStatusView>("sync_status", { path });
export const toggleStar = (path: string, id: string) => call<boolean>("toggle_star", { path, id });
export const undoLast = (path: string) => call<RestoredView | null>("undo_last", { path });
export const updatesReady = () => call<boolean>("updates_ready");
export const watchFolder = (path: string) => call<null>("watch_folder", { path });

// Never timed: the report closes the recording, and trace calls must not add
// spans of their own.
export const startupReport = (origin: number, marks: WebMark[]) => rawCall<string>("startup_report", { origin, marks });
export const traceEnabled = () => rawCall<boolean>("trace_enabled");
export const traceLine = (line: string) => rawCall<null>("trace_line", { line });

export const writeClipboard = (text: string) => call<null>("plugin:clipboard|write_text", { text });

/** Moves the window with the pointer (the window has no title bar). */
export const startDragging = () => rawCall<null>("plugin:window|start_dragging");

/** A newer release found by the updater's check: `rid` names it in the install. */
export type UpdateView = { rid: number; version: string; currentVersion: string; date: string; body: string };
/** The updater's check: null when the running version is the latest. */
export const checkForUpdate = () => rawCall<UpdateView | null>("plugin:updater|check");
/** Downloads the release, checks its signature and puts it in place for the next start. */
export const downloadAndInstall = (rid: number) => rawCall<null>("plugin:updater|download_and_install", { rid });
/** Replaces the running program by a fresh start of the installed one. */
export const restartApp = () => rawCall<null>("plugin:process|restart");
/** The platform's directory chooser: the chosen path, or null when cancelled. */
export const chooseDirectory = () => call<unknown>("plugin:dialog|open", { options: { directory: true } });
/** The platform's save chooser: the chosen path, or null when cancelled. */
export const chooseSaveLocation = (title: string, defaultPath: string) =>
  call<unknown>("plugin:dialog|save", { options: { title, defaultPath } });

export const unminimizeWindow = () => call<null>("plugin:window|unminimize");
export const showWindow = () => call<null>("plugin:window|show");
export const focusWindow = () => call<null>("plugin:window|set_focus");
/** The count on the launcher icon; null removes it. */
export const setBadgeCount = (value: number | null) => call<null>("plugin:window|set_badge_count", { value });

/** Posts a desktop notification; a tap hands `extra` back through
 * `onNotificationAction`. */
export const notifyDesktop = (options: { title: string; body: string; extra: object }) =>
  call<null>("plugin:notification|notify", { options });
