// The command-call client: every back-end command goes through `callCommand`.
// The shell's request channel is a script message handler named "velmo"; it
// answers each call with a JSON text {"ok": true, "value": ...} or
// {"ok": false, "error": "..."}.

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
 * its error text. */
export async function rawCall<T = unknown>(cmd: string, args: object = {}): Promise<T> {
  const reply = await channel().postMessage(JSON.stringify({ cmd, args }));
  const answer = JSON.parse(String(reply)) as { ok: boolean; value?: T; error?: string };
  if (!answer.ok) throw answer.error ?? "unknown error";
  return answer.value as T;
}

/** `rawCall`, timed as a start-up span "invoke {name}". */
export async function callCommand<T = unknown>(cmd: string, args: object = {}): Promise<T> {
  const start = performance.now();
  try {
    return await rawCall<T>(cmd, args);
  } finally {
    recordSpan(`invoke ${cmd}`, start, performance.now());
  }
}

type Listener = (payload: unknown) => void;
const listeners = new Map<string, Set<Listener>>();

window.__velmoEvent = (name: string, payload: unknown) => {
  for (const callback of listeners.get(name) ?? []) callback(payload);
};

/** Subscribes to `event` with the back end, which sends an event only while
 * the page listens to it; `subscribe` is the platform call that starts the
 * back end's listener and answers its id. Resolves to the function that
 * stops it. */
async function subscribe(
  event: string,
  callback: Listener,
  start: () => Promise<number>,
): Promise<() => void> {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(callback);
  let eventId: number;
  try {
    eventId = await start();
  } catch (error) {
    set.delete(callback);
    throw error;
  }
  return () => {
    set.delete(callback);
    void rawCall("plugin:event|unlisten", { event, eventId }).catch(() => {});
  };
}

/** Subscribes to a back-end event; resolves to the function that stops it. */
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

export type ConfigView = {
  gridWidth: number;
  fontSize: number;
  repo: string | null;
  theme: Record<string, string>;
  hasEditor: boolean;
  hardcore: boolean;
  checkUpdates: boolean;
};

export const getConfig = () => callCommand<ConfigView>("get_config");
export const appReady = () => callCommand<null>("app_ready");
export type WebMark = { name: string; at: number; end?: number };
export const startupReport = (origin: number, marks: WebMark[]) =>
  rawCall<string>("startup_report", { origin, marks });

/** Moves the window with the pointer (the window has no title bar). */
export const startDragging = () => rawCall<null>("plugin:window|start_dragging");
