import { describe, expect, it } from "vitest";
import type { FolderView } from "../client";
import { GRID_ORDER } from "../grid";
import {
  addedNotice,
  cornerStartTransforms,
  editSeed,
  folderTexts,
  headingExpansion,
  insetsOf,
  mentionPlace,
  mentionQuery,
  mentionWords,
  rankMentions,
  sameText,
  sheetLineBreak,
  sheetStartTransforms,
  splitTitleBody,
  suggestions,
  takeMention,
  titleOfText,
} from "./rules";

describe("task text", () => {
  it.each([
    ["Buy milk", "Buy milk", null],
    ["  Buy milk  ", "Buy milk", null],
    ["", "", null],
    ["Buy milk\n\n  2 litres \n", "Buy milk", "2 litres"],
    ["Buy milk\n   \n", "Buy milk", null],
    ["  \nlater lines", "", "later lines"],
    ["Title\r\nbody", "Title", "body"],
  ])("splits %j into %j and %j", (text, title, body) => expect(splitTitleBody(text)).toEqual({ title, body }));

  it.each([
    ["# Buy milk\n\n2 l\n", "# Buy milk\n\n2 l"],
    ["\n\n  \n# Buy milk\n", "# Buy milk\n\n"],
    ["  # indented stays\nbody", "  # indented stays\nbody"],
    ["\n   # keeps its own indent", "   # keeps its own indent\n\n"],
    ["", "\n\n"],
  ])("the edit seed of %j is %j", (text, seed) => expect(editSeed(text)).toBe(seed));

  it.each([
    ["", "# "],
    ["   ", "# "],
    ["Buy milk", "# Buy milk\n\n"],
    ["# Plan", "# Plan\n\n"],
    ["  Buy milk  \nbody line\n", "# Buy milk\nbody line\n"],
    ["## Deep\nbody", "## Deep\nbody"],
  ])("expands %j to %j", (text, expanded) => expect(headingExpansion(text)).toBe(expanded));

  it.each([
    ["# Buy milk\n\nbody", "Buy milk"],
    ["\n  \n##   Deep  \n", "Deep"],
    ["plain first\n# second", "plain first"],
    ["#", ""],
    [" \n\t\n", ""],
  ])("the title of %j is %j", (text, title) => expect(titleOfText(text)).toBe(title));

  it.each([
    ["a\n\n", "a", true],
    ["a  \n", "a\t", true],
    [" a", "a", false],
    ["a\nb", "a\n b", false],
  ])("%j and %j are the same: %s", (a, b, same) => expect(sameText(a, b)).toBe(same));

  it.each([
    ["one line", "\n\n"],
    ["# T\n\n", "\n"],
  ])("Enter in the sheet after %j inserts %j", (text, inserted) => expect(sheetLineBreak(text)).toBe(inserted));
});

describe("mention words", () => {
  it.each([
    ["ask @alice and @bob_2", ["alice", "bob_2"]],
    ["@x, (@y) @-no @z-", ["x", "y", "z"]],
    ["@a-b-c- trailing hyphen goes", ["a-b-c"]],
    ["@@double and @ alone", ["double"]],
    ["mail a@b.example", ["b"]],
    ["no words here", []],
  ])("%j has %j", (text, words) => expect(mentionWords(text)).toEqual(words));

  it("are read from every filled cell of every page, then the waiting tasks", () => {
    const cells = (words: Record<string, [string | null, string]>) =>
      GRID_ORDER.map((cell) => ({ cell, id: words[cell] ? cell : null, title: words[cell]?.[0] ?? null, star: false, body: words[cell]?.[1] ?? "" }));
    const view: FolderView = {
      pages: [
        { id: "page-1", name: null, cells: cells({ B1: ["@second", ""], A2: ["@first", "body @b1"] }) },
        { id: "page-2", name: null, cells: cells({ A1: [null, "@untitled"] }) },
      ],
      problems: [],
      waiting: [{ id: "W", title: "@waiting", date: "2026-01-01", star: false, bumped: false, body: "", exact: false }],
      frozen: [],
    };
    expect(folderTexts(view).flatMap(mentionWords)).toEqual(["first", "b1", "second", "untitled", "waiting"]);
  });

  it.each([
    [["@alice @alice @alice", "@Al"], ["alice", "Al"]],
    // equal counts keep the order of first appearance
    [["@b @a", "@c"], ["b", "a", "c"]],
    // one group ignoring case, shown by its most used spelling
    [["@Bob @bob @BOB @bob @x @x"], ["bob", "x"]],
    // a tie between spellings goes to the first seen
    [["@Kim @kim @z"], ["Kim", "z"]],
    [[], []],
  ])("%j rank as %j", (texts, ranked) => expect(rankMentions(texts)).toEqual(ranked));
});

