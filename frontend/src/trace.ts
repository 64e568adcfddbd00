// The optional action trace: one JSON line per user action, handed to the
// back end, which appends it to the file named by VELMO_TRACE. It is decided
// once, when the application root mounts, whether the trace is on.

import { traceEnabled, traceLine } from "./client";

export type TraceVia = "key" | "click" | "field" | "palette";
export type TraceExtra = { key: string } | { text: string };
export type TraceSnapshot = {
  mode: string;
  folder: string | null;
  page: number;
  cell: string;
  marks: number;
  query: string | null;
  held: string | null;
  reading: string | null;
};

let on = false;
let snapshot: (() => TraceSnapshot) | null = null;

/** Asks the back end whether to trace; only an answer of exactly true turns
 * the trace on, a failing call leaves it off. */
export async function decideTrace(ask: () => Promise<unknown> = traceEnabled): Promise<void> {
  try {
    on = (await ask()) === true;
  } catch {
    on = false;
  }
}

/** Installs the function that describes the state before and after an action. */
export function setTraceSnapshot(take: () => TraceSnapshot): void {
  snapshot = take;
}

/** Writes one trace line for an action when the trace is on: `before` is taken
 * now, the rest once the action's immediate effects are done (a zero-delay
 * timer). Failures in building or sending the line are ignored. */
export function traceAction(action: string, via: TraceVia, extra?: TraceExtra, send: (line: string) => Promise<unknown> = traceLine): void {
  if (!on || !snapshot) return;
  const take = snapshot;
  let before: TraceSnapshot;
  try {
    before = take();
  } catch {
    return;
  }
  setTimeout(() => {
    try {
      const line = JSON.stringify({ t: Date.now(), action, via, ...extra, before, after: take() });
      send(line).catch(() => {});
    } catch {
      // A trace line never stops an action.
    }
  });
}
