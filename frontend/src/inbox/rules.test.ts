import { describe, expect, it } from "vitest";
import type { DueView, PageView } from "../client";
import {
  arrivals,
  dueCounts,
  enterChoice,
  escapeMarkup,
  filedCapturesNotice,
  filedDueNotice,
  filedPostponedNotice,
  keepVisible,
  newArrivals,
  offersPage,
  pageRows,
  panelPages,
  sectionOrder,
  tappedSection,
} from "./rules";
import { capturesPostponedNotice } from "../postpone/rules";
import { mergeOrder, selectedSlot, slotsOf, stepSlot, visibleRanks } from "../postpone/slots";

// The slot order the Inbox shares with the Postponed page.
describe("slot order", () => {
  it.each([
    { order: [], ids: ["a", "b"], merged: ["a", "b"], why: "an empty order takes the list as it comes" },
    { order: ["a", "b", "c"], ids: ["a", "c"], merged: ["a", "b", "c"], why: "nothing new: gone ids stay" },
    { order: ["a", "b", "c"], ids: ["a", "b", "c", "d"], merged: ["a", "b", "c", "d"], why: "new ids go after the last present" },
    { order: ["a", "b", "c"], ids: ["a", "x"], merged: ["a", "x", "b", "c"], why: "before the run of gone ids at the end" },
    { order: ["a", "b"], ids: ["y", "x"], merged: ["y", "x", "a", "b"], why: "at the start when none is present, in the list's order" },
    { order: ["a", "b", "c"], ids: ["c", "n", "a"], merged: ["a", "b", "c", "n"], why: "after the last present, not the list's last" },
  ])("$why", ({ order, ids, merged }) => {
    expect(mergeOrder(order, ids)).toEqual(merged);
  });

  it("makes holes for gone ids and drops the holes at the end", () => {
    expect(slotsOf(["a", "b", "c", "d"], new Set(["a", "c"]))).toEqual(["a", null, "c"]);
    expect(slotsOf(["a", "b"], new Set())).toEqual([]);
  });

  it.each([
    { slots: ["a", null, "c"], index: 0, selected: 0 },
    { slots: ["a", null, "c"], index: 1, selected: 2, why: "the next row after a hole" },
    { slots: ["a", null, null], index: 2, selected: 0, why: "else the last row before it" },
    { slots: ["a", "b"], index: 5, selected: 1, why: "an index past the end" },
    { slots: [], index: 3, selected: 0, why: "no rows" },
  ])("selects slot $selected for index $index of $slots", ({ slots, index, selected }) => {
    expect(selectedSlot(slots, index)).toBe(selected);
  });

  // Filing the selected row leaves a hole: the next row takes the selection
  // and the others keep their slots.
  it("keeps the rows in place when the selected row goes", () => {
    const order = mergeOrder(["a", "b", "c"], ["a", "c"]);
    const slots = slotsOf(order, new Set(["a", "c"]));
    expect(slots).toEqual(["a", null, "c"]);
    expect(selectedSlot(slots, 1)).toBe(2);
  });

  it.each([
    { slots: ["a", "b", "c"], from: 2, step: 1, to: 0, wrapped: true, why: "J on the last row wraps with the notice" },
    { slots: ["a", "b", "c"], from: 0, step: -1, to: 2, wrapped: false, why: "K on the first row wraps silently" },
    { slots: ["a", null, "c"], from: 0, step: 1, to: 2, wrapped: false, why: "holes are skipped" },
    { slots: [null, "b"], from: 1, step: 1, to: 1, wrapped: false, why: "one row does not move" },
    { slots: ["a", null, "c"], from: 1, step: -1, to: 0, wrapped: false, why: "a step counts from the selected row" },
  ] as const)("$why", ({ slots, from, step, to, wrapped }) => {
    expect(stepSlot(slots, from, step)).toEqual({ slot: to, wrapped });
  });

  it.each([
    { offset: 0, height: 100, row: 25, count: 10, range: { first: 0, last: 3 } },
    { offset: 27, height: 100, row: 25, count: 10, range: { first: 2, last: 4 }, why: "a row scrolled out by more than 1 px" },
    { offset: 25.5, height: 100, row: 25, count: 10, range: { first: 1, last: 4 }, why: "1 px tolerance" },
    { offset: 200, height: 100, row: 25, count: 10, range: { first: 8, last: 9 }, why: "capped at the last rank" },
    { offset: 0, height: 10, row: 25, count: 10, range: { first: 0, last: 0 }, why: "last below first is first" },
    { offset: 0, height: 0, row: 25, count: 10, range: { first: 0, last: 9 }, why: "no height: every rank" },
    { offset: 0, height: 100, row: 25, count: 0, range: { first: 0, last: 0 }, why: "no rows" },
  ])("visible ranks at offset $offset: $range", ({ offset, height, row, count, range }) => {
    expect(visibleRanks(offset, height, row, count)).toEqual(range);
  });

  it("moves a selection outside the visible ranks to the nearest end", () => {
    expect(keepVisible(0, { first: 2, last: 4 })).toBe(2);
    expect(keepVisible(7, { first: 2, last: 4 })).toBe(4);
    expect(keepVisible(3, { first: 2, last: 4 })).toBe(3);
  });
});

