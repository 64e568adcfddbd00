// The postpone entry: Space opens it over the current view, the typed keys
// become a span or a day, and the operands go to `delay_issues`.

import { create } from "zustand";
import { delayIssues } from "../client";
import { operands } from "../actions/operands";
import { actionSeams } from "../actions/seams";
import { reloadQuietly } from "../folders/session";
import { postponeCaptures } from "../inbox/inbox";
import type { HandlerMap } from "../keys/bind";
import type { ModeMemory } from "../modes";
import { notifyError, useStore } from "../store";
import { useRemembered } from "./span";
import { capturesPostponedNotice, entryKey, forPhrase, inPhrase, postponedNotice, postponementKey, type Postponement } from "./rules";

/** The text typed into the entry since it opened. */
export const useEntry = create<{ text: string }>()(() => ({ text: "" }));

const store = useStore.getState;

export function postponeHandlers(memory: ModeMemory): HandlerMap {
  return {
    postpone: () => {
      if (operands(memory).selected === null) return;
      memory.enteredFrom = store().mode;
      useEntry.setState({ text: "" });
      store().setMode("wait");
    },
  };
}

/** A key pressed while the entry is open. Keys with Control, Alt or Command,
 * and Escape, are left to the key table (zoom and `back`). */
export function entryKeyDown(event: KeyboardEvent, memory: ModeMemory, now = new Date()): void {
  if (store().mode !== "wait") return;
  if (event.ctrlKey || event.altKey || event.metaKey || event.key === "Escape") return;
  event.preventDefault();
  event.stopImmediatePropagation();
  const step = entryKey(useEntry.getState().text, event.key, useRemembered.getState().span, now);
  if (step.kind === "text") useEntry.setState({ text: step.text });
  else if (step.kind === "close") store().setMode(memory.enteredFrom);
  else void postponeBy(step.postponement, memory);
}

/** Postpones the operands of the view the entry was opened over. */
export async function postponeBy(p: Postponement, memory: ModeMemory): Promise<void> {
  store().setMode(memory.enteredFrom);
  const { ids, folder: path } = operands(memory);
  if (ids.length === 0 || path === null) return;
  // Captures are in no folder yet: the Inbox keeps their postponement until
  // they are filed.
  const inInbox = actionSeams.inbox?.entry() ?? null;
  if (inInbox === "capture") {
    const now = new Date();
    postponeCaptures(ids, { key: postponementKey(p), forPhrase: forPhrase(p, now), inPhrase: () => inPhrase(p, new Date()) });
    if (p.kind === "span") useRemembered.setState({ span: p });
    store().clearMarks();
    store().notify(capturesPostponedNotice(ids.length, p, now));
    return;
  }
  try {
    await delayIssues(path, ids, postponementKey(p));
  } catch (error) {
    notifyError(`Could not postpone it: ${String(error)}`);
    return;
  }
  if (p.kind === "span") useRemembered.setState({ span: p });
  store().clearMarks();
  await Promise.all([reloadQuietly(), inInbox !== null ? actionSeams.inbox?.reload() : undefined]);
  // Reading a run, the next task shows; after the last one the run's end text follows.
  const text = postponedNotice(ids.length, p, new Date());
  const runEnd = store().mode === "peek" ? (actionSeams.peek?.moveOn() ?? null) : null;
  store().notify(runEnd === null ? text : `${text}. ${runEnd}.`, { undoable: true });
}
