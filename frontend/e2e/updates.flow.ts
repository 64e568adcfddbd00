// Updates in the real window of a build without an update endpoint and key
// (the default build): the palette offers neither update command, and the
// updater, asked all the same, answers that it is not set up.

import { describe, expect, test } from "vitest";
import { EMPTY_BOARD, useApp } from "./harness";
import { actionLines, dialog, mode, paletteRows, step, traceAfter } from "./views";

describe("updates", () => {
  const running = useApp({ trace: true, files: EMPTY_BOARD });
  const app = () => running.app;

  test("a build without an update endpoint hides the update commands", async () => {
    expect(await app().call("updates_ready")).toEqual({ ok: true, value: false });
    const from = actionLines(running).length;
    for (const query of ["", "cu", "rs"]) {
      await app().press("Control", "k");
      expect(await mode(running)).toBe("palette");
      await app().type(query);
      const listed = (await paletteRows(running)).map((row) => row.id);
      if (query === "") expect(listed).toContain("forceSync");
      expect(listed).not.toContain("checkUpdates");
      expect(listed).not.toContain("restartToUpdate");
      await app().press("Escape");
      expect(await dialog(running, "Commands").isExisting()).toBe(false);
    }
    // The trace on disk holds the palette opening and closing, and no update command.
    const opened = { action: "palette", via: "key", key: "Mod+K", from: "normal", to: "palette" };
    const closed = { action: "back", via: "key", key: "Escape", from: "palette", to: "normal" };
    expect((await traceAfter(running, from, 6)).map(step)).toEqual([opened, closed, opened, closed, opened, closed]);
    // The updater itself is granted to the page and says why it does nothing.
    const checked = await app().call("plugin:updater|check");
    expect(checked).toEqual({ ok: false, error: "Updates are not set up in this build." });
  });
});
