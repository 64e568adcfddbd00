// The sync loop: when to ask the back end to sync the repository, whether
// that sync may commit changes made outside, and what each outcome tells the
// user. The back end runs one sync at a time, so syncs are not queued here.

import { editorSessionCount } from "../editorSessions";
import { afterPaint } from "../frames";
import { networkUp, onCommitted, syncNow, syncStatus, type SyncOutcomeView } from "../client";
import { addAttention, currentFolder, reconcile, reloadQuietly, session, useSession } from "../folders/session";
import { folderName, parentPath, rescuedEntry } from "../folders/rules";
import type { HandlerMap } from "../keys/bind";
import { BROWSING, type ModeMemory } from "../modes";
import { useStore } from "../store";
import { traceAction } from "../trace";
import { conflictWhat, quietEnough } from "./rules";
import { lastFolderChange, syncAnswered, syncSent, syncsInFlight } from "../syncs";
import { useSyncLoop, type SyncMessage } from "./state";

export const OFFLINE = "Offline — will sync when you're back";
const UNREACHABLE = "Can't reach your remote. Your tasks are saved here and will sync when it's back.";
const REBASING = "A rebase is under way that Velmo didn't start. Finish it in a terminal, and Velmo will sync again.";
const DENIED = "Your remote didn't let Velmo in. Your tasks are saved here — check your access to it.";
const FAILED = "Couldn't sync. Your tasks are saved here.";
const RECOVERED = "A sync Velmo left half done has been undone. Your tasks are as they were.";
/** How often a sync runs while a folder is current. */
const SYNC_EVERY_MS = 30_000;

// The offline text or the failure text last shown, so that unforced syncs
// repeating it stay quiet.
let lastShown: string | null = null;

const store = useStore.getState;

function showProblem(problem: SyncMessage, detailsOpen = false): void {
  store().notify(problem.text, { error: problem.error, details: problem.details, detailsVia: "sd", detailsOpen });
}

// A changed problem withdraws the notice of the one before it.
function setProblem(problem: SyncMessage | null): void {
  const before = useSyncLoop.getState().problem;
  if (before && before.text !== problem?.text) store().dropNotice(before.text);
  useSyncLoop.setState({ problem });
}

function offline(forced: boolean): void {
  if (forced || lastShown !== OFFLINE) store().notify(OFFLINE);
  lastShown = OFFLINE;
}

// The status question in flight for each folder, and the one question put
// once it is answered on behalf of everyone who asked meanwhile.
const statusAsked = new Map<string, Promise<void>>();
const statusAgain = new Map<string, Promise<void>>();

/** Asks for the sync status of `path` and keeps the answer; a failed call
 * blanks it. While a question is in flight, the asks share one more, put once
 * it is answered: no answer kept is older than the last ask, and a burst of
 * asks costs the back end two status runs. */
export function refreshStatus(path: string): Promise<void> {
  const queued = statusAgain.get(path);
  if (queued) return queued;
  const running = statusAsked.get(path);
  if (running) {
    const again = running.then(() => {
      statusAgain.delete(path);
      return refreshStatus(path);
    });
    statusAgain.set(path, again);
    return again;
  }
  const asked = askStatus(path).finally(() => statusAsked.delete(path));
  statusAsked.set(path, asked);
  return asked;
}

async function askStatus(path: string): Promise<void> {
  try {
    useSyncLoop.setState({ status: await syncStatus(path) });
  } catch {
    useSyncLoop.setState({ status: null });
  }
}

// The message of a failed outcome, by precedence.
function failureText(outcome: SyncOutcomeView, failure: string): string {
  if (outcome.rebasing) return REBASING;
  if (outcome.denied) return DENIED;
  const what = conflictWhat(failure);
  if (what !== null) return `Couldn't sync: ${what} was changed here and on your other machine. Your tasks are saved here.`;
  return FAILED;
}

/** One sync of the repository of `path`: forced syncs always say how it went
 * and always commit changes made outside; unforced ones say only what is new. */
export async function syncOnce(path: string, forced: boolean, commitExternal: boolean): Promise<void> {
  if (!(await networkUp())) return offline(forced);
  let outcome: SyncOutcomeView | null = null;
  let callFailure = "";
  syncSent();
  try {
    outcome = await syncNow(path, commitExternal || forced);
  } catch (error) {
    callFailure = String(error);
  } finally {
    syncAnswered();
  }
  await refreshStatus(path);
  if (outcome === null) {
    // The call itself failed: said only when asked for, and it leaves the
    // memory of what was shown alone.
    const problem = { text: FAILED, details: callFailure, error: true };
    setProblem(problem);
    if (forced) showProblem(problem);
    return;
  }
  const failure = outcome.failure ?? "";
  if (outcome.offline) {
    offline(forced);
    return setProblem(null);
  }
  if (outcome.unreachable || outcome.failure !== null) {
    const problem = outcome.unreachable
      ? { text: UNREACHABLE, details: failure, error: false }
      : { text: failureText(outcome, failure), details: failure, error: true };
    setProblem(problem);
    if (forced || failure !== lastShown) showProblem(problem);
    lastShown = failure;
    if (outcome.unreachable) return;
  } else {
    lastShown = null;
    setProblem(null);
    if (outcome.recovered) store().notify(RECOVERED);
    else if (forced) store().notify(outcome.pushed || outcome.pulled ? "Synced" : "Nothing to sync");
  }
  await afterPull(outcome);
}

