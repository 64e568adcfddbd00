// Postponing in the real window: by a span and by a typed day, the tasks
// found waiting in the folder's postponed.toml, the Postponed page with its
// when-labels, and a task brought back onto a page.

import { existsSync } from "node:fs";
import { join } from "node:path";
import { PNG } from "pngjs";
import { describe, expect, test } from "vitest";
import { artifactsDir, read, until, useApp, write, type Running } from "./harness";
import { dialog, mode } from "./views";

const tid = (tag: string) => tag.toUpperCase().padEnd(26, "0");
const A = tid("a");
const B = tid("b");
const OLD = tid("old");

const files = {
  "Work/.velmo/page-1.toml": `[cells]\nA1 = { id = "${A}" }\nA2 = { id = "${B}" }\n`,
  [`Work/${A}.md`]: "# Alpha\n",
  [`Work/${B}.md`]: "# Bravo\n\nSee https://example.org\n",
  // Long due: it belongs to the Inbox, never to the Postponed page.
  "Work/.velmo/postponed.toml": `[tasks]\n"${OLD}" = { date = "2020-01-01" }\n`,
  [`Work/${OLD}.md`]: "# Overdue\n",
};

const waitingOnDisk = (running: Running) => read(join(running.world.repo, "Work/.velmo/postponed.toml"));
const pageOnDisk = (running: Running) => read(join(running.world.repo, "Work/.velmo/page-1.toml"));
// The notice's text, without its undo button.
const notice = async (running: Running) => (await running.app.browser.$("[data-notice]").getText()).replace(/\s*undo \(u\)$/, "");

/** Keeps a screenshot once the window shows a different colour at `a` than
 * at `b` (points as fractions of the width and height): on a busy machine the
 * web view may take a few frames to paint what the page already holds. */
async function keepScreenshot(running: Running, name: string, a: [number, number], b: [number, number]): Promise<void> {
  await until(async () => {
    const png = Buffer.from(await running.app.browser.takeScreenshot(), "base64");
    write(join(artifactsDir, name), png);
    const image = PNG.sync.read(png);
    const colour = ([x, y]: [number, number]) => {
      const at = (Math.round(y * image.height) * image.width + Math.round(x * image.width)) * 4;
      return image.data.subarray(at, at + 3).join();
    };
    return colour(a) !== colour(b);
  }, `${name} painted`);
}

