// The drawing in the real window at its default size: the sheet's crossings,
// kind strips and padding, the editor's sheet frame, the start of the tab
// row and its counts, the palette inside the window and a frozen page's rail
// marks, each kept as a screenshot in build/e2e-artifacts/.

import { join } from "node:path";
import { describe, expect, test } from "vitest";
import { artifactsDir, until, useApp } from "./harness";
import { actionLines, EDITOR_FIELD, editorText } from "./views";

const tid = (tag: string) => tag.toUpperCase().padEnd(26, "0");

const files = {
  "Work/.velmo/page-1.toml": `[cells]\nA1 = { id = "${tid("a")}" }\nA2 = { id = "${tid("b")}", star = true }\nB1 = { id = "${tid("c")}" }\nB2 = { id = "${tid("d")}" }\n`,
  [`Work/${tid("a")}.md`]: "# Plan the week\n\nSome words ![shot](assets/x.png) and https://example.invalid/x\n",
  [`Work/${tid("b")}.md`]: "# Starred one\n",
  [`Work/${tid("c")}.md`]: "# Read this\n\nhttps://example.invalid/y\n",
  [`Work/${tid("d")}.md`]: "# Plain\n",
  "Work/.velmo/page-2.toml": "[cells\nA1 = broken\n",
  "Yard/.velmo/page-1.toml": "[cells]\n",
  "Yard/.velmo/postponed.toml": `[tasks]\n${tid("h")} = { date = "2020-01-01" }\n${tid("i")} = { date = "2020-01-02" }\n`,
  [`Yard/${tid("h")}.md`]: "# Pay rent\n",
  [`Yard/${tid("i")}.md`]: "# Fix the bike\n",
};

type Box = { left: number; top: number; right: number; bottom: number; width: number; height: number };

