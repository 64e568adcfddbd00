// The keys outside the table: the web view's own Ctrl+W and Ctrl+F, the tab
// digits with Ctrl, and the plain digits that pick a page or an Inbox section.

import { countHandledKey } from "./bind";
import { isTextField, type KeyPress } from "./match";

export type OutsideKeys = {
  /** Selects tab n (1 to 9) when it exists. */
  selectTab(n: number): void;
  /** Uses digit n (1 to 9) in the current mode; answers whether it was used. */
  digit(n: number): boolean;
};

/** The digit 1 to 9 of a key press: the produced digit, or the digit key when
 * what it produced is not a letter (layouts that shift their digits). */
export function digitOf(press: KeyPress): number | null {
  if (/^[1-9]$/.test(press.key)) return Number(press.key);
  const key = /^Digit([1-9])$/.exec(press.code);
  return key && !/^\p{L}$/u.test(press.key) ? Number(key[1]) : null;
}

/** Listens on `target` until the returned function runs:
 * - Command or Control with W or F never reaches the web view (it would close
 *   or search), whatever the mode and focus;
 * - Command or Control with a digit selects that tab, also while typing, and
 *   never reaches the web view;
 * - a digit without Command, Control or Alt that does not come from a text
 *   field (editable elements included) goes to `digit`, and its default is
 *   prevented only when it was used.
 * A key that selected a tab or whose digit was used counts as handled, as the
 * table's keys do. */
export function bindOutsideKeys(target: EventTarget, keys: () => OutsideKeys): () => void {
  const onKey = (event: Event) => {
    const press = event as KeyboardEvent;
    if (press.isComposing) return;
    const command = press.ctrlKey || press.metaKey;
    if (command && (/^[wf]$/i.test(press.key) || press.code === "KeyW" || press.code === "KeyF")) {
      press.preventDefault();
      return;
    }
    const n = digitOf(press);
    if (n === null) return;
    if (command) {
      press.preventDefault();
      countHandledKey();
      keys().selectTab(n);
      return;
    }
    if (press.altKey || press.composedPath().some(isTextField)) return;
    if (!keys().digit(n)) return;
    press.preventDefault();
    countHandledKey();
  };
  target.addEventListener("keydown", onKey);
  return () => target.removeEventListener("keydown", onKey);
}