describe("postpone", () => {
  const running = useApp({ files, config: "" });
  const app = () => running.app;
  const rows = () =>
    app().browser.execute(() =>
      [...document.querySelectorAll('[role="listbox"][aria-label="Postponed"] [role="option"]')].map((row) => ({
        title: row.querySelector("[title]")?.textContent,
        when: row.querySelector("[data-note]")?.textContent,
        selected: row.getAttribute("aria-selected") === "true",
      })),
    );

  test("a span typed in the entry postpones the cursor's task, and it waits on disk", async () => {
    await until(async () => (await app().browser.$$('[role="gridcell"]').length) === 16, "the sheet");
    await app().press("Space");
    const panel = dialog(running, "Postpone");
    await until(() => panel.isExisting(), "the Postpone panel");
    expect(await mode(running)).toBe("wait");
    // Nothing remembered yet: no Enter line, and Enter does nothing.
    expect(await panel.$("[data-enter]").isExisting()).toBe(false);
    await app().press("Enter");
    expect(await panel.isExisting()).toBe(true);
    await app().press("3");
    await until(async () => (await panel.$("[data-hint]").getText()).startsWith("3… now a unit"), "the typed count");
    expect(await panel.$("[data-units]").getText()).toContain("3 weeks");
    // The panel in the lower right corner, against the board beside it.
    await keepScreenshot(running, "postpone-entry.png", [0.95, 0.9], [0.55, 0.9]);
    await app().press("w");
    await until(async () => (await notice(running)) === "Postponed for 3 weeks", "the notice");
    expect(await mode(running)).toBe("normal");
    // A span of weeks waits until a day, three weeks from today.
    const entry = new RegExp(`^${A} = \\{ date = "(\\d{4})-(\\d{2})-(\\d{2})" \\}$`, "m").exec(waitingOnDisk(running));
    expect(entry).not.toBeNull();
    const [y, m, d] = entry!.slice(1).map(Number);
    const today = new Date();
    const days = Math.round((new Date(y, m - 1, d).getTime() - new Date(today.getFullYear(), today.getMonth(), today.getDate()).getTime()) / 86_400_000);
    expect(days).toBe(21);
    expect(pageOnDisk(running)).not.toContain(A);
    // The span is remembered and saved with the view state.
    const state = join(running.world.configDir, "state.toml");
    await until(() => existsSync(state) && /^last_span = "3w"$/m.test(read(state)), "the span saved");
  });

  test("a typed day postpones until that day; Space, an unknown key, closes the entry", async () => {
    await app().press("j");
    await app().press("Space");
    await until(() => dialog(running, "Postpone").isExisting(), "the Postpone panel");
    expect(await dialog(running, "Postpone").$("[data-enter]").getText()).toContain("3 weeks");
    await app().press("Space");
    await until(async () => (await mode(running)) === "normal", "the entry closed");
    expect(waitingOnDisk(running)).not.toContain(B);

    await app().press("Space");
    await until(() => dialog(running, "Postpone").isExisting(), "the Postpone panel");
    await app().type("2030-1");
    const until2 = dialog(running, "Postpone until");
    await until(() => until2.isExisting(), "the Postpone until panel");
    expect(await until2.$("[data-meaning]").getText()).toBe("month-day, or year-month-day");
    await app().type("-2");
    await until(async () => (await until2.$("[data-meaning]").getText()) === "→ Wed 2 Jan 2030, 08:00", "the day's meaning");
    expect(await until2.$("[data-typed]").getText()).toBe("2030-1-2");
    await app().press("Enter");
    await until(async () => (await notice(running)) === "Postponed until Wed 2 Jan 2030", "the notice");
    expect(waitingOnDisk(running)).toMatch(new RegExp(`^${B} = \\{ date = "2030-01-02", exact = true \\}$`, "m"));
    expect(pageOnDisk(running)).not.toContain(B);
  });

  test("the Postponed page lists what is not due with its when-label", async () => {
    await app().press("p");
    await until(async () => (await rows()).length === 2, "two rows");
    expect(await mode(running)).toBe("postponed");
    expect(await rows()).toEqual([
      { title: "Alpha", when: "in 21 days", selected: true },
      { title: "Bravo", when: "Wed 2 Jan 2030", selected: false },
    ]);
    expect(await app().browser.$('[aria-label="Postponed"] [data-id="' + B + '"] [data-kinds]').getAttribute("data-kinds")).toBe("text link");
    await app().press("j");
    await until(async () => (await rows())[1].selected, "the second row selected");
    await app().press("j");
    await until(async () => (await rows())[0].selected, "the selection wrapped");
    expect(await notice(running)).toBe("Back at the top");
    // The selected first row's fill, against the empty list below it.
    await keepScreenshot(running, "postponed-list.png", [0.9, 0.245], [0.9, 0.5]);
  });

  test("postponing a row again keeps it in its place while the page is open", async () => {
    await app().press("j");
    await until(async () => (await rows())[1].selected, "the second row selected");
    await app().press("Space");
    await until(() => dialog(running, "Postpone").isExisting(), "the Postpone panel");
    await app().press("d");
    await until(async () => (await notice(running)) === "Postponed for 1 day", "the notice");
    await until(async () => (await rows())[1].when === "tomorrow", "the new when-label");
    // The back end now lists it first, by date; the page keeps its row.
    expect(await rows()).toEqual([
      { title: "Alpha", when: "in 21 days", selected: false },
      { title: "Bravo", when: "tomorrow", selected: true },
    ]);
    expect(await mode(running)).toBe("postponed");
    expect(waitingOnDisk(running)).not.toMatch(new RegExp(`^${B} = .*exact`, "m"));
  });

  test("moving a waiting task to page 1 brings it back", async () => {
    await app().press("m");
    await until(() => dialog(running, "Move mode").isExisting(), "the Move mode panel");
    await app().press("1");
    await until(() => pageOnDisk(running).includes(B), "the task back on page 1");
    expect(waitingOnDisk(running)).not.toContain(B);
    await until(async () => (await rows()).map((r) => r.title).join() === "Alpha", "its row gone");
    expect(await mode(running)).toBe("postponed");
    expect(await notice(running)).toBe("Sent to page 1");
  });

  test("the wheel over a long list scrolls it, and the selection stays among the rows in sight", async () => {
    const many = Array.from({ length: 40 }, (_, i) => tid(`w${String(i).padStart(2, "0")}z`));
    await running.restart(() => {
      write(join(running.world.repo, "Work/.velmo/postponed.toml"), `[tasks]\n${many.map((id) => `${id} = { date = "2999-01-01" }`).join("\n")}\n`);
      for (const [i, id] of many.entries()) write(join(running.world.repo, `Work/${id}.md`), `# Waiting ${i}\n`);
    });
    await until(() => app().browser.$('[role="navigation"][aria-label="Pages"]').isExisting(), "the folder drawn");
    await app().press("p");
    const list = () =>
      app().browser.execute(() => {
        const box = document.querySelector('[role="listbox"][aria-label="Postponed"]')?.closest("[data-wheel-list]");
        return { top: box?.scrollTop ?? 0, selected: box?.querySelector('[aria-selected="true"] [title]')?.textContent, longer: !!box && box.scrollHeight > box.clientHeight };
      });
    // A long list draws only the rows in sight; the box holds the height of all forty.
    await until(async () => (await list()).longer && (await rows())[0]?.title === "Waiting 0", "the forty rows");
    expect(await list()).toEqual({ top: 0, selected: "Waiting 0", longer: true });
    await app().browser.execute(() => {
      const row = document.querySelector('[role="listbox"][aria-label="Postponed"]')!.closest("section")!.parentElement!.parentElement!;
      row.dispatchEvent(new WheelEvent("wheel", { deltaY: 300, bubbles: true, cancelable: true }));
    });
    await until(async () => (await list()).top > 250, "the list scrolled");
    expect(await mode(running)).toBe("postponed");
    await until(async () => (await list()).selected !== "Waiting 0", "the selection among the rows in sight");
    // Still in sight, and not scrolled back to the top.
    expect((await list()).top).toBeGreaterThan(250);
  });
});
