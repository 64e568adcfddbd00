// Reading tasks in the real window: Markdown with links and images from the
// repository, images dropped onto a task, the filter in a folder and in every
// folder, and a peek run to its end.

import { chmodSync, existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { PNG } from "pngjs";
import { beforeAll, describe, expect, test } from "vitest";
import { artifactsDir, read, until, useApp, write, type Running } from "./harness";

const tid = (tag: string) => tag.toUpperCase().padEnd(26, "0");

/** A PNG of one colour (r, g, b). */
function png(width: number, height: number, [r, g, b] = [0x45, 0x85, 0x88]): Buffer {
  const image = new PNG({ width, height });
  for (let i = 0; i < image.data.length; i += 4) image.data.set([r, g, b, 0xff], i);
  return PNG.sync.write(image);
}

const files = {
  "Work/.velmo/page-1.toml": `[cells]\nA1 = { id = "${tid("plan")}" }\nA2 = { id = "${tid("milk")}" }\nB1 = { id = "${tid("oat")}" }\n`,
  [`Work/${tid("plan")}.md`]: "# Plan\n\nAsk @Ana about [the site](https://example.org/velmo).\n\n![photo](assets/café.png)\n",
  [`Work/${tid("milk")}.md`]: "# Buy oat milk\n\nTwo litres.\n",
  [`Work/${tid("oat")}.md`]: "# Oat flakes\n\nFor the milk too.\n",
  "Work/assets/café.png": png(240, 90),
  "Yard/.velmo/page-1.toml": `[cells]\nB3 = { id = "${tid("plants")}" }\n`,
  [`Yard/${tid("plants")}.md`]: "# Water the plants\n",
};

/** The text of the first element that `selector` finds ("" for none); the
 * driver's own text leaves out what a truncating box shows. */
const text = (running: Running, selector: string) =>
  running.app.browser.execute((s: string) => document.querySelector(s)?.textContent ?? "", selector);
const title = (running: Running) => text(running, '[data-testid="peek-title"]');
/** The filter's result rows: title and place. */
const rows = (running: Running) =>
  running.app.browser.execute(() =>
    [...document.querySelectorAll('[role="listbox"][aria-label="Results"] [role="option"]')].map((row) =>
      [...row.children].map((part) => part.textContent).join(" | "),
    ),
  );
/** The notice's own text, without its buttons. */
const notice = (running: Running) => text(running, "[data-notice] > span");
const status = (running: Running, part: string) => running.app.browser.$(`[data-status="${part}"]`).getText();
const mode = (running: Running) => running.app.browser.$("main").getAttribute("data-mode");

/** The natural widths of the images the task view shows, 0 for one not loaded. */
const imageWidths = (running: Running) =>
  running.app.browser.execute(() =>
    [...document.querySelectorAll<HTMLImageElement>('[data-testid="peek-body"] img')].map((img) => (img.complete ? img.naturalWidth : 0)),
  );

/** A browser of our own for web links: it writes each link it is given to a file. */
function fakeBrowser(running: Running): string {
  const home = running.world.home;
  const opened = join(running.world.root, "opened.txt");
  const script = join(home, "fake-browser");
  write(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(script, 0o755);
  write(
    join(home, ".local/share/applications/fake-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Fake browser\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`,
  );
  write(
    join(home, ".config/mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\nx-scheme-handler/https=fake-browser.desktop\n",
  );
  return opened;
}

describe("reading", () => {
  const running = useApp({ files });
  const app = () => running.app;
  let opened = "";
  // The desktop's browser is read when the app starts.
  beforeAll(() => running.restart(() => (opened = fakeBrowser(running))));

  test("a task reads as Markdown with its heading, link and image from the repository", async () => {
    await until(async () => (await app().browser.$$('[role="gridcell"]').length) === 16, "the sheet");
    await app().press("Enter");
    await until(async () => (await mode(running)) === "peek", "the peek");
    await until(async () => (await title(running)) === "Plan", "the title");
    // The heading that repeats the title is not shown twice.
    const body = app().browser.$('[data-testid="peek-body"]');
    await until(async () => (await body.getText()).includes("Ask @Ana"), "the body");
    expect(await body.$("h1").isExisting()).toBe(false);
    expect(await text(running, '[data-testid="peek-mentions"]')).toBe("@ana");
    expect(await body.$("a").getText()).toBe("the site");
    await until(async () => (await imageWidths(running))[0] === 240, "the image from the repository");
    expect(await status(running, "place")).toBe("Work › page 1");
    expect(await status(running, "counter")).toBe("1 / 3 in pages");
    await running.app.screenshot(join(artifactsDir, "reading-markdown.png"));
  });

  test("a middle click on a link hands it to the desktop and the window stays", async () => {
    const link = app().browser.$('[data-testid="peek-body"] a');
    const page = await app().browser.getUrl();
    await app().browser.action("pointer").move({ origin: link }).down({ button: 1 }).up({ button: 1 }).perform();
    await until(() => existsSync(opened) && read(opened).includes("https://example.org/velmo"), "the link at the desktop's browser");
    expect(read(opened)).toBe("https://example.org/velmo\n");
    expect(await app().browser.getUrl()).toBe(page);
    expect(await app().browser.getWindowHandles()).toHaveLength(1);
    expect(await title(running)).toBe("Plan");
  });

  test("an image dropped onto the task lands in the folder's assets and shows", async () => {
    const bytes = [...png(120, 60, [0xd7, 0x99, 0x21])];
    // The driver cannot drop files, so the page gets the drop a person makes.
    await app().browser.execute((data: number[]) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(data)], "grüße.png", { type: "image/png" }));
      const column = document.querySelector('[data-testid="peek-column"]')!;
      for (const type of ["dragenter", "dragover", "drop"])
        column.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, bytes);
    const assets = join(running.world.repo, "Work/assets");
    const task = join(running.world.repo, `Work/${tid("plan")}.md`);
    await until(() => read(task).includes("assets/grüße.png"), "the reference in the task");
    expect(readdirSync(assets).sort()).toEqual(["café.png", "grüße.png"]);
    await until(async () => (await imageWidths(running)).join() === "240,120", "both images shown");
  });

  test("a file dropped beside the task never takes the window away", async () => {
    const page = await app().browser.getUrl();
    const refused = await app().browser.execute(() => {
      const transfer = new DataTransfer();
      transfer.items.add(new File(["x"], "notes.txt", { type: "text/plain" }));
      const drop = new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true });
      document.querySelector('[data-status="counter"]')!.dispatchEvent(drop);
      return drop.defaultPrevented;
    });
    expect(refused).toBe(true);
    expect(await app().browser.getUrl()).toBe(page);
  });

  test("filtering the folder lists the matches, and Enter reads one", async () => {
    await app().press("Escape");
    await until(async () => (await mode(running)) === "normal", "the board");
    await app().press("Control", "f");
    const field = app().browser.$('input[aria-label="Filter tasks"]');
    await until(() => field.isFocused(), "the query field");
    await app().type("milk");
    await until(async () => (await rows(running)).length === 2, "two results");
    expect(await rows(running)).toEqual(["Buy oat milk | page 1 · A2", "Oat flakes | page 1 · B1"]);
    expect(await app().browser.$('section[aria-label="Filter"]').getText()).toContain("2 matches");
    expect(await app().browser.$('[aria-label="Page 1"]').getAttribute("data-matching")).toBe("true");
    await app().press("Tab");
    await until(async () => (await app().browser.$('[role="option"][aria-selected="true"]').isExisting()), "the selection");
    await app().press("j");
    const selected = () => text(running, '[role="option"][aria-selected="true"]');
    await until(async () => (await selected()).startsWith("Oat flakes"), "the second result selected");
    await running.app.screenshot(join(artifactsDir, "reading-filter-results.png"));
    await app().press("Enter");
    await until(async () => (await title(running)) === "Oat flakes", "the result read");
    expect(await status(running, "counter")).toBe("2 / 2 in search results");
    // Back to the filter with its query, then to the page.
    await app().press("Escape");
    await until(async () => (await mode(running)) === "filter", "the filter again");
    expect(await field.getValue()).toBe("milk");
    await app().press("Escape");
    await until(async () => (await mode(running)) === "normal", "the board");
  });

  test("Shift+Tab in the results goes back to the query, and Tab selects the first result", async () => {
    await app().press("Control", "f");
    const field = app().browser.$('input[aria-label="Filter tasks"]');
    await until(() => field.isFocused(), "the query field");
    await app().type("milk");
    await until(async () => (await rows(running)).length === 2, "two results");
    await app().press("Tab");
    await app().press("j");
    const selected = () => text(running, '[role="option"][aria-selected="true"]');
    await until(async () => (await selected()).startsWith("Oat flakes"), "the second result selected");
    // WebKitGTK names Shift+Tab "Unidentified" (GTK's ISO_Left_Tab).
    await app().press("Shift", "Tab");
    await until(async () => (await field.isFocused()) && (await field.getAttribute("readonly")) === null, "typing in the query");
    expect(await selected()).toBe("");
    await app().type("s");
    await until(async () => (await field.getValue()) === "milks", "the query typed on");
    await app().press("Backspace");
    await app().press("Tab");
    await until(async () => (await selected()).startsWith("Buy oat milk"), "the first result selected");
    expect(await mode(running)).toBe("filter");
    await app().press("Escape");
    await until(async () => (await mode(running)) === "normal", "the board");
  });

  test.each([
    ["the palette", ["Control", "k"], "sy", "Run a command"],
    ["the filter with results", ["Control", "f"], "milk", "Filter tasks"],
    ["the filter without any", ["Control", "f"], "zz", "Filter tasks"],
  ])("Shift+Tab in the query of %s keeps the focus there, and typing goes on", async (_what, open, typed, label) => {
    const field = app().browser.$(`input[aria-label="${label}"]`);
    const focused = () => app().browser.execute(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.tagName);
    await app().press(...open);
    try {
      await until(() => field.isFocused(), "the query field");
      await app().type(typed);
      await until(async () => (await field.getValue()) === typed, "the query typed");
      // WebKitGTK names Shift+Tab "Unidentified" (GTK's ISO_Left_Tab).
      await app().press("Shift", "Tab");
      await app().painted();
      expect(await focused()).toBe(label);
      await app().type("q");
      await until(async () => (await field.getValue()) === `${typed}q`, "the query typed on");
    } finally {
      await app().press("Escape");
      await until(async () => (await mode(running)) === "normal", "the board");
    }
  });

  test("filtering every folder finds a task in another folder and Enter opens its tab at its cell", async () => {
    await app().press("Control", "Shift", "f");
    const field = app().browser.$('input[aria-label="Filter tasks"]');
    await until(() => field.isFocused(), "the query field");
    await app().type("plants");
    await until(async () => (await rows(running)).length === 1, "one result");
    expect(await rows(running)).toEqual(["Water the plants | Yard · page 1 · B3"]);
    await app().press("Tab");
    await app().press("Enter");
    await until(async () => (await text(running, '[role="tab"][aria-selected="true"]')) === "Yard", "the Yard tab");
    await until(
      async () => (await app().browser.$('[role="gridcell"][aria-selected="true"]').getAttribute("data-cell")) === "B3",
      "the cursor on the task",
    );
    expect(await mode(running)).toBe("normal");
    await app().browser.$('[role="tab"]').click();
    await until(async () => (await text(running, '[role="tab"][aria-selected="true"]')) === "Work", "the Work tab");
  });

  test("postponing the last task of a peek ends it with the operation's notice and the end text", async () => {
    const selectedTab = () => text(running, '[role="tab"][aria-selected="true"]');
    await app().press("Alt", "l");
    await until(async () => (await selectedTab()) === "Yard", "the Yard tab");
    await until(async () => (await text(running, '[role="gridcell"][data-cell="B3"]')) === "Water the plants", "its sheet");
    await app().press("Enter");
    await until(async () => (await title(running)) === "Water the plants", "the task read");
    await app().press("Space");
    await until(() => app().browser.$('[role="dialog"][aria-label="Postpone"]').isExisting(), "the Postpone panel");
    await app().press("d");
    await until(async () => (await notice(running)).startsWith("Postponed"), "the notice");
    expect(await notice(running)).toBe("Postponed for 1 day. No more tasks in this folder.");
    expect(await mode(running)).toBe("normal");
    expect(read(join(running.world.repo, "Yard/.velmo/page-1.toml"))).not.toContain(tid("plants"));
    await app().press("Alt", "h");
    await until(async () => (await selectedTab()) === "Work", "the Work tab");
  });

  test("a peek runs through the folder, says when all were read, and ends when the tasks are gone", async () => {
    const cell = (name: string) => app().browser.$(`[role="gridcell"][data-cell="${name}"]`);
    await until(async () => (await text(running, `[role="gridcell"][data-cell="A1"]`)) === "Plan", "the sheet");
    await cell("A2").doubleClick();
    await until(async () => (await title(running)) === "Buy oat milk", "the task read");
    expect(await status(running, "counter")).toBe("2 / 3 in pages");
    await app().press("j");
    await until(async () => (await title(running)) === "Oat flakes", "the next task");
    await app().press("j");
    await until(async () => (await title(running)) === "Plan", "the run wrapped");
    await app().press("j");
    await until(async () => (await title(running)) === "Buy oat milk", "back at the start");
    expect(await notice(running)).toBe("All 3 reviewed");
    // Every task leaves the page outside the app.
    write(join(running.world.repo, "Work/.velmo/page-1.toml"), "[cells]\n");
    await until(async () => (await status(running, "counter")) === "– / 0 in pages", "the tasks gone");
    await app().press("j");
    await until(async () => (await mode(running)) === "normal", "the peek to end");
    expect(await notice(running)).toBe("No more tasks in this folder");
  });
});
