// What the Hotkeys overlay lists for the mode under it, laid out as a grid of
// two columns and four rows of key groups.

import type { Mode } from "../modes";
import { keysLabel } from "../keys/match";
import { KEY_TABLE, shownKeys, type Group } from "../keys/table";

export type HotkeyRow = {
  /** The command ids the row stands for (two for the tab pair, none for digits). */
  ids: string[];
  keys: string;
  label: string;
  /** Listed for the mode, but struck through: not available there. */
  unavailable: boolean;
};

export type HotkeySection = { group: Group; rows: HotkeyRow[] };

/** Row by row: Pages beside Task, Tabs beside App, then Move and Filter in
 * the right column. */
const GRID: (Group | null)[] = ["Pages", "Task", "Tabs", "App", null, "Move", null, "Filter"];

/** The overlay's eight grid cells, in reading order, for the mode under it: a
 * section per group that has rows, null for an empty cell. */
export function hotkeyGrid(under: Mode, mac: boolean): (HotkeySection | null)[] {
  const rows = new Map<Group, HotkeyRow[]>();
  const add = (group: Group, row: HotkeyRow) => rows.set(group, [...(rows.get(group) ?? []), row]);

  const listed = KEY_TABLE.filter(
    (entry) => !entry.hidden && !entry.command && (entry.modes.includes(under) || entry.unavailable?.includes(under)),
  ).map((entry) => ({
    entry,
    row: { ids: [entry.id], keys: keysLabel(shownKeys(entry), mac), label: entry.label, unavailable: !entry.modes.includes(under) },
  }));

  const prev = listed.find(({ entry }) => entry.id === "prevTab");
  const next = listed.find(({ entry }) => entry.id === "nextTab");
  const paired = prev && next && !prev.row.unavailable && !next.row.unavailable;
  let pairPlaced = false;
  for (const { entry, row } of listed) {
    if (paired && (entry === prev.entry || entry === next.entry)) {
      if (!pairPlaced) add(entry.group, { ids: ["prevTab", "nextTab"], keys: `${prev.row.keys} / ${next.row.keys}`, label: "Previous / next tab", unavailable: false });
      pairPlaced = true;
      continue;
    }
    add(entry.group, row);
  }

  if (under === "normal" || under === "move" || under === "postponed")
    add("Pages", { ids: [], keys: "1 … 9", label: "Go to page", unavailable: false });
  if (under === "inbox") add("Pages", { ids: [], keys: "1 … 9", label: "Go to section", unavailable: false });
  add("Tabs", { ids: [], keys: `${mac ? "⌘" : "Ctrl"} 1 … 9`, label: "Go to tab", unavailable: false });

  return GRID.map((group) => (group && rows.has(group) ? { group, rows: rows.get(group)! } : null));
}
