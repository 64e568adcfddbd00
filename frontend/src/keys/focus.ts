// The focus while a layer takes the keys (the palette, the filter, a dialog,
// a panel): the browser's own Tab and Shift+Tab never carry it out of the
// layer, so what is typed next still reaches the layer. Moves the layer makes
// itself (the palette's query to its list and back) are its own.

import { keyName } from "./match";

/** The attribute that marks the element of a layer taking the keys. The
 * last marked element in the document is the layer on top. */
export const HOLDS_FOCUS = "data-holds-focus";

const FOCUSABLE = "input, textarea, select, button, a[href], [tabindex], [contenteditable]";

/** The elements of `layer` that Tab stops at, in document order. */
function tabStops(layer: Element): Element[] {
  return [...layer.querySelectorAll(FOCUSABLE)].filter(
    (element) =>
      element instanceof HTMLElement &&
      element.tabIndex >= 0 &&
      !(element as HTMLInputElement).disabled &&
      element.getAttribute("contenteditable") !== "false",
  );
}

const follows = (a: Element, b: Element) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;

/** Whether Tab (Shift+Tab when `back`) must leave the focus where it is: a
 * layer takes the keys, and the focus is outside it or has no stop of the
 * layer after it (before it) to go to. */
export function holdsTab(layer: Element | null, focused: Element | null, back: boolean): boolean {
  if (!layer) return false;
  if (!focused || !layer.contains(focused)) return true;
  return !tabStops(layer).some((stop) => stop !== focused && (back ? follows(stop, focused) : follows(focused, stop)));
}

/** Keeps the browser's Tab moves inside the layer on top until the returned
 * function runs. It listens ahead of every other listener, so a handler that
 * stops a Tab cannot let the focus slip out; Tab with Control, Alt or Command
 * is left alone. WebKitGTK names Shift+Tab by its code only. */
export function holdFocus(target: Window): () => void {
  const onKey = (event: KeyboardEvent) => {
    if (keyName(event) !== "Tab" || event.ctrlKey || event.altKey || event.metaKey) return;
    const layers = target.document.querySelectorAll(`[${HOLDS_FOCUS}]`);
    if (holdsTab(layers[layers.length - 1] ?? null, target.document.activeElement, event.shiftKey)) event.preventDefault();
  };
  target.addEventListener("keydown", onKey, true);
  return () => target.removeEventListener("keydown", onKey, true);
}
