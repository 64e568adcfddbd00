// Keys in the real window: real key events through WebDriver reach the key
// table's commands, the palette runs commands by alias, Escape backs out, the
// Hotkeys overlay lists the keys of the mode, and the zoom survives a restart.
// The app keeps its action trace, so each flow also sees on disk what ran.

import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { PNG } from "pngjs";
import { describe, expect, test } from "vitest";
import { EMPTY_BOARD, until, useApp } from "./harness";
import { actionLines, dialog, mode, paletteRows, step, traceAfter } from "./views";

describe("keys", () => {
  const running = useApp({ trace: true, files: EMPTY_BOARD });
  const app = () => running.app;
  const lines = () => actionLines(running).length;

  test("keys reach their commands", async () => {
    const from = lines();
    expect(await mode(running)).toBe("normal");
    expect(await dialog(running, "Shortcuts").isExisting()).toBe(false);
    await app().press("Shift", "/");
    expect(await mode(running)).toBe("help");
    expect(await dialog(running, "Shortcuts").isDisplayed()).toBe(true);
    await app().press("Shift", "/");
    expect(await mode(running)).toBe("normal");
    expect(await dialog(running, "Shortcuts").isExisting()).toBe(false);

    await app().press("Control", "k");
    expect(await mode(running)).toBe("palette");
    expect(await dialog(running, "Commands").isDisplayed()).toBe(true);
    // The query field has the focus.
    expect(await app().browser.execute(() => document.activeElement?.getAttribute("aria-label"))).toBe("Run a command");
    await app().press("Escape");
    expect(await mode(running)).toBe("normal");
    expect(await dialog(running, "Commands").isExisting()).toBe(false);

    expect((await traceAfter(running, from, 4)).map(step)).toEqual([
      { action: "toggleHelp", via: "key", key: "Shift+/", from: "normal", to: "help" },
      { action: "toggleHelp", via: "key", key: "Shift+/", from: "help", to: "normal" },
      { action: "palette", via: "key", key: "Mod+K", from: "normal", to: "palette" },
      { action: "back", via: "key", key: "Escape", from: "palette", to: "normal" },
    ]);
  });

  test('the palette runs "cp" by key and by click', async () => {
    const from = lines();
    await app().press("Control", "k");
    await app().type("cp");
    const rows = await paletteRows(running);
    expect(rows[0]).toEqual({ id: "compactPage", label: "Compact current page", selected: true });
    expect(rows.slice(1).every((row) => !row.selected)).toBe(true);
    await app().press("Enter");
    expect(await mode(running)).toBe("normal");
    expect(await dialog(running, "Commands").isExisting()).toBe(false);

    await app().press("Control", "k");
    await app().type("cp");
    await app().browser.$('[role="option"][data-action="compactPage"]').click();
    expect(await dialog(running, "Commands").isExisting()).toBe(false);

    // The command runs in the mode under the palette.
    const ran = (await traceAfter(running, from, 4)).map(step);
    expect(ran.filter((s) => s.via === "palette")).toEqual([
      { action: "compactPage", via: "palette", key: undefined, text: undefined, from: "palette", to: "normal" },
      { action: "compactPage", via: "palette", key: undefined, text: undefined, from: "palette", to: "normal" },
    ]);
  });

  test("keys typed into the palette's query are text, not commands", async () => {
    const from = lines();
    await app().press("Control", "k");
    await app().type("j?");
    await app().press("Shift", "/");
    expect(await app().browser.$('[aria-label="Run a command"]').getValue()).toBe("j??");
    expect(await mode(running)).toBe("palette");
    await app().press("Control", "k"); // not live while the palette is open
    expect(await mode(running)).toBe("palette");
    await app().press("Escape");
    expect(await mode(running)).toBe("normal");
    expect((await traceAfter(running, from, 2)).map((l) => l.action)).toEqual(["palette", "back"]);
  });

  test("Tab and Shift+Tab take the palette from its query to its list and back", async () => {
    const from = lines();
    const focused = () => app().browser.execute(() => document.activeElement?.getAttribute("aria-label"));
    await app().press("Control", "k");
    await until(async () => (await focused()) === "Run a command", "the palette's query");
    await app().press("Tab");
    await until(async () => (await focused()) !== "Run a command", "the palette's list");
    // WebKitGTK names Shift+Tab "Unidentified" (GTK's ISO_Left_Tab).
    await app().press("Shift", "Tab");
    await until(async () => (await focused()) === "Run a command", "the palette's query again");
    expect(await mode(running)).toBe("palette");
    await app().press("Escape");
    expect((await traceAfter(running, from, 4)).map((l) => l.action)).toEqual(["palette", "toList", "toQuery", "back"]);
  });

  test("Escape backs out of the overlays, then stays on the board", async () => {
    const from = lines();
    await app().press("Control", "k");
    await app().type("zz");
    expect(await app().browser.$('[aria-label="Commands"] p').getText()).toBe("No command matches.");
    await app().press("Escape");
    expect(await dialog(running, "Commands").isExisting()).toBe(false);
    await app().press("Shift", "/");
    await app().press("Escape");
    expect(await dialog(running, "Shortcuts").isExisting()).toBe(false);
    await app().press("Escape");
    expect(await mode(running)).toBe("normal");

    expect((await traceAfter(running, from, 5)).map(step)).toEqual([
      { action: "palette", via: "key", key: "Mod+K", from: "normal", to: "palette" },
      { action: "back", via: "key", key: "Escape", from: "palette", to: "normal" },
      { action: "toggleHelp", via: "key", key: "Shift+/", from: "normal", to: "help" },
      { action: "back", via: "key", key: "Escape", from: "help", to: "normal" },
      { action: "back", via: "key", key: "Escape", from: "normal", to: "normal" },
    ]);
  });

  test("the Hotkeys overlay lists the keys of the board", async () => {
    const browser = app().browser;
    // The screen's colour at a point, read from a screenshot of what the page
    // holds once painted: a screenshot shows the last frame, which on a loaded
    // machine can still hold the overlay the flow before closed.
    const probe = async () => {
      await app().painted();
      const image = PNG.sync.read(Buffer.from(await browser.takeScreenshot(), "base64"));
      return (p: { x: number; y: number }) => [...image.data.subarray((p.y * image.width + p.x) * 4, (p.y * image.width + p.x) * 4 + 3)];
    };
    const before = await probe();
    await app().press("Shift", "/");
    const overlay = await dialog(running, "Shortcuts");
    expect(await overlay.isDisplayed()).toBe(true);
    expect(await overlay.getAttribute("data-hotkeys")).toBe("normal");

    const sections = await browser.execute(() =>
      [...document.querySelectorAll("[data-group]")].map((section) => ({
        group: section.getAttribute("data-group"),
        lines: [...section.querySelectorAll("[data-row]")].map((row) =>
          [...row.children].map((cell) => cell.textContent).join(" | "),
        ),
      })),
    );
    const groups = Object.fromEntries(sections.map((s) => [s.group, s.lines]));
    expect(Object.keys(groups).sort()).toEqual(["App", "Pages", "Tabs", "Task"]);
    expect(groups.Pages).toEqual(expect.arrayContaining(["h / ← | Left", "j / ↓ | Down", "Ctrl F | Filter tasks", "1 … 9 | Go to page"]));
    expect(groups.Pages.at(-1)).toBe("1 … 9 | Go to page");
    expect(groups.Tabs).toEqual(expect.arrayContaining(["Alt H / Alt L | Previous / next tab", "Ctrl 1 … 9 | Go to tab"]));
    expect(groups.Task).toEqual(expect.arrayContaining(["space | Postpone", "↵ | View", "Ctrl ↵ | Built-in editor"]));
    expect(groups.App).toEqual(expect.arrayContaining(["Ctrl K | Command palette", "? | Hotkeys", "Ctrl + | Zoom in"]));
    // Hidden entries and palette commands are not listed.
    const all = sections.flatMap((s) => s.lines).join("\n");
    for (const label of ["Back", "Undo delete", "Compact current page", "Take the @ completion", "Move left"])
      expect(all).not.toMatch(new RegExp(`\\| ${label}$`, "m"));
    expect(await overlay.getText()).toContain("esc to close");

    // The overlay is painted over the board.
    const after = await probe();
    const corner = await browser.execute(() => {
      const box = document.querySelector('[role="dialog"]')!.getBoundingClientRect();
      return { x: Math.round(box.x) + 4, y: Math.round(box.y) + 4 };
    });
    expect(after(corner)).not.toEqual(before(corner));
    await app().press("Escape");
  });

  test("the zoom keys step the zoom, which reaches the disk and survives a restart", async () => {
    const zoom = () =>
      app().browser.execute(() => ({
        applied: document.documentElement.style.getPropertyValue("zoom"),
        stored: localStorage.getItem("velmo:zoom"),
      }));
    // The web view keeps local storage in an SQLite database and its
    // write-ahead log, values as UTF-16 text.
    const onDisk = (value: string) => {
      const base = join(running.world.home, ".local/share/velmo/localstorage/velmo_localhost_0.localstorage");
      return [base, `${base}-wal`].some((f) => existsSync(f) && readFileSync(f).includes(Buffer.from(value, "utf16le")));
    };

    // Each key's effect is awaited: a loaded machine may apply it a frame later.
    const zoomed = (applied: string, stored: string | null) =>
      until(async () => JSON.stringify(await zoom()) === JSON.stringify({ applied, stored }), `zoom ${applied}`);
    await zoomed("1", null);
    await app().press("Control", "=");
    await app().press("Control", "=");
    await zoomed("1.25", "1.25");
    await app().press("Control", "-");
    await zoomed("1.1", "1.1");

    await until(() => onDisk("1.1"), "the zoom on disk");
    await running.restart();
    await zoomed("1.1", "1.1");
    await app().press("Control", "0");
    await zoomed("1", "1");
  });
});