const due = (folder: string, id: string, extra: Partial<DueView> = {}): DueView => ({
  folder,
  id,
  title: `task ${id}`,
  bumped: false,
  star: false,
  body: "",
  ...extra,
});

describe("sections", () => {
  it("orders a fresh opening: open tabs first in tab order, then the rest by fewest due, ties by name", () => {
    const counts = dueCounts([due("a", "1"), due("b", "2"), due("e", "3"), due("e", "4"), due("e", "5"), due("d", "6"), due("c", "7")]);
    expect(sectionOrder(["b", "a"], counts)).toEqual(["b", "a", "c", "d", "e"]);
  });

  it("keeps the old order on a refresh, sections emptied included, and appends new folders by the same rule", () => {
    const counts = dueCounts([due("z", "1"), due("y", "2"), due("y", "3"), due("x", "4")]);
    expect(sectionOrder(["y"], counts, ["gone", "z"])).toEqual(["gone", "z", "y", "x"]);
  });
});

describe("notifications", () => {
  const items = arrivals(
    [due("work", "D1", { title: "Pay <rent> & bills" }), due("home", "D2", { title: "Fix", bumped: true })],
    [{ id: "C1", title: "Call Bo", body: "" }],
  );

  it("names due tasks by folder and captures as Captured, due ones first, titles escaped", () => {
    expect(items).toEqual([
      { key: "inbox:work:D1", title: "work (inbox)", body: "Pay &lt;rent&gt; &amp; bills", extra: { kind: "inbox", folder: "work" } },
      { key: "inbox:home:D2", title: "home (inbox)", body: "Fix — pushed off a full page", extra: { kind: "inbox", folder: "home" } },
      { key: "captured:C1", title: "Captured", body: "Call Bo", extra: { kind: "captured" } },
    ]);
    expect(escapeMarkup("a&amp;<b>")).toBe("a&amp;amp;&lt;b&gt;");
  });

  it("raises nothing on the first poll, the arrivals after, and again for one that left and came back", () => {
    expect(newArrivals(items, null)).toEqual([]);
    const seen = new Set(items.map((i) => i.key));
    expect(newArrivals(items, seen)).toEqual([]);
    const next = arrivals([], [{ id: "C1", title: "Call Bo", body: "" }, { id: "C2", title: "New", body: "" }]);
    expect(newArrivals(next, seen).map((i) => i.key)).toEqual(["captured:C2"]);
    const left = new Set(["captured:C2"]);
    expect(newArrivals(next, left).map((i) => i.key)).toEqual(["captured:C1"]);
  });

  it.each([
    { action: "tap", extra: { kind: "captured" }, section: null },
    { action: "tap", extra: { kind: "inbox", folder: "work" }, section: "work" },
    { action: "tap", extra: { kind: "inbox", folder: "" }, section: undefined },
    { action: "tap", extra: { kind: "inbox", folder: 3 }, section: undefined },
    { action: "tap", extra: { kind: "other" }, section: undefined },
    { action: "tap", extra: null, section: undefined },
    { action: "default", extra: { kind: "captured" }, section: undefined },
  ])("a $action with $extra opens $section", ({ action, extra, section }) => {
    expect(tappedSection(action, extra)).toBe(section);
  });
});

const page = (id: string, occupied: number, name: string | null = null): PageView => ({
  id,
  name,
  cells: Array.from({ length: 16 }, (_, i) => ({ cell: "A1", id: i < occupied ? `T${i}` : null, title: null, star: false, body: "" })),
});

