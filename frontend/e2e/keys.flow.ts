// Keys in the real window: real key events through WebDriver reach the key
// table's commands.

import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, test } from "vitest";
import { until, useApp } from "./harness";

const running = useApp();
const page = () => running.app.browser;

const zoom = () =>
  page().execute(() => ({
    applied: document.documentElement.style.getPropertyValue("zoom"),
    stored: localStorage.getItem("velmo:zoom"),
  }));

/** Whether the web view's local storage on disk (an SQLite database and its
 * write-ahead log) holds `value`, which it keeps as UTF-16 text. */
function storedOnDisk(value: string): boolean {
  const base = join(running.world.home, ".local/share/velmo/localstorage/velmo_localhost_0.localstorage");
  return [base, `${base}-wal`].some((f) => existsSync(f) && readFileSync(f).includes(Buffer.from(value, "utf16le")));
}

describe("zoom", () => {
  test("Ctrl+= and Ctrl+- step the zoom, which survives a restart", async () => {
    expect(await zoom()).toEqual({ applied: "1", stored: null });
    await running.app.press("Control", "=");
    await running.app.press("Control", "=");
    expect(await zoom()).toEqual({ applied: "1.25", stored: "1.25" });
    await running.app.press("Control", "-");
    expect(await zoom()).toEqual({ applied: "1.1", stored: "1.1" });

    await until(() => storedOnDisk("1.1"), "the zoom on disk");
    await running.restart();
    expect(await zoom()).toEqual({ applied: "1.1", stored: "1.1" });
    await running.app.press("Control", "0");
    expect(await zoom()).toEqual({ applied: "1", stored: "1" });
  });
});