describe("the query at the caret", () => {
  it.each([
    ["@al", 3, "al"],
    ["say @", 5, ""],
    ["(@ali", 5, "ali"],
    ["a@al", 4, null],
    ["9@al", 4, null],
    ["x.@al", 5, null],
    ["x-@al", 5, null],
    ["@@al", 4, null],
    ["@al ter", 7, null],
    ["@al-b", 5, "al-b"],
    ["@al", 2, "a"],
    ["no at", 5, null],
  ])("in %j at %i is %j", (text, caret, query) => expect(mentionQuery(text, caret)).toBe(query));

  const ranked = ["alice", "Al", "bob", "al-x", "c1", "c2", "c3", "c4", "c5", "c6"];
  it.each([
    ["al", null, ["alice", "al-x"]],
    ["AL", null, ["alice", "al-x"]],
    ["", null, ranked.slice(0, 8)],
    ["al", "al", []],
    [null, null, []],
    ["zz", null, []],
    ["c", null, ["c1", "c2", "c3", "c4", "c5", "c6"]],
  ])("%j (closed %j) offers %j", (query, closed, offered) => expect(suggestions(ranked, query, closed)).toEqual(offered));

  it("with the folder's alice three times and Al once, @al offers alice only and @ offers both", () => {
    const words = rankMentions(["@alice @Al", "@alice", "@alice"]);
    expect(suggestions(words, "al", null)).toEqual(["alice"]);
    expect(suggestions(words, "", null)).toEqual(["alice", "Al"]);
  });

  it.each([
    ["@alter", 3, "alice", "@aliceter", 6],
    ["see (@", 6, "bob", "see (@bob", 9],
    ["a @x b", 4, "xavier", "a @xavier b", 9],
  ])("taking in %j at %i the word %j gives %j, caret %i", (text, caret, word, result, at) => {
    expect(takeMention(text, caret, word)).toEqual({ text: result, caret: at });
    // The taken word is the query now, so once closed on it the list stays shut.
    expect(suggestions([word, `${word}2`], mentionQuery(result, at), word)).toEqual([]);
  });
});

describe("the New task dialog's notice", () => {
  const view: FolderView = {
    pages: [
      { id: "page-1", name: null, cells: GRID_ORDER.map((cell) => ({ cell, id: cell === "A1" ? "OLD" : null, title: cell === "A1" ? "Old one" : null, star: false, body: "" })) },
      { id: "page-2", name: "Later", cells: [] },
    ],
    problems: [],
    waiting: [{ id: "GONE", title: "Went waiting", date: "2026-01-01", star: false, bumped: true, body: "", exact: false }],
    frozen: [],
  };
  it.each([
    ["page-1", null, 'Added "T" to Home, page 1'],
    ["page-2", null, 'Added "T" to Home, Later'],
    ["page-9", null, 'Added "T" to Home'],
    ["page-1", "GONE", 'Added "T" to Home, page 1 — "Went waiting" bumped to Home (inbox)'],
    ["page-1", "OLD", 'Added "T" to Home, page 1 — "Old one" bumped to Home (inbox)'],
    ["page-1", "UNKNOWN", 'Added "T" to Home, page 1 — "a task" bumped to Home (inbox)'],
  ])("page %s, bumped %s", (page, bumped, text) => expect(addedNotice("T", "Home", view, page, bumped)).toBe(text));
});

describe("the sheet growing out of a cell", () => {
  const rect = (left: number, top: number, width: number, height: number) =>
    ({ left, top, right: left + width, bottom: top + height, width, height }) as DOMRectReadOnly;

  it.each([
    ["a cell inside", rect(120, 80, 100, 50), { top: 30, right: 600, bottom: 420, left: 100 }],
    ["an element reaching past the sheet", rect(0, 0, 900, 600), { top: 0, right: 0, bottom: 0, left: 0 }],
  ])("the insets of %s", (_, element, insets) => expect(insetsOf(rect(20, 50, 800, 500), element)).toEqual(insets));

  it("starts each part at the element's edges", () => {
    expect(sheetStartTransforms(800, 500, { top: 30, right: 580, bottom: 420, left: 100 })).toEqual({
      paper: "translate(100px, 30px) scale(0.15, 0.1)",
      top: "translate(100px, 30px) scale(0.15, 1)",
      bottom: "translate(100px, -420px) scale(0.15, 1)",
      left: "translate(100px, 30px) scale(1, 0.1)",
      right: "translate(-580px, 30px) scale(1, 0.1)",
    });
    expect(cornerStartTransforms({ top: 30, right: 580, bottom: 420, left: 100 })).toEqual({
      topLeft: "translate(calc(-50% + 100px), calc(-50% + 30px))",
      topRight: "translate(calc(-50% + -580px), calc(-50% + 30px))",
      bottomLeft: "translate(calc(-50% + 100px), calc(-50% + -420px))",
      bottomRight: "translate(calc(-50% + -580px), calc(-50% + -420px))",
    });
  });
});

describe("the mention list's place", () => {
  // A window of 1200 by 850, a list of 200 by 240, 5 px from the line, 8 px
  // from the window's edges.
  const line = (left: number, top: number) => ({ left, top, right: left + 600, bottom: top + 20 });
  const room = { width: 1200, height: 850 };
  const list = { width: 200, height: 240 };
  it.each([
    ["under a line with room under it", line(100, 200), list, room, { left: 100, top: 225, width: 200, height: 240 }],
    ["under it when it just fits", line(100, 577), list, room, { left: 100, top: 602, width: 200, height: 240 }],
    ["over a line one pixel lower", line(100, 578), list, room, { left: 100, top: 333, width: 200, height: 240 }],
    ["over a line at the window's foot", line(100, 800), list, room, { left: 100, top: 555, width: 200, height: 240 }],
    ["moved left at the window's right edge", line(1100, 200), list, room, { left: 992, top: 225, width: 200, height: 240 }],
    ["kept off the window's left edge", line(-40, 200), list, room, { left: 8, top: 225, width: 200, height: 240 }],
    ["cut to the room under the line when neither side holds it", line(100, 150), list, { width: 760, height: 400 }, { left: 100, top: 175, width: 200, height: 217 }],
    ["cut to the room over the line when that is more", line(100, 230), list, { width: 760, height: 400 }, { left: 100, top: 8, width: 200, height: 217 }],
    ["cut to a window narrower than the list", line(100, 200), list, { width: 150, height: 850 }, { left: 8, top: 225, width: 134, height: 240 }],
    ["inside the window when the line is below it", line(100, 900), list, room, { left: 100, top: 602, width: 200, height: 240 }],
  ])("%s", (_, at, size, window, place) => expect(mentionPlace(at, size, window, 5, 8)).toEqual(place));
});