// A pull may have added, renamed or removed folders: once no other sync can
// still change them, the tabs are checked and the current folder reloaded.
async function afterPull(outcome: SyncOutcomeView): Promise<void> {
  if (outcome.pulled && syncsInFlight() === 0) {
    const gone = await reconcile();
    const current = currentFolder();
    if (current !== null && !gone.includes(folderName(current))) await reloadQuietly();
  }
  addAttention(outcome.rescued.map(rescuedEntry));
}

/** The sync after a command that commits folder or page files at once:
 * unforced, and leaving changes made outside to their own quiet time. */
export function syncAfterPageFiles(path: string): void {
  void syncOnce(path, false, false);
}

// A timer, focus or "committed" sync of the current folder: the status
// first, then a sync that commits outside changes once all is quiet.
async function triggered(): Promise<void> {
  const path = currentFolder();
  if (path === null) return;
  await refreshStatus(path);
  await syncOnce(path, false, quietEnough(Date.now(), lastFolderChange(), editorSessionCount()));
}

const onTrigger = () => void triggered();
let started = false;
let followed: string | null = null;
let stopFollowing: () => void = () => {};

// A folder that becomes current gets its status at once, and the timer and
// the focus listener start over for it.
function follow(): boolean {
  const path = currentFolder();
  if (path === followed) return false;
  followed = path;
  stopFollowing();
  stopFollowing = () => {};
  if (path === null) return true;
  void refreshStatus(path);
  const timer = setInterval(onTrigger, SYNC_EVERY_MS);
  window.addEventListener("focus", onTrigger);
  stopFollowing = () => {
    clearInterval(timer);
    window.removeEventListener("focus", onTrigger);
  };
  return true;
}

/** Starts the loop for the life of the page: the "committed" listener once,
 * and the triggers that follow the current folder and its view. */
export function startSyncLoop(): void {
  if (started) return;
  started = true;
  onCommitted(onTrigger).catch(() => {});
  useSession.subscribe((now, before) => {
    if (follow()) return;
    const path = currentFolder();
    // After the frame that shows the change: the status's git runs do not compete with it.
    if (path !== null && now.views[path] !== before.views[path]) afterPaint(() => void refreshStatus(path));
  });
  follow();
}

/** The sync at start, which the loop, started once the first board is
 * painted, runs after the window's first focus has passed it by. */
export function syncAtStart(): void {
  const path = currentFolder();
  if (path !== null) void syncOnce(path, false, quietEnough(Date.now(), lastFolderChange(), editorSessionCount()));
}

// ---- Commands and the "How to sync" screen ---------------------------------

// The root's remembered modes, for the status bar's "How to sync" button.
let rootMemory: ModeMemory | null = null;

/** Opens the "How to sync" screen over a browsing mode. */
export function openSyncHelp(memory: ModeMemory | null = rootMemory): void {
  const { mode, setMode } = store();
  if (!memory || !BROWSING.includes(mode)) return;
  memory.under = mode;
  setMode("syncHelp");
}

/** The status bar's "this computer only" button. */
export function clickSyncHelp(): void {
  traceAction("syncHelp", "click");
  openSyncHelp();
}

/** Where the "How to sync" screen says to add a remote: the repository that
 * holds the current folder (or the target), or "this repo". */
export function repositoryName(): string {
  const path = currentFolder();
  const { target } = session();
  const folder = path ?? (typeof target === "string" ? target : null);
  return folder === null ? "this repo" : parentPath(folder) || "this repo";
}

// "Sync repo now": the remote is read afresh, as one may have been added
// since the last status.
async function forceSync(memory: ModeMemory): Promise<void> {
  const path = currentFolder();
  if (path !== null) await refreshStatus(path);
  if (useSyncLoop.getState().status?.hasRemote === false) return openSyncHelp(memory);
  if (path !== null) await syncOnce(path, true, true);
}

/** The handlers of `forceSync` and `syncDetails`. */
export function syncHandlers(memory: ModeMemory): HandlerMap {
  rootMemory = memory;
  return {
    forceSync: () => void forceSync(memory),
    syncDetails: () => {
      const { problem } = useSyncLoop.getState();
      if (problem) showProblem(problem, true);
    },
  };
}
