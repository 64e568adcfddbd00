// Folders changed outside the app while their tabs are open.

import { renameSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, test } from "vitest";
import { until, useApp } from "./harness";

describe("folders", () => {
  const running = useApp({ files: { "Work/.velmo/page-1.toml": "[cells]\n" } });
  const app = () => running.app;
  const text = () => app().browser.execute(() => document.body.innerText);

  test("a folder renamed outside closes its tab and says which folder is new", async () => {
    await until(async () => (await app().browser.$$('[role="gridcell"]').length) === 16, "the board");
    renameSync(join(running.world.repo, "Work"), join(running.world.repo, "Jobs"));
    await until(async () => (await text()).includes("No folders open."), "the tab closed");
    expect(await app().browser.$("[data-notice] > span").getText()).toBe("Work folder is gone. Jobs folder is new: open it with Ctrl T");
    await app().browser.$('[data-action="showAttention"]').click();
    const dialog = app().browser.$('[role="dialog"][aria-label="Needs attention"]');
    await until(() => dialog.isExisting(), "the attention dialog");
    expect(await dialog.getText()).toContain("Work folder is missing: its tab was closed.");
  });
});
