// The Inbox's handlers: `gotoInbox`, and in mode `inbox` the row and section
// steps, the marks and filing; in every other mode the same ids keep the
// handlers they had.

import { wheelStep, type WheelAccumulator } from "../grid";
import { session } from "../folders/session";
import type { Handler, HandlerMap } from "../keys/bind";
import type { ModeMemory } from "../modes";
import { isInboxRow, onScreen, operandsOf } from "../screen";
import { useStore } from "../store";
import { fileRows } from "./filing";
import { inboxEntry, openInbox, sectionsOf, selectSection, selectSlot, useInbox } from "./inbox";
import { stepSlot } from "../lists/slots";

const store = useStore.getState;

/** Steps the selection one row (J +1, K −1), wrapping, with "Back at the top". */
export function stepRow(step: 1 | -1): void {
  const data = useInbox.getState().data;
  const entry = inboxEntry();
  if (!data || !entry) return;
  const { slot, wrapped } = stepSlot(entry.section.slots, data.slot, step);
  selectSlot(slot);
  if (wrapped) store().notify("Back at the top");
}

/** Goes to the next or previous section at its first row; no wrap. */
export function stepSection(step: 1 | -1, atEnd = false): void {
  const data = useInbox.getState().data;
  if (!data) return;
  const to = data.section + step;
  if (to >= 0 && to < sectionsOf().length) selectSection(to, atEnd);
}

/** Digit n in the Inbox selects section n; answers whether it was used. */
export function inboxDigit(n: number): boolean {
  if (store().mode !== "inbox" || n > sectionsOf().length) return false;
  selectSection(n - 1);
  return true;
}

let wheel: WheelAccumulator = { carried: 0, lastTurn: 0 };
let gesture = { last: -Infinity, spent: false };

/** The wheel over the Inbox list: it scrolls the list; at the list's end a
 * fresh gesture turns to the next section (its first row) or the previous
 * one (its last row), and the rest of that gesture is spent. */
export function onListWheel(event: WheelEvent, list: HTMLElement): void {
  if (store().mode !== "inbox") return;
  const delta = event.deltaMode === 1 ? event.deltaY * 32 : event.deltaY;
  if (event.timeStamp - gesture.last > 150) gesture = { last: event.timeStamp, spent: false };
  gesture.last = event.timeStamp;
  const atEnd = delta > 0 ? list.scrollTop + list.clientHeight >= list.scrollHeight - 1 : list.scrollTop <= 0;
  if (!atEnd) {
    gesture.spent = true;
    return;
  }
  event.preventDefault();
  if (gesture.spent) return;
  const { acc, turn } = wheelStep(wheel, delta, event.timeStamp);
  wheel = acc;
  if (turn === 0) return;
  gesture.spent = true;
  stepSection(turn, turn < 0);
}

/** `enterMove` on an Inbox row, wherever it is shown (the Inbox, its results,
 * a peek of them), files it; anything else moves as `move` says. */
function fileOrMove(memory: ModeMemory, move: Handler | undefined): void {
  const screen = onScreen(memory);
  if (screen.selected !== null && isInboxRow(screen.selected)) {
    void fileRows(screen, screen.selected, operandsOf(screen, store().marks));
    return;
  }
  if (store().mode === "inbox") {
    store().notify(`Nothing to file — ${inboxEntry()?.section.name ?? "the Inbox"} is empty`);
    return;
  }
  move?.();
}

/** The Inbox's handlers over `base`, the root's handlers without them. */
export function inboxHandlers(base: HandlerMap, memory: ModeMemory): HandlerMap {
  const inInbox = (id: keyof HandlerMap, own: Handler): Handler => () => (store().mode === "inbox" ? own() : base[id]?.());
  return {
    gotoInbox: () => void openInbox(session().tabs[session().active] ?? null),
    navDown: inInbox("navDown", () => stepRow(1)),
    navUp: inInbox("navUp", () => stepRow(-1)),
    pageNext: inInbox("pageNext", () => stepSection(1)),
    pagePrev: inInbox("pagePrev", () => stepSection(-1)),
    toggleMark: inInbox("toggleMark", () => {
      const row = inboxEntry()?.row;
      if (row) store().toggleMark(row.id);
    }),
    markAll: inInbox("markAll", () => store().markAll(inboxEntry()?.section.rows.map((row) => row.id) ?? [])),
    enterMove: () => fileOrMove(memory, base.enterMove),
  };
}
