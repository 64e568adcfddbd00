import { describe, expect, it } from "vitest";
import { NO_PANELS } from "./coreActions";
import { rootHandlers } from "./handlers";
import { entryOf } from "./keys/table";
import { createModeMemory } from "./modes";

describe("the root's handler map", () => {
  it("handles only ids of the table that a key or the palette reaches, and none bound elsewhere", () => {
    const ids = Object.keys(rootHandlers(createModeMemory(), NO_PANELS));
    expect(ids.length).toBeGreaterThan(0);
    for (const id of ids) {
      const entry = entryOf(id);
      expect(entry, id).toBeDefined();
      expect(entry!.documentsOnly || entry!.firstRun, id).toBeFalsy();
      expect(entry!.keys.length > 0 || entry!.command, id).toBeTruthy();
      expect(entry!.modes.length, id).toBeGreaterThan(0);
    }
  });
});
