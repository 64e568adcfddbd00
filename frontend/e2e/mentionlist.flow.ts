// The @mention list of both editors in the real window: beside the caret's
// line, whole inside the window at a large and a small size, and walked
// through without moving anything but itself.

import { describe, expect, test } from "vitest";
import { until, useApp } from "./harness";
import { backToNormal, cursorTo, drawn, EDITOR_FIELD, mode, resize, type Rect } from "./views";

const tid = (tag: string) => tag.toUpperCase().padEnd(26, "0");

// Eight people whose names start "al", one task each; a long task whose
// last line stands at the foot of the sheet.
const PEOPLE = ["alan", "albert", "alex", "alfred", "alice", "allen", "alma", "alvin"];
const LONG = ["# Long notes", "", ...Array.from({ length: 60 }, (_, i) => `line ${i + 1}`)].join("\n");
const cells = PEOPLE.map((_, i) => `${"BC"[i >> 2]}${(i % 4) + 1}`);
const files: Record<string, string> = {
  "Work/.velmo/page-1.toml": `[cells]\nA1 = { id = "${tid("long")}" }\n${cells.map((cell, i) => `${cell} = { id = "${tid(`p${i}`)}" }\n`).join("")}`,
  [`Work/${tid("long")}.md`]: `${LONG}\n`,
  ...Object.fromEntries(PEOPLE.map((name, i) => [`Work/${tid(`p${i}`)}.md`, `# Call @${name}\n`])),
};

const panel = '[data-testid="editor-panel"]';
const sheet = '[data-testid="sheet-editor"]';

type Editor = { name: string; scope: string; open: string; firstLine?: boolean };
const EDITORS: Editor[] = [
  { name: "the cell editor in column A", scope: panel, open: "A4" },
  { name: "the cell editor in column D", scope: panel, open: "D2" },
  { name: "the sheet on its last line", scope: sheet, open: "A1" },
  { name: "the sheet on its first line", scope: sheet, open: "A1", firstLine: true },
];
// Window sizes, and the page's zoom steps up from 1 (Ctrl+= three times: 1.5).
const SIZES = [
  [1200, 850, 0],
  [760, 560, 0],
  [1200, 850, 3],
] as const;

