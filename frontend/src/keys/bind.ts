// The one binding of the key table to handlers: a key-press listener on the
// document that runs, for the current mode, the handler of every live entry
// whose key matches.

import { useEffect, useRef } from "react";
import type { Mode } from "../modes";
import { useStore } from "../store";
import { traceAction } from "../trace";
import { liveIn, type CommandId, type Entry } from "./table";
import { firesWhileTyping, isMac, isTyping, matchesKey, parseKeyString, type KeyString } from "./match";

export type Handler = () => void;
export type HandlerMap = Partial<Record<CommandId, Handler>>;

type Binding = { entry: Entry<CommandId>; key: string; want: KeyString };

const bindingsByMode = new Map<Mode, Binding[]>();

let handled = 0;

/** How many key presses have run a handler so far, the table's and the keys
 * outside it (digits, tab selection). An action that lands the cursor after
 * an await compares it with the count at its start, so that a key pressed
 * meanwhile is not undone by the landing. */
export function keysHandled(): number {
  return handled;
}

/** Counts a key press that ran a handler. */
export function countHandledKey(): void {
  handled += 1;
}

/** The key strings live in a mode, each with its entry; the table's
 * reference-only entries are left out. */
function bindingsIn(mode: Mode): Binding[] {
  let bindings = bindingsByMode.get(mode);
  if (!bindings) {
    bindings = liveIn(mode)
      .filter((entry) => !entry.documentsOnly)
      .flatMap((entry) => entry.keys.map((key) => ({ entry, key, want: parseKeyString(key)! })));
    bindingsByMode.set(mode, bindings);
  }
  return bindings;
}

export type BindOptions = {
  /** Trace each fired key (default true). */
  traced?: boolean;
  /** The current mode (default: the store's). */
  mode?: () => Mode;
  mac?: boolean;
};

/** Binds the key table on `target` until the returned function runs. On each
 * key press the current mode and the current handler map are read, so both
 * take effect at once. A matched key has its default prevented and goes no
 * further; its entry is traced (when `traced`) and its handler runs. Keys
 * typed into a text field fire only with Command or Control, or Escape
 * (never for `notWhileTyping`), and nothing fires while an input method is
 * composing. Repeats fire like presses. */
export function bindKeys(target: EventTarget, handlers: () => HandlerMap, options: BindOptions = {}): () => void {
  const { traced = true, mode = () => useStore.getState().mode, mac = isMac() } = options;
  const onKey = (event: Event) => {
    const press = event as KeyboardEvent;
    if (press.isComposing || press.keyCode === 229) return;
    const map = handlers();
    let typing: boolean | undefined;
    const hits: [Binding, Handler][] = [];
    for (const binding of bindingsIn(mode())) {
      const handler = map[binding.entry.id];
      if (!handler || !matchesKey(binding.want, press, mac)) continue;
      typing ??= isTyping(press);
      if (typing && (binding.entry.notWhileTyping || !firesWhileTyping(binding.want))) continue;
      hits.push([binding, handler]);
    }
    if (hits.length === 0) return;
    press.preventDefault();
    press.stopPropagation();
    countHandledKey();
    if (hits.length > 1) console.warn(`key bound twice: ${hits.map(([b]) => b.entry.id).join(", ")}`);
    for (const [binding, handler] of hits) {
      if (traced) traceAction(binding.entry.id, "key", { key: binding.key });
      handler();
    }
  };
  target.addEventListener("keydown", onKey);
  return () => target.removeEventListener("keydown", onKey);
}

/** `bindKeys` on the document for as long as the calling view is mounted; the
 * latest `handlers` are used at every key press. */
export function useKeyBindings(handlers: HandlerMap, traced = true): void {
  const latest = useRef(handlers);
  latest.current = handlers;
  useEffect(() => bindKeys(document, () => latest.current, { traced }), [traced]);
}
