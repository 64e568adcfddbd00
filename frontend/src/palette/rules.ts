// Which commands the palette offers and how a query picks among them.

import type { Mode } from "../modes";
import { paletteCommandsIn, type CommandId, type Entry } from "../keys/table";

/** The states that decide whether three commands make sense now: a sync
 * problem is stored, updates are set up, an update was installed this run. */
export type PaletteState = { syncProblem: boolean; updatesReady: boolean; updateInstalled: boolean };

/** The palette commands live in the mode under the palette, in table order,
 * less `syncDetails`, `checkUpdates` and `restartToUpdate` while their state
 * says they make no sense. */
export function offeredCommands(under: Mode, state: PaletteState): Entry<CommandId>[] {
  return paletteCommandsIn(under).filter(
    (entry) =>
      (entry.id !== "syncDetails" || state.syncProblem) &&
      (entry.id !== "checkUpdates" || state.updatesReady) &&
      (entry.id !== "restartToUpdate" || state.updateInstalled),
  );
}

/** The list for a query (trimmed, lower case): the commands whose alias is the
 * query, then every other one whose label contains it or whose alias starts
 * with it, each part in table order. An empty query lists them all. */
export function matchCommands<E extends Entry>(offered: readonly E[], query: string): E[] {
  const q = query.trim().toLowerCase();
  const exact = q ? offered.filter((entry) => entry.alias === q) : [];
  const rest = offered.filter(
    (entry) => !exact.includes(entry) && (entry.label.toLowerCase().includes(q) || (q !== "" && entry.alias?.startsWith(q))),
  );
  return [...exact, ...rest];
}

/** The highlighted row for a stored index: held to the list, at least 0. */
export function heldHighlight(index: number, length: number): number {
  return Math.max(0, Math.min(index, length - 1));
}