describe("the File onto panel", () => {
  it("offers the first page with room on Enter and a row per page", () => {
    const pages = panelPages([page("page-1", 16), page("page-2", 3)]);
    expect(enterChoice(pages)).toEqual({ page: 2, text: "page 2, the first with room" });
    expect(pageRows(pages)).toEqual([
      ["1", "page 1 · 16 of 16"],
      ["2", "page 2 · 3 of 16"],
    ]);
    expect(offersPage(pages, 2)).toBe(true);
    expect(offersPage(pages, 3)).toBe(false);
  });

  it("names pages by their trimmed name, shows nine at most, and files onto page 1 when all are full", () => {
    const pages = panelPages([page("page-1", 16, "  Today "), ...Array.from({ length: 10 }, (_, i) => page(`page-${i + 2}`, 16, " "))]);
    expect(pages).toHaveLength(9);
    expect(pages[0].name).toBe("Today");
    expect(pages[1].name).toBe("page 2");
    expect(enterChoice(pages)).toEqual({ page: 1, text: "Today" });
  });

  it("offers pages 1 to 9 blind when the folder could not be read", () => {
    expect(enterChoice(null)).toEqual({ page: 1, text: "page 1" });
    expect(pageRows(null)).toEqual([["1 … 9", "the page it goes onto"]]);
    expect(offersPage(null, 9)).toBe(true);
    expect(offersPage(null, 0)).toBe(false);
  });
});

describe("postponing captures", () => {
  it("tells that filing applies the postponement", () => {
    const now = new Date(2026, 5, 1, 12, 0);
    const span = { kind: "span", unit: "w", count: 3 } as const;
    expect(capturesPostponedNotice(1, span, now)).toBe("Postponed for 3 weeks — m files it");
    expect(capturesPostponedNotice(2, span, now)).toBe("2 tasks postponed for 3 weeks — m files them");
  });
});

describe("filing notices", () => {
  const base = { page: 2, folder: "work", postponed: 0, bumped: [] as string[], failure: null as string | null };
  it.each([
    { o: { ...base, titles: ["Call"], filed: 1 }, text: 'Filed "Call" onto page 2 of work' },
    { o: { ...base, titles: ["a", "b"], filed: 2 }, text: "Filed 2 tasks onto page 2 of work" },
    { o: { ...base, titles: ["a", "b", "c"], filed: 1, failure: "no such page: 2" }, text: "Filed 1 of 3 onto page 2 of work — no such page: 2" },
    { o: { ...base, titles: ["a", "b"], filed: 2, postponed: 1 }, text: "Filed 2 tasks onto page 2 of work, and 1 into its Postponed" },
    { o: { ...base, titles: ["a"], filed: 1, bumped: ["Old"] }, text: 'Filed "a" onto page 2 of work — "Old" bumped to work (inbox)' },
    { o: { ...base, titles: ["a", "b"], filed: 2, bumped: ["x", "y"] }, text: "Filed 2 tasks onto page 2 of work — 2 bumped to work (inbox)" },
  ])("captures: $text", ({ o, text }) => {
    expect(filedCapturesNotice(o)).toBe(text);
  });

  it.each([
    { titles: ["Pay"], moved: 1, reason: null, text: 'Filed "Pay" onto page 2 of work' },
    { titles: ["a", "b"], moved: 2, reason: null, text: "Filed 2 tasks onto page 2 of work" },
    { titles: ["a", "b", "c"], moved: 2, reason: null, text: "Filed 2 of 3 onto page 2 of work — it is full" },
    { titles: ["a", "b"], moved: 1, reason: "no such task: b", text: "Filed 1 of 2 onto page 2 of work — no such task: b" },
  ])("due tasks: $text", ({ titles, moved, reason, text }) => {
    expect(filedDueNotice(titles, moved, 2, "work", reason)).toBe(text);
  });

  it("tells of captures filed postponed", () => {
    expect(filedPostponedNotice(["Call"], "home", "for 3 weeks")).toBe('Filed "Call" into home, postponed for 3 weeks');
    expect(filedPostponedNotice(["a", "b"], "home", "for 3 weeks")).toBe("Filed 2 tasks into home, postponed");
  });
});