describe("the mention list", () => {
  const running = useApp({ files });
  const app = () => running.app;
  const rect = (selector: string) =>
    app().browser.execute((s: string) => {
      const r = document.querySelector(s)!.getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    }, selector);
  const tabStripTop = async () => (await rect('[role="tablist"]')).top;

  /** Whether the element is whole inside the window (as the page measures
   * it, with its zoom), drawn whole and not covered or cut at its corners. */
  const wholeInWindow = async (selector: string) => {
    const shown = await drawn(running, selector);
    const box = await rect(selector);
    const { right: width, bottom: height } = await rect("html");
    const onTop = await app().browser.execute((s: string) => {
      const element = document.querySelector(s)!;
      const r = element.getBoundingClientRect();
      // The page's zoom scales the boxes, not the points asked for.
      const zoom = window.innerWidth / document.documentElement.getBoundingClientRect().width;
      const points = [
        [r.left + 2, r.top + 2],
        [r.right - 2, r.top + 2],
        [r.left + 2, r.bottom - 2],
        [r.right - 2, r.bottom - 2],
      ];
      return points.every(([x, y]) => element.contains(document.elementFromPoint(x * zoom, y * zoom)));
    }, selector);
    return shown?.whole === true && onTop && box.left >= 0 && box.top >= 0 && box.right <= width && box.bottom <= height;
  };

  const beside = (list: Rect, line: Rect) => {
    const under = list.top - line.bottom;
    const over = line.top - list.bottom;
    return (under >= -1 && under <= 12) || (over >= -1 && over <= 12);
  };

  for (const [width, height, zoomSteps] of SIZES)
    for (const editor of EDITORS)
      test(`${editor.name} at ${width}×${height}${zoomSteps ? " zoomed in" : ""}: the list beside the caret's line, whole in the window, walked without moving the window`, async () => {
        await backToNormal(running);
        await until(async () => (await app().browser.$$('[role="gridcell"]').length) === 16, "the board");
        await resize(running, width, height);
        await app().press("Control", "0");
        for (let i = 0; i < zoomSteps; i++) await app().press("Control", "=");
        await until(async () => (await app().browser.execute(() => document.documentElement.style.zoom || "1")) === (zoomSteps ? "1.5" : "1"), "the zoom");
        await cursorTo(running, editor.open);
        await app().press(...(editor.scope === sheet ? ["Control", "Enter"] : ["i"]));
        await until(() => app().browser.$(`${editor.scope} ${EDITOR_FIELD}`).isExisting(), editor.name);
        if (editor.firstLine) {
          await app().press("Control", "Home");
          await app().press("End");
        }
        await app().painted();
        const tabs = await tabStripTop();
        await app().type(" @al");
        await until(async () => (await app().browser.$$('[data-testid="mentions"] [role="option"]').length) === 8, "eight names");
        await app().painted();

        expect(await wholeInWindow('[data-testid="mentions"]')).toBe(true);
        expect(await wholeInWindow('[data-testid="mention-keys"]')).toBe(true);
        const line = await app().browser.execute(
          (scope: string) => {
            const found = [...document.querySelectorAll(`${scope} .cm-line`)].find((l) => l.textContent?.endsWith(" @al"))!;
            const r = found.getBoundingClientRect();
            return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
          },
          editor.scope,
        );
        expect(beside(await rect('[data-testid="mentions"]'), line)).toBe(true);

        // ↓ through every name and round to the first again.
        for (let step = 1; step <= PEOPLE.length; step++) {
          const chosen = `[data-testid="mention-${PEOPLE[step % PEOPLE.length]}"]`;
          await app().press("ArrowDown");
          await until(async () => (await app().browser.$(chosen).getAttribute("aria-selected")) === "true", `${chosen} chosen`);
          await app().painted();
          expect(await wholeInWindow(chosen)).toBe(true);
          expect(await tabStripTop()).toBe(tabs);
        }

        // Out without a trace: the list closes, the text goes, the editor closes.
        await app().press("Escape");
        await until(async () => !(await app().browser.$('[data-testid="mentions"]').isExisting()), "the list closed");
        for (let i = 0; i < 4; i++) await app().press("Backspace");
        await app().press("Escape");
        await until(async () => (await mode(running)) === "normal", "the editor closed");
        expect(await tabStripTop()).toBe(tabs);
      });

  test("a list cut by a small window keeps the chosen name in its own sight through every ↓", async () => {
    await backToNormal(running);
    await until(async () => (await app().browser.$$('[role="gridcell"]').length) === 16, "the board");
    await resize(running, 520, 420);
    await app().press("Control", "0");
    await cursorTo(running, "A4");
    await app().press("i");
    await until(() => app().browser.$(`${panel} ${EDITOR_FIELD}`).isExisting(), "the cell editor");
    await app().type(" @al");
    await until(async () => (await app().browser.$$('[data-testid="mentions"] [role="option"]').length) === 8, "eight names");
    // The window holds neither side whole: the list is cut and scrolls its names.
    const cut = () =>
      app().browser.execute(() => {
        const words = document.querySelector('[aria-label="Mentions"]')!;
        return words.scrollHeight > words.clientHeight;
      });
    expect(await cut()).toBe(true);
    const inSight = (selector: string) =>
      app().browser.execute((s: string) => {
        const word = document.querySelector(s)!.getBoundingClientRect();
        const words = document.querySelector('[aria-label="Mentions"]')!.getBoundingClientRect();
        return word.top >= words.top - 0.5 && word.bottom <= words.bottom + 0.5;
      }, selector);
    for (let step = 1; step <= PEOPLE.length; step++) {
      const chosen = `[data-testid="mention-${PEOPLE[step % PEOPLE.length]}"]`;
      await app().press("ArrowDown");
      await until(async () => (await app().browser.$(chosen).getAttribute("aria-selected")) === "true", `${chosen} chosen`);
      await app().painted();
      expect(await inSight(chosen), chosen).toBe(true);
    }
    await app().press("Escape");
    await until(async () => !(await app().browser.$('[data-testid="mentions"]').isExisting()), "the list closed");
    for (let i = 0; i < 4; i++) await app().press("Backspace");
    await app().press("Escape");
    await until(async () => (await mode(running)) === "normal", "the editor closed");
  });
});
