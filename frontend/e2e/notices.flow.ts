// Long titles in the real window's notices: filing a capture titled with
// 10,000 characters says "Filed …" inside the notice's box, and the box stays
// in the window, whether the title is one run of letters or many words.

import { join } from "node:path";
import { describe, expect, test } from "vitest";
import { artifactsDir, until, useApp, type Running } from "./harness";
import { mode, toFileOnto } from "./views";

const tid = (tag: string) => tag.toUpperCase().padEnd(26, "0");

const files: Record<string, string> = {
  "Work/.velmo/page-1.toml": "[cells]\n",
  [`${tid("CA")}.md`]: `# ${"x".repeat(10_000)}\n`,
  [`${tid("CB")}.md`]: `# ${"Long ".repeat(2_000).trim()}\n`,
};

/** The notice against the window: whether its box lies inside the window;
 * across and down, whether its text fits the box, is cut with an ellipsis,
 * scrolls in it, or spills out; and whether the words after the title
 * ("onto page 1 of Work") show inside the box. */
const noticeInWindow = (running: Running) =>
  running.app.browser.execute(() => {
    const box = document.querySelector<HTMLElement>("[data-notice]");
    if (!box) return null;
    const rect = box.getBoundingClientRect();
    const style = getComputedStyle(box);
    const text = box.querySelector("span")!.firstChild as Text;
    const after = document.createRange();
    after.setStart(text, text.data.lastIndexOf(" onto page") + 1);
    after.setEnd(text, text.data.length);
    const inBox = (r: DOMRect) => r.left >= rect.left - 0.5 && r.right <= rect.right + 0.5 && r.top >= rect.top - 0.5 && r.bottom <= rect.bottom + 0.5;
    return {
      text: `${text.data.slice(0, 8)}…${text.data.slice(-21)}`,
      boxInWindow: rect.left >= 0 && rect.top >= 0 && rect.right <= innerWidth && rect.bottom <= innerHeight,
      across: box.scrollWidth <= box.clientWidth ? "fits" : style.overflowX !== "visible" && style.textOverflow === "ellipsis" ? "cut" : "spills",
      down: box.scrollHeight <= box.clientHeight ? "fits" : ["auto", "scroll"].includes(style.overflowY) ? "scrolls" : "spills",
      whereItWentShows: [...after.getClientRects()].every(inBox),
    };
  });

describe("long titles in notices", () => {
  const running = useApp({ files });
  const app = () => running.app;

  /** Files the selected capture onto the first page of Work with room. */
  const fileIntoWork = async () => {
    await toFileOnto(running, "wo");
    await app().press("Enter");
  };

  // One run of letters is cut on its line, and the words after it stay in
  // sight; a title of many words fills the lines the box holds, and the rest
  // scrolls in it.
  test.each([
    { title: "one run of 10,000 letters", lead: "x", across: "cut", down: "fits", whereItWentShows: true, picture: "notice-long-title.png" },
    { title: "2,000 words", lead: "L", across: "fits", down: "scrolls", whereItWentShows: false, picture: "notice-long-words.png" },
  ])("filing a capture titled with $title says so inside the notice's box, in the window", async ({ lead, across, down, whereItWentShows, picture }) => {
    await until(() => app().browser.$("main").isExisting(), "the board");
    if ((await mode(running)) !== "inbox") await app().press("n");
    await until(async () => (await mode(running)) === "inbox", "the Inbox");
    await fileIntoWork();
    // The notice of this capture, not the one before it still showing.
    await until(async () => (await noticeInWindow(running))?.text.startsWith(`Filed "${lead}`) ?? false, "the filing notice");
    await app().painted();
    expect(await noticeInWindow(running)).toEqual({
      text: `Filed "${lead}…" onto page 1 of Work`,
      boxInWindow: true,
      across,
      down,
      whereItWentShows,
    });
    await app().screenshot(join(artifactsDir, picture));
    // Scrolled to its end, the box shows where the task went.
    await app().browser.execute(() => document.querySelector("[data-notice]")!.scrollTo(0, 1e6));
    expect((await noticeInWindow(running))?.whereItWentShows).toBe(true);
  });
});
