// The real window's lists: a capture titled with thousands of characters is
// cut with an ellipsis inside the Inbox's list, selected or not, as the
// board's cells cut it; and the selected row of a long list stays in sight
// as it moves, as the section changes, as a list opens at a row found by the
// every-folder filter, and as the window changes size, in the Inbox and on
// the Postponed page.

import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { beforeAll, describe, expect, test } from "vitest";
import { artifactsDir, until, useApp, type Running } from "./harness";
import { drawn, mode, resize } from "./views";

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

/** n as three digits. */
const nnn = (n: number) => String(n).padStart(3, "0");
/** A time `n` minutes into a day. */
const minutes = (day: string, n: number) => `${day}T${String(Math.floor(n / 60)).padStart(2, "0")}:${String(n % 60).padStart(2, "0")}`;
const range = (count: number) => Array.from({ length: count }, (_, i) => i + 1);

// 60 captures; Burst, with 384 tasks pushed off a full page and due, one of
// them found by its word; Work, with 100 tasks waiting on its Postponed page,
// and Home, with 40, one of each found by its word.
const BURST_FOUND = 324;
/** Work's and Home's tasks waiting, the one found and its word. */
const WAITING = [
  { folder: "Work", count: 100, found: 95, word: "quince" },
  { folder: "Home", count: 40, found: 35, word: "medlar" },
];
const waitingTitle = (folder: string, n: number) => `${folder === "Work" ? "Waiting" : `${folder} waiting`} ${nnn(n)}`;
const burstTitle = (n: number) => `Burst task ${nnn(n)}${n === BURST_FOUND ? " rhubarb" : ""}`;
const LONG_LISTS: Record<string, string> = {
  ...Object.fromEntries(range(60).map((n) => [`${tid(`C${nnn(n)}`)}.md`, `# Capture ${nnn(n)}\n`])),
  "Burst/.velmo/page-1.toml": "[cells]\n",
  "Burst/.velmo/postponed.toml": `[tasks]\n${range(384).map((n) => `${tid(`B${nnn(n)}`)} = { date = "${minutes("2020-02-01", n)}", bumped = true }`).join("\n")}\n`,
  ...Object.fromEntries(range(384).map((n) => [`Burst/${tid(`B${nnn(n)}`)}.md`, `# ${burstTitle(n)}\n`])),
  ...Object.fromEntries(
    WAITING.flatMap(({ folder, count, found, word }) => {
      const id = (n: number) => tid(`${folder[0]}${nnn(n)}`);
      return [
        [`${folder}/.velmo/page-1.toml`, "[cells]\n"],
        [`${folder}/.velmo/postponed.toml`, `[tasks]\n${range(count).map((n) => `${id(n)} = { date = "${minutes("2099-03-01", n)}" }`).join("\n")}\n`],
        ...range(count).map((n) => [`${folder}/${id(n)}.md`, `# ${waitingTitle(folder, n)}${n === found ? ` ${word}` : ""}\n`]),
      ];
    }),
  ),
};

