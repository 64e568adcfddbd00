// The application root's handler map: one map from command ids to handlers,
// merged from the handlers each feature module builds. Keys (bindKeys) and
// the palette (runFromPalette) run actions only through this map.

import { actionHandlers } from "./actions/actions";
import { boardHandlers } from "./board/actions";
import { coreHandlers, type Panels } from "./coreActions";
import { editorHandlers } from "./editors/actions";
import { folderHandlers } from "./tabs/actions";
import type { HandlerMap } from "./keys/bind";
import type { ModeMemory } from "./modes";
import { inboxHandlers } from "./inbox/actions";
import { moveHandlers } from "./moves/actions";
import { postponeHandlers } from "./postpone/actions";
import { emptyFilter, readingHandlers } from "./reading/actions";
import { syncHandlers } from "./syncloop/loop";
import { updateHandlers } from "./updates/updates";

/** Every handler of the root, for the root's remembered modes and panels. */
export function rootHandlers(memory: ModeMemory, panels: Panels): HandlerMap {
  const handlers = {
    ...coreHandlers(memory, { ...panels, emptyFilter }),
    ...boardHandlers(),
    ...folderHandlers(),
    ...moveHandlers(memory),
    ...actionHandlers(memory),
    ...postponeHandlers(memory),
    ...syncHandlers(memory),
    ...updateHandlers(),
    ...editorHandlers(memory),
  };
  // The Inbox's keys fall back to the reading views', which fall back to the rest.
  const reading = { ...handlers, ...readingHandlers(memory, handlers) };
  return { ...reading, ...inboxHandlers(reading, memory) };
}
