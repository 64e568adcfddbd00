// Hardcore mode: the mouse is off. Clicks on controls are stopped before any
// other listener sees them and answered with the keys to press instead.

import type { Mode } from "../modes";
import { isTextField, keyLabel } from "./match";
import { entryOf, shownKeys } from "./table";

const LEAD = "Hardcore mode is on: the mouse is off.";

/** The hint for a control: `keys` is its `data-key` (steps separated by
 * spaces, alternatives by "/"), `ids` its command ids (`data-action`, or
 * `data-dblclick-action` for a double click). Keys come first, then the first
 * key of each command that has keys, then a palette alias, else the keyboard
 * in general. `via` is what the trace records: the keys or the ids, when any. */
export function hardcoreHint(keys: string | null, ids: string | null, mode: Mode, mac: boolean): { text: string; via?: string } {
  if (keys) {
    const steps = keys.trim().split(/\s+/).map((step) => step.split("/").map((key) => keyLabel(key, mac)).join(" / "));
    return { text: `${LEAD} Press ${steps.join(", then ")}.`, via: keys };
  }
  const entries = (ids ?? "").split(/\s+/).flatMap((id) => entryOf(id) ?? []);
  const via = ids?.trim() ? ids : undefined;
  const keyed = entries.filter((entry) => shownKeys(entry).length > 0);
  if (keyed.length > 0)
    return { text: `${LEAD} Press ${keyed.map((entry) => keyLabel(shownKeys(entry)[0], mac)).join(" / ")}.`, via };
  const alias = entries.find((entry) => entry.alias)?.alias;
  if (alias && mode === "palette") return { text: `${LEAD} Type ${alias}, then press ${keyLabel("Enter", mac)}.`, via };
  if (alias) return { text: `${LEAD} Press ${keyLabel(entryOf("palette")!.keys[0], mac)}, then type ${alias}.`, via };
  return { text: `${LEAD} Use the keyboard.`, via };
}

const CONTROL_TAGS = ["BUTTON", "INPUT", "TEXTAREA", "SELECT", "LABEL", "SUMMARY"];

/** The control a click on `target` stands for: the nearest element outwards
 * with `data-action` or `data-key`, or a form control, unless a dialog comes
 * first. */
export function controlOf(target: Element): Element | null {
  for (let el: Element | null = target; el; el = el.parentElement) {
    if (el.hasAttribute("data-action") || el.hasAttribute("data-key") || CONTROL_TAGS.includes(el.tagName)) return el;
    if (el.tagName === "DIALOG" || el.getAttribute("role") === "dialog") return null;
  }
  return null;
}

export type Guard = {
  /** The application's root element; events outside it pass. */
  root(): Element | null;
  mode(): Mode;
  /** Posts the hint as a plain notice and traces the blocked click. */
  hint(text: string, via: string | undefined): void;
  mac: boolean;
};

const MOUSE = ["mousedown", "click", "dblclick", "contextmenu"] as const;

/** Guards the root element until the returned function runs: listeners that
 * run before any other stop presses, clicks, double clicks and context-menu
 * clicks on controls (with a hint for clicks) and every wheel event. The
 * first-run screen, window-drag regions, links and clicks into the focused
 * text field pass. */
export function guardHardcore(doc: Document, guard: Guard): () => void {
  const inside = (event: Event): Element | null => {
    const target = event.target;
    if (!(target instanceof Element) || guard.mode() === "firstRun") return null;
    return guard.root()?.contains(target) ? target : null;
  };

  const onWheel = (event: Event) => {
    if (!inside(event)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
  };

  const onMouse = (event: Event) => {
    const target = inside(event);
    if (!target || target.hasAttribute("data-drag-region") || target.closest("a[href]")) return;
    const focused = doc.activeElement;
    if (focused && isTextField(focused) && focused.contains(target)) return;
    const control = controlOf(target);
    if (!control) {
      if (event.type === "mousedown" && focused && focused !== doc.body && !focused.contains(target)) event.preventDefault();
      return;
    }
    event.preventDefault();
    event.stopImmediatePropagation();
    const dblclick = event.type === "dblclick";
    if (dblclick && !control.hasAttribute("data-dblclick-action")) return;
    if (event.type === "mousedown") return;
    const { text, via } = dblclick
      ? hardcoreHint(null, control.getAttribute("data-dblclick-action"), guard.mode(), guard.mac)
      : hardcoreHint(control.getAttribute("data-key"), control.getAttribute("data-action"), guard.mode(), guard.mac);
    guard.hint(text, via);
  };

  for (const type of MOUSE) doc.addEventListener(type, onMouse, true);
  doc.addEventListener("wheel", onWheel, { capture: true, passive: false });
  return () => {
    for (const type of MOUSE) doc.removeEventListener(type, onMouse, true);
    doc.removeEventListener("wheel", onWheel, true);
  };
}