describe("the selected row of a long list", () => {
  const running = useApp({ files: LONG_LISTS });
  const app = () => running.app;
  const SELECTED = '[role="listbox"] [role="option"][aria-selected="true"]';
  const selectedTitle = () =>
    app().browser.execute((selected: string) => document.querySelector(selected)?.querySelector("[title]")?.getAttribute("title") ?? null, SELECTED);

  /** Whether the rows drawn reach the bottom of the list's box. */
  const rowsReachTheBottom = () =>
    app().browser.execute(() => {
      const box = document.querySelector("[data-wheel-list]")!;
      const rows = box.querySelectorAll('[role="option"]');
      return rows[rows.length - 1].getBoundingClientRect().bottom >= box.getBoundingClientRect().bottom;
    });

  /** Presses `keys`; once `title` is the selected row, the row is drawn whole. */
  async function selects(keys: string[], title: string): Promise<void> {
    await app().press(...keys);
    await until(async () => (await selectedTitle()) === title, `${title} selected`);
    await app().painted();
    expect((await drawn(running, SELECTED))?.whole, `${title} in sight`).toBe(true);
  }

  /** The every-folder filter finds `word`, and ↵ opens its one result. */
  async function openFound(word: string, title: string): Promise<void> {
    await app().press("Control", "Shift", "f");
    await until(() => app().browser.$('input[aria-label="Filter tasks"]').isFocused(), "the query field");
    await app().type(word);
    await until(
      async () => (await app().browser.execute(() => document.querySelector('[aria-label="Results"] [role="option"] span')?.textContent)) === title,
      `${title} found`,
    );
    await app().press("Tab");
    await until(async () => !(await app().browser.$('input[aria-label="Filter tasks"]').isFocused()), "the results");
    await selects(["Enter"], title);
  }

  // Work alone is open, in a window of 900×700.
  beforeAll(async () => {
    await running.restart(() =>
      writeFileSync(join(running.world.configDir, "state.toml"), 'last_folder = "Work"\nlast_page = 0\ntabs = ["Work"]\nactive_tab = 0\n'),
    );
    await until(() => app().browser.$('[role="gridcell"]').isExisting(), "the board");
    await resize(running, 900, 700);
  });

  test("in the Inbox, on every step, section change, opening and resize", async () => {
    await app().press("n");
    await until(async () => (await mode(running)) === "inbox", "the Inbox");
    await until(async () => (await selectedTitle()) === "Capture 001", "Captured");
    for (const n of range(45)) await selects(["j"], `Capture ${nnn(n + 1)}`);
    await app().screenshot(join(artifactsDir, "lists-inbox-45-down.png"));

    // Another section opens at its first row, k from there goes to its last.
    await selects(["Alt", "j"], burstTitle(1));
    await selects(["k"], burstTitle(384));
    await selects(["Alt", "k"], "Capture 001");
    await selects(["Alt", "j"], burstTitle(1));
    for (const n of range(30)) await selects(["j"], burstTitle(n + 1));

    for (const [width, height] of [[520, 420], [1100, 1000], [900, 700]]) {
      await resize(running, width, height);
      expect((await drawn(running, SELECTED))?.whole, `${burstTitle(31)} in sight at ${width}×${height}`).toBe(true);
      expect(await rowsReachTheBottom(), `rows down to the list's bottom at ${width}×${height}`).toBe(true);
    }

    await app().press("Escape");
    await until(async () => (await mode(running)) === "normal", "the board");
    await openFound("rhubarb", burstTitle(BURST_FOUND));
    expect(await mode(running)).toBe("inbox");
  });

  test("on the Postponed page, on every step, opening and resize", async () => {
    await app().press("Escape");
    await until(async () => (await mode(running)) === "normal", "the board");
    await app().press("p");
    await until(async () => (await mode(running)) === "postponed", "the Postponed page");
    await until(async () => (await selectedTitle()) === "Waiting 001", "the first task waiting");
    for (const n of range(45)) await selects(["j"], `Waiting ${nnn(n + 1)}`);
    await resize(running, 520, 420);
    expect((await drawn(running, SELECTED))?.whole, "Waiting 046 in sight at 520×420").toBe(true);
    await resize(running, 900, 700);

    // Back from reading the selected task, the list is drawn anew at it.
    await app().press("Enter");
    await until(async () => (await mode(running)) === "peek", "the task read");
    await selects(["Escape"], "Waiting 046");
    expect(await mode(running)).toBe("postponed");
  });

  // Work is open and drawn; Home opens in a tab of its own.
  test.each(WAITING.map((waiting) => [waiting.folder, waiting] as const))(
    "the Postponed page of %s opens at a waiting task found by the every-folder filter",
    async (_, { folder, found, word }) => {
      await app().press("1");
      await until(async () => (await mode(running)) === "normal", "page 1");
      await openFound(word, `${waitingTitle(folder, found)} ${word}`);
      expect(await mode(running)).toBe("postponed");
      expect(await app().browser.execute(() => document.querySelector('[role="tablist"] [role="tab"][aria-selected="true"]')?.textContent)).toBe(folder);
    },
  );
});
