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
  newArrivals,
  notificationsFor,
  offersPage,
  pageRows,
  panelPages,
  sectionOrder,
  tappedSection,
} from "./rules";
import { capturesPostponedNotice } from "../postpone/rules";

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
      { key: "inbox:work:D1", title: "work (inbox)", body: "Pay &lt;rent&gt; &amp; bills", extra: { kind: "inbox", folder: "work" }, bumped: false },
      { key: "inbox:home:D2", title: "home (inbox)", body: "Fix — pushed off a full page", extra: { kind: "inbox", folder: "home" }, bumped: true },
      { key: "captured:C1", title: "Captured", body: "Call Bo", extra: { kind: "captured" }, bumped: false },
    ]);
    expect(escapeMarkup("a&amp;<b>")).toBe("a&amp;amp;&lt;b&gt;");
  });

  // A title says at most 100 characters; "😀" is one character of two UTF-16 units.
  it.each([
    { case: "10,000 letters", title: "x".repeat(10_000), body: `${"x".repeat(100)}…` },
    { case: "100 letters", title: "x".repeat(100), body: "x".repeat(100) },
    { case: "101 letters", title: "x".repeat(101), body: `${"x".repeat(100)}…` },
    { case: "a pair at the cut", title: `${"x".repeat(99)}😀y`, body: `${"x".repeat(99)}😀…` },
    { case: "100 pairs", title: "😀".repeat(100), body: "😀".repeat(100) },
    { case: "150 pairs", title: "😀".repeat(150), body: `${"😀".repeat(100)}…` },
    { case: "150 ampersands", title: "&".repeat(150), body: `${"&amp;".repeat(100)}…` },
  ])("a title of $case is cut to what a notification shows", ({ title, body }) => {
    const [dueRow, bumpedRow, capture] = arrivals([due("work", "D1", { title }), due("work", "D2", { title, bumped: true })], [{ id: "C1", title, body: "" }]);
    expect(dueRow.body).toBe(body);
    expect(bumpedRow.body).toBe(`${body} — pushed off a full page`);
    expect(capture.body).toBe(body);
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

  // Items as a poll finds them: "W" a due task of work, "B" a bumped one of
  // work, "H" a due task of home, "C" a capture; each numbered.
  const found = (codes: string) =>
    arrivals(
      [...codes].flatMap((code, i) =>
        code === "C" ? [] : [due(code === "H" ? "home" : "work", `D${i}`, { title: `task ${i}`, bumped: code === "B" })],
      ),
      [...codes].flatMap((code, i) => (code === "C" ? [{ id: `C${i}`, title: `capture ${i}`, body: "" }] : [])),
    );
  const said = (codes: string) => notificationsFor(found(codes)).map((n) => `${n.title}: ${n.body}`);

  it.each([
    { codes: "", said: [] },
    { codes: "C", said: ["Captured: capture 0"] },
    { codes: "WBC", said: ["work (inbox): task 0", "work (inbox): task 1 — pushed off a full page", "Captured: capture 2"] },
    { codes: "CCCC", said: ["Captured: 4 captures"] },
    { codes: "WWWW", said: ["work (inbox): 4 tasks"] },
    { codes: "BBBB", said: ["work (inbox): 4 tasks — pushed off a full page"] },
    { codes: "WBBWHCC", said: ["work (inbox): 4 tasks — 2 pushed off a full page", "home (inbox): task 4", "Captured: 2 captures"] },
    { codes: "B".repeat(384), said: ["work (inbox): 384 tasks — pushed off a full page"] },
  ])("new items $codes raise $said", ({ codes, said: expected }) => {
    expect(said(codes)).toEqual(expected);
  });

  it("opens a grouped notification's section on a tap, as a single one's", () => {
    expect(notificationsFor(found("WWHHC")).map((n) => tappedSection("tap", n.extra))).toEqual(["work", "home", null]);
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
