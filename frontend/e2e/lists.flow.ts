// Long titles in the real window's lists: a capture titled with thousands of
// characters is cut with an ellipsis inside the Inbox's list, selected or not,
// as the board's cells cut it.

import { join } from "node:path";
import { describe, expect, test } from "vitest";
import { artifactsDir, until, useApp, type Running } from "./harness";
import { mode } from "./views";

const tid = (tag: string) => tag.toUpperCase().padEnd(26, "0");
const LONG = "Long ".repeat(2_000).trim();

const files: Record<string, string> = {
  "Work/.velmo/page-1.toml": "[cells]\n",
  [`${tid("CA")}.md`]: `# ${LONG}\n`,
  [`${tid("CB")}.md`]: `# Also ${LONG}\n`,
  [`${tid("CC")}.md`]: "# Buy milk\n",
};

/** Each row of the list against the list's room: whether the row, its
 * highlight and its title end inside it, and whether the title is cut. */
const rowsInRoom = (running: Running) =>
  running.app.browser.execute(() => {
    const list = document.querySelector('[role="listbox"]')!;
    // The room the list is given beside the section rail.
    const room = list.parentElement!.parentElement!.getBoundingClientRect();
    const inside = (box: DOMRect) => box.left >= room.left - 0.5 && box.right <= room.right + 0.5 && box.right <= innerWidth;
    return [...list.querySelectorAll('[role="option"]')].map((row) => {
      const title = row.querySelector<HTMLElement>("[title]")!;
      return {
        selected: row.getAttribute("aria-selected") === "true",
        rowInside: inside(row.getBoundingClientRect()),
        titleInside: inside(title.getBoundingClientRect()),
        cut: title.scrollWidth > title.clientWidth && getComputedStyle(title).textOverflow === "ellipsis",
      };
    });
  });

describe("long titles in a list", () => {
  const running = useApp({ files });
  const app = () => running.app;

  test("a capture's title of 10,000 characters is cut inside the Inbox's list, selected or not", async () => {
    await until(() => app().browser.$("main").isExisting(), "the board");
    await app().press("n");
    await until(async () => (await mode(running)) === "inbox", "the Inbox");
    await until(async () => (await rowsInRoom(running)).length === 3, "three captures");
    const fits = [
      { selected: true, rowInside: true, titleInside: true, cut: true },
      { selected: false, rowInside: true, titleInside: true, cut: true },
      { selected: false, rowInside: true, titleInside: true, cut: false },
    ];
    expect(await rowsInRoom(running)).toEqual(fits);
    await app().screenshot(join(artifactsDir, "lists-long-title.png"));
    await app().press("j");
    await until(async () => (await rowsInRoom(running))[1].selected, "the second capture selected");
    expect(await rowsInRoom(running)).toEqual([fits[1], fits[0], fits[2]]);
  });
});
