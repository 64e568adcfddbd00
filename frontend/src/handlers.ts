// The application root's handler map: one map from command ids to handlers,
// merged from the handlers each feature module builds. Keys (bindKeys) and
// the palette (runFromPalette) run actions only through this map.

import { coreHandlers, type Panels } from "./coreActions";
import type { HandlerMap } from "./keys/bind";
import type { ModeMemory } from "./modes";

/** Every handler of the root, for the root's remembered modes and panels. */
export function rootHandlers(memory: ModeMemory, panels: Panels): HandlerMap {
  return { ...coreHandlers(memory, panels) };
}
