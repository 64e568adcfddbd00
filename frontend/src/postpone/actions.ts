// The postpone entry: Space opens it over the current view, the typed keys
// become a span or a day, and the operands go to `delay_issues`.

import { create } from "zustand";
import { delayIssues } from "../client";
import { reloadQuietly } from "../folders/session";
import type { HandlerMap } from "../keys/bind";
import type { ModeMemory } from "../modes";
import { isInboxRow, onScreen, operandsOf, viewOf, withRunEnd, type Screen } from "../screen";
import { notifyError, useStore } from "../store";
import { useRemembered } from "./span";
import { capturesPostponedNotice, entryKey, forPhrase, inPhrase, postponedNotice, postponementKey, type Postponement } from "./rules";

/** The text typed into the entry since it opened, and what was on screen
 * then: the tasks it postpones. */
export const useEntry = create<{ text: string; screen: Screen | null }>()(() => ({ text: "", screen: null }));

const store = useStore.getState;

export function postponeHandlers(memory: ModeMemory): HandlerMap {
  return {
    postpone: () => {
      const screen = onScreen(memory);
      if (screen.selected === null) return;
      memory.enteredFrom = store().mode;
      useEntry.setState({ text: "", screen });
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
  const screen = useEntry.getState().screen ?? onScreen(memory);
  useEntry.setState({ screen: null });
  const { selected } = screen;
  const ids = operandsOf(screen, store().marks).map((task) => task.id);
  if (ids.length === 0 || selected === null) return;
  // Captures are in no folder yet: the Inbox keeps their postponement until
  // they are filed.
  if (selected.kind === "capture") {
    const now = new Date();
    viewOf("inbox")?.postponeCaptures?.(ids, { key: postponementKey(p), forPhrase: forPhrase(p, now), inPhrase: () => inPhrase(p, new Date()) });
    if (p.kind === "span") useRemembered.setState({ span: p });
    store().clearMarks();
    store().notify(capturesPostponedNotice(ids.length, p, now));
    return;
  }
  try {
    await delayIssues(selected.folder, ids, postponementKey(p));
  } catch (error) {
    notifyError(`Could not postpone it: ${String(error)}`);
    return;
  }
  if (p.kind === "span") useRemembered.setState({ span: p });
  store().clearMarks();
  await Promise.all([viewOf("filter")?.afterChange?.(), reloadQuietly(), isInboxRow(selected) ? viewOf("inbox")?.afterChange?.() : undefined]);
  // Reading a run, the next task shows; after the last one the run's end text follows.
  const runEnd = viewOf(screen.view)?.moveOn?.() ?? null;
  store().notify(withRunEnd(postponedNotice(ids.length, p, new Date()), runEnd), { undoable: true });
}