describe("the drawing", () => {
  const running = useApp({ files, trace: true });
  const app = () => running.app;
  const shot = (name: string) => app().screenshot(join(artifactsDir, `drawing-${name}.png`));
  /** The boxes of the elements a selector finds, in document order. */
  const boxes = (selector: string) =>
    app().browser.execute((selector: string) => [...document.querySelectorAll(selector)].map((e) => e.getBoundingClientRect().toJSON()), selector) as unknown as Promise<Box[]>;
  const box = async (selector: string) => (await boxes(selector))[0];
  const style = (selector: string, property: string) =>
    app().browser.execute((s: string, p: string) => getComputedStyle(document.querySelector(s)!).getPropertyValue(p), selector, property);
  const idle = () => until(() => app().browser.execute(() => document.getAnimations().every((a) => a.playState !== "running")), "the animations to end");

  test("the sheet: cell padding, crossings over the chamfer, kind strips and quadrants", async () => {
    await until(async () => (await boxes('[role="gridcell"]')).length === 16, "the sheet");
    // A1 under the cursor, A2 marked: both filled.
    await app().press("j");
    await app().press("x");
    await app().press("k");
    await shot("board");
    expect(await style('[data-cell="A1"]', "padding-top")).toBe("12px");
    expect(await style('[data-cell="A1"]', "padding-bottom")).toBe("48px");
    const sheet = await box('[role="grid"]');
    const crossings = await boxes("[data-sheet] > [data-crossing]");
    expect(crossings.length).toBe(25);
    // The first crossing sits 1 px inside the sheet's corner and reaches out
    // past the octagon the cells are clipped to.
    const corner = crossings[0];
    expect([corner.left + 12.5, corner.top + 12.5, corner.width]).toEqual([sheet.left + 1, sheet.top + 1, 25]);
    expect(corner.left).toBeLessThan(sheet.left);
    // The crossing between A1 and A2 (column 0, row 1) keeps only the two
    // quadrants away from the filled cells; B1's and B2's corner keeps three.
    const quadrants = (i: number) =>
      app().browser.execute(
        (i: number) =>
          [...document.querySelectorAll("[data-sheet] > [data-crossing]")[i].querySelectorAll("[data-quadrant]")].filter(
            (quadrant) => getComputedStyle(quadrant).visibility !== "hidden",
          ).length,
        i,
      );
    expect(await quadrants(1)).toBe(2);
    expect(await quadrants(5 * 2 + 2)).toBe(4);
    expect(await quadrants(5 * 1 + 1)).toBe(2);
    // A1 has three kinds: one strip under three markers, 2 px from the left
    // line to 7 px past the last marker, background above the fill.
    const strip = await box('[data-kind-strip="above"]');
    expect([strip.left - sheet.left, strip.width, strip.height]).toEqual([2, 12.5 - 2 + 2 * 12 + 14, 7]);
    const markers = await boxes("[data-kind-marker]");
    expect(markers.slice(0, 3).map((m) => m.left - sheet.left)).toEqual([12.5, 24.5, 36.5]);
    // A2 is marked, so the strip on its top line lets the fill below show.
    expect((await boxes('[data-kind-strip="below"]')).length).toBe(0);
    await app().press("Escape");
  });

  test("the editor's sheet: the frame's corner crossings and its octagon", async () => {
    await app().press("Control", "Enter");
    await until(() => app().browser.$(`[data-testid="sheet-editor"] ${EDITOR_FIELD}`).isExisting(), "the sheet editor");
    await idle();
    await shot("editor-sheet");
    const frame = await box('[role="group"][aria-label="Editing"]');
    const sheet = await box('[data-testid="sheet-editor"]');
    expect(sheet).toEqual(frame);
    const corners = await boxes('[role="group"][aria-label="Editing"] > [data-crossing]');
    expect(corners.map((c) => [c.left + 12.5 - frame.left, c.top + 12.5 - frame.top])).toEqual([
      [1, 1],
      [frame.width - 1, 1],
      [1, frame.height - 1],
      [frame.width - 1, frame.height - 1],
    ]);
    await app().press("Escape");
    await until(async () => !(await app().browser.$('[data-testid="sheet-editor"]').isExisting()), "the sheet closed");
  });

  test("the tab row: its start, the insets and the counts as superscripts", async () => {
    await app().press("Control", "t");
    await until(() => app().browser.$('[role="dialog"][aria-label="Open folder in a new tab"]').isExisting(), "the new-tab picker");
    await app().type("Yard");
    await app().press("Enter");
    await until(async () => (await boxes('[role="tablist"] [role="tab"]')).length === 2, "two tabs");
    await until(() => app().browser.$('[role="tablist"] [role="tab"] sup').isExisting(), "the count of Yard");
    await shot("tabs");
    const [work, yard] = await boxes('[role="tablist"] [role="tab"]');
    const count = await box('[role="tablist"] [role="tab"] sup');
    expect(await app().browser.$('[role="tablist"] [role="tab"] sup').getText()).toBe("2");
    // The count rides high at the end of the name, inside its tab.
    expect(count.left).toBeGreaterThan(yard.left);
    expect(count.right).toBeLessThanOrEqual(yard.right);
    expect(count.top).toBeLessThan(yard.top + yard.height / 2 - count.height / 2);
    // Yard is active: its underline is inset 6 px at both ends.
    const underline = await box('[role="tablist"] > div > span');
    expect([underline.left - yard.left, yard.right - underline.right, underline.height]).toEqual([6, 6, 2]);
    expect(work.right).toBeLessThanOrEqual(yard.left);
    // Where the row begins: a crossing centred 1 px above the strip's bottom
    // on the margin rule's line, the vertical line from 6 px below the top.
    const start = await box('[data-tab-row-start] [data-crossing]');
    const strip = await box('[data-tab-strip]');
    const chrome = await app().browser.execute(() => parseFloat(getComputedStyle(document.querySelector("main")!).getPropertyValue("--ve-chrome-width")) * 20);
    expect([start.left + 12.5, start.top + 12.5]).toEqual([chrome, strip.bottom - 1]);
    const line = await box("[data-tab-row-start] > [data-line]");
    expect([line.left + 1, line.top, line.bottom]).toEqual([chrome, 6, strip.bottom]);
  });

  test("the palette fits the window and its last row can be reached", async () => {
    const size = await app().browser.execute(() => [window.innerWidth, window.innerHeight]);
    expect(size).toEqual([1100, 800]);
    await app().press("Control", "k");
    await until(() => app().browser.$('[role="dialog"][aria-label="Commands"]').isExisting(), "the palette");
    await shot("palette");
    const dialog = await box('[role="dialog"][aria-label="Commands"]');
    const list = await box('[role="dialog"][aria-label="Commands"] [role="listbox"]');
    expect(dialog.top).toBeGreaterThanOrEqual(80);
    expect(dialog.bottom).toBeLessThanOrEqual(800);
    expect(list.bottom).toBeLessThanOrEqual(dialog.bottom);
    const rows = await boxes('[role="listbox"] [role="option"]');
    for (let i = 1; i < rows.length; i++) await app().press("ArrowDown");
    const last = (await boxes('[role="listbox"] [role="option"]')).at(-1)!;
    expect(last.top).toBeGreaterThanOrEqual(list.top);
    expect(last.bottom).toBeLessThanOrEqual(list.bottom + 0.5);
    await shot("palette-end");
    await app().press("Escape");
  });

  test("a frozen page: its rail slot's corner marks on the 28 px box", async () => {
    await app().press("Alt", "h");
    await until(async () => (await boxes('[role="gridcell"]')).length === 16, "Work's sheet");
    await app().press("2");
    await until(() => app().browser.$('[role="alert"]').isExisting(), "the frozen page");
    await shot("frozen");
    const slot = await box('[aria-label="Pages"] [data-frozen]');
    const marks = await boxes('[aria-label="Pages"] [data-frozen] [data-frozen-mark]');
    expect(marks.map((m) => [m.left - slot.left, m.top - slot.top, m.right - slot.left, m.bottom - slot.top])).toEqual([
      [0, 2, 5, 7],
      [23, 2, 28, 7],
      [0, 25, 5, 30],
      [23, 25, 28, 30],
    ]);
  });

  test("trace lines carry the held task and no folder while the Inbox shows", async () => {
    await app().press("1");
    await until(async () => (await boxes('[role="gridcell"]')).length === 16, "page 1");
    // A2 holds a task.
    const cursor = () => app().browser.execute(() => document.querySelector('[role="gridcell"][aria-selected="true"]')?.getAttribute("data-cell"));
    while ((await cursor()) !== "A2") await app().press("j");
    const from = actionLines(running).length;
    for (const key of ["m", "l", "Escape", "n"]) await app().press(key);
    await until(() => app().browser.$('[role="tab"][aria-label^="Inbox"][aria-selected="true"]').isExisting(), "the Inbox");
    await app().press("j");
    await until(() => actionLines(running).length >= from + 5, "five lines");
    type Snapshot = { held: string | null; folder: string | null };
    const lines = actionLines(running).slice(from) as { action: string; before: Snapshot; after: Snapshot }[];
    // The Inbox opens after its lists are read, so the line of "n" may
    // still name the folder; the next key's line does not.
    expect(lines.filter((line) => line.action !== "gotoInbox").map((line) => [line.action, line.before.held, line.after.held, line.after.folder])).toEqual([
      ["enterMove", null, null, "Work"],
      ["moveRight", null, tid("b"), "Work"],
      ["back", tid("b"), null, "Work"],
      ["navDown", null, null, null],
    ]);
    const picked = actionLines(running).find((line) => line.action === "pickFolder");
    expect(picked).toMatchObject({ via: "field", text: "Yard" });
  });

  test("in the Inbox: no margin rule, and an edit's sheet over the list with the sections in view", async () => {
    await until(() => app().browser.$('nav[aria-label="Inbox sections"]').isExisting(), "the Inbox");
    expect(await app().browser.$("[data-margin-rule]").isExisting()).toBe(false);
    // Yard's section, which holds its due tasks.
    const labels = await app().browser.execute(() => [...document.querySelectorAll('nav[aria-label="Inbox sections"] button')].map((b) => b.textContent ?? ""));
    await app().press(String(labels.findIndex((label) => label.includes("Yard")) + 1));
    await until(() => app().browser.$('[role="listbox"] [role="option"][aria-selected="true"]').isExisting(), "a task of Yard selected");
    const list = await box('[role="listbox"]');
    await app().press("Control", "Enter");
    await until(() => app().browser.$(`[data-testid="sheet-editor"] ${EDITOR_FIELD}`).isExisting(), "the sheet editor");
    await idle();
    await shot("inbox-editor-sheet");
    expect(await editorText(app().browser, '[data-testid="sheet-editor"]')).toMatch(/^# (Pay rent|Fix the bike)/);
    const sheet = await box('[data-testid="sheet-editor"]');
    expect([sheet.left, sheet.width]).toEqual([list.left, list.width]);
    // The sections beside it are not covered.
    const section = await box('nav[aria-label="Inbox sections"] button');
    const seen = await app().browser.execute(
      (x: number, y: number) => document.elementFromPoint(x, y)?.closest('nav[aria-label="Inbox sections"]') !== null,
      section.left + section.width / 2,
      section.top + section.height / 2,
    );
    expect(seen).toBe(true);
    await app().press("Escape");
    await until(async () => !(await app().browser.$('[data-testid="sheet-editor"]').isExisting()), "the sheet closed");
    expect(await app().browser.$("main").getAttribute("data-mode")).toBe("inbox");

    // From the task read in the list's place, the same.
    await app().press("Enter");
    await until(() => app().browser.$('[data-testid="peek-title"]').isExisting(), "the task read");
    await app().press("Control", "Enter");
    await until(() => app().browser.$(`[data-testid="sheet-editor"] ${EDITOR_FIELD}`).isExisting(), "the sheet editor");
    await idle();
    const fromPeek = await box('[data-testid="sheet-editor"]');
    expect([fromPeek.left, fromPeek.width]).toEqual([list.left, list.width]);
    await app().press("Escape");
    await until(async () => (await app().browser.$("main").getAttribute("data-mode")) === "peek", "the task read again");
    await app().press("Escape");
    await until(async () => (await app().browser.$("main").getAttribute("data-mode")) === "inbox", "the Inbox");
  });
});
