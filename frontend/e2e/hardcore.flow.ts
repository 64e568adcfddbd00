// Hardcore mode in the real window: the settings turn the mouse off, and a
// click on a control answers with the keys to press instead.

import { describe, expect, test } from "vitest";
import { EMPTY_BOARD, until, useApp } from "./harness";
import { actionLines, dialog, mode, paletteRows, step, traceAfter } from "./views";

describe("hardcore mode", () => {
  const running = useApp({ config: "hardcore = true\n", trace: true, files: EMPTY_BOARD });
  const app = () => running.app;
  const HINT = "Hardcore mode is on: the mouse is off. Type cp, then press ↵.";
  // The hint, a plain notice, appears once the click has been answered; on a
  // loaded machine that can be a few frames later. It lasts five seconds,
  // which a loaded machine can let pass before a later look, so it is read
  // whole while it shows.
  const hinted = () =>
    until(
      () =>
        app().browser.execute((hint: string) => {
          const shown = document.querySelector('[role="status"][data-notice]');
          return shown?.textContent === hint && !shown.hasAttribute("data-error");
        }, HINT),
      "the hint, as a plain notice",
    );

  test("a click on a palette row is stopped and answered with its hint", async () => {
    await until(() => app().browser.$('[role="gridcell"]').isExisting(), "the board");
    const from = actionLines(running).length;
    await app().press("Control", "k");
    await app().type("cp");
    await until(async () => (await paletteRows(running))[0]?.id === "compactPage", "compactPage first");
    await app().browser.$('[role="option"][data-action="compactPage"]').click();
    await hinted();

    // The command did not run: the palette is still open with its query.
    expect(await mode(running)).toBe("palette");
    expect(await dialog(running, "Commands").isDisplayed()).toBe(true);
    expect(await app().browser.$('[aria-label="Run a command"]').getValue()).toBe("cp");

    // The keys still work.
    await app().press("Enter");
    await until(async () => !(await dialog(running, "Commands").isExisting()), "the palette to close");

    const ran = (await traceAfter(running, from, 3)).map(step);
    expect(ran).toEqual([
      { action: "palette", via: "key", key: "Mod+K", text: undefined, from: "normal", to: "palette" },
      { action: "blockedClick", via: "click", key: undefined, text: "compactPage", from: "palette", to: "palette" },
      { action: "compactPage", via: "palette", key: undefined, text: undefined, from: "palette", to: "normal" },
    ]);
  });

  test("Escape closes the palette and leaves the plain notice shown", async () => {
    await app().press("Control", "k");
    await app().browser.$('[role="option"][data-action="compactPage"]').click();
    await hinted();
    // Escape clears errors only: the hint is left as it was, shown for its
    // five seconds. It is read in the page as Escape arrives and once it has
    // been handled, as a loaded machine may let those seconds run out first.
    await app().browser.execute(() => {
      const page = window as unknown as { hintAroundEscape?: boolean[] };
      const shown = () => document.querySelector('[role="status"][data-notice]') !== null;
      const look = (event: KeyboardEvent) => {
        if (event.key !== "Escape") return;
        window.removeEventListener("keydown", look, true);
        const before = shown();
        setTimeout(() => (page.hintAroundEscape = [before, shown()]));
      };
      window.addEventListener("keydown", look, true);
    });
    await app().press("Escape");
    await until(async () => (await mode(running)) === "normal", "the board's mode");
    const around = () => app().browser.execute(() => (window as unknown as { hintAroundEscape?: boolean[] }).hintAroundEscape);
    await until(async () => (await around()) !== undefined, "the looks around Escape");
    const [before, after] = (await around())!;
    expect(after).toBe(before);
  });
});
