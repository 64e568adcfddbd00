// What the X screen shows, read from the display's own frame buffer rather
// than through WebDriver (whose calls can make the window paint): typing
// while the editor's sheet grows for the first time after start, the screen
// comes to show what the page shows without anything asking it to.

import { join } from "node:path";
import { describe, expect, test } from "vitest";
import { artifactsDir, patient, until, useApp, write, type Screen } from "./harness";
import { editorText } from "./views";

const tid = (tag: string) => tag.toUpperCase().padEnd(26, "0");

const files = {
  "Work/.velmo/page-1.toml": `[cells]\nA1 = { id = "${tid("a")}" }\n`,
  [`Work/${tid("a")}.md`]: "# Plan the week\n\nSome words\n",
};

/** How long the screen must stay the same to count as settled: more than a
 * frame takes on a busy machine, less than the old frame was held. */
const SETTLED = patient(400);

describe("the screen", () => {
  const running = useApp({ files });
  const app = () => running.app;

  test("typing while the sheet first grows, the screen follows the page", async () => {
    // A steady caret, so that a settled page makes a steady screen.
    await running.restart(() => write(join(running.world.home, ".config/gtk-3.0/settings.ini"), "[Settings]\ngtk-cursor-blink = false\n"));
    await until(() => app().browser.$('[role="gridcell"][data-cell="A1"]').isExisting(), "the board");
    // The keys land while the sheet grows: its animations run slower by as
    // much as a WebDriver key takes longer on a busy machine, and the page
    // notes each key typed while they run.
    await app().browser.execute((stretch: number) => {
      const typed: string[] = [];
      (window as unknown as { typedWhileGrowing: string[] }).typedWhileGrowing = typed;
      addEventListener("keydown", (e) => document.getAnimations().some((a) => a.playState === "running") && typed.push(e.key), true);
      const animate = Element.prototype.animate;
      Element.prototype.animate = function (keyframes, options) {
        const timing = typeof options === "number" ? { duration: options } : { ...options };
        timing.duration = Number(timing.duration ?? 0) * stretch;
        timing.delay = (timing.delay ?? 0) * stretch;
        return animate.call(this, keyframes, timing);
      };
    }, patient(5));
    await app().painted();
    const board = running.screen();

    // Mod+Enter and the keys in one go: they reach the sheet as it grows.
    const keys = app().browser.action("key").down("\uE009").down("\uE007").up("\uE007").up("\uE009");
    for (const key of "xyz") keys.down(key).up(key);
    await keys.perform();

    // Only the frame buffer is read until the screen has left the board and
    // then settled.
    let shown: Screen = board;
    await until(() => (shown = running.screen()).differences(board) > 0, "the screen to leave the board");
    let since = Date.now();
    await until(() => {
      const now = running.screen();
      if (now.differences(shown) > 0) [shown, since] = [now, Date.now()];
      return Date.now() - since >= SETTLED;
    }, "the screen to settle", SETTLED);
    shown.save(join(artifactsDir, "screen-typed-while-growing.png"));

    expect(await app().browser.execute(() => (window as unknown as { typedWhileGrowing: string[] }).typedWhileGrowing)).toEqual(["x", "y", "z"]);
    expect(await editorText(app().browser, '[data-testid="sheet-editor"]')).toBe("# Plan the week\n\nSome wordsxyz");
    await until(() => app().browser.execute(() => document.getAnimations().every((a) => a.playState !== "running")), "the animations to end");
    await app().painted();
    const page = running.screen();
    if (page.differences(shown) > 0) page.save(join(artifactsDir, "screen-page-after-growing.png"));
    expect(page.differences(shown)).toBe(0);
  });
});
