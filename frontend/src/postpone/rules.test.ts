import { describe, expect, test } from "vitest";
import {
  dayLabel,
  entryKey,
  forPhrase,
  isDue,
  localTimeText,
  notDue,
  parseTypedDate,
  postponedNotice,
  postponementKey,
  postponePanel,
  readSpanKey,
  untilPanel,
  whenLabel,
  type Span,
} from "./rules";

// Local clock readings in Europe/Berlin; summer time starts on 29 March 2026
// (02:00 becomes 03:00) and ends on 25 October 2026.
const at = (y: number, mo: number, d: number, h = 12, mi = 0) => new Date(y, mo - 1, d, h, mi);
const span = (key: string) => readSpanKey(key) as Span;

test("the tests run in a zone with daylight saving", () => {
  expect(at(2026, 3, 28).getTimezoneOffset()).toBe(-60);
  expect(at(2026, 3, 30).getTimezoneOffset()).toBe(-120);
});

describe("postponement keys", () => {
  test.each([
    ["d", { unit: "d", count: 1 }],
    ["3w", { unit: "w", count: 3 }],
    ["12h", { unit: "h", count: 12 }],
    ["99y", { unit: "y", count: 99 }],
    ["0d", null],
    ["100d", null],
    ["3x", null],
    ["3W", null],
    ["w3", null],
    ["", null],
    [null, null],
  ])("reading %j", (key, want) => {
    const read = readSpanKey(key);
    expect(read && { unit: read.unit, count: read.count }).toEqual(want);
  });

  test.each([
    [{ kind: "span", unit: "d", count: 1 } as const, "d"],
    [{ kind: "span", unit: "w", count: 3 } as const, "3w"],
    [{ kind: "day", day: "2027-07-04" } as const, "2027-07-04"],
  ])("writing %j", (p, key) => expect(postponementKey(p)).toBe(key));
});

describe("local time text and the due test", () => {
  test("the local time text is zero-padded to the minute", () => {
    expect(localTimeText(at(2026, 3, 29, 3, 5))).toBe("2026-03-29T03:05");
  });

  test.each([
    ["2026-07-04", "2026-07-04T07:59", false],
    ["2026-07-04", "2026-07-04T08:00", true],
    ["2026-07-04T09:30", "2026-07-04T09:29", false],
    ["2026-07-04T09:30", "2026-07-04T09:30", true],
    ["2026-07-03", "2026-07-04T00:00", true],
  ])("%s at %s: due %s", (date, now, due) => expect(isDue(date, now)).toBe(due));

  test("the not-due list keeps the order it was given", () => {
    const waiting = [{ date: "2026-07-03" }, { date: "2026-07-09" }, { date: "2026-07-04T12:00" }, { date: "2026-07-05" }];
    expect(notDue(waiting, at(2026, 7, 4, 9)).map((w) => w.date)).toEqual(["2026-07-09", "2026-07-04T12:00", "2026-07-05"]);
  });
});

describe("typed dates", () => {
  const summer = at(2026, 6, 1, 9);
  test.each([
    ["7-4", summer, "2026-07-04"],
    ["2027-07-04", summer, "2027-07-04"],
    ["2027-7-4", summer, "2027-07-04"],
    // Before 08:00 on the day it is that day; from 08:00 on, next year's.
    ["7-4", at(2026, 7, 4, 7, 59), "2026-07-04"],
    ["7-4", at(2026, 7, 4, 8, 0), "2027-07-04"],
    // Across the spring change: the next morning is still ahead.
    ["3-29", at(2026, 3, 28, 23, 30), "2026-03-29"],
    ["2-29", at(2028, 1, 10), "2028-02-29"],
    ["2-29", summer, "invalid"],
    ["2-30", summer, "invalid"],
    ["13-1", summer, "invalid"],
    ["7-0", summer, "invalid"],
    ["2027-7-4", at(2028, 1, 1), "invalid"],
    ["2026-6-1", summer, "invalid"],
    ["7-4-1", summer, "invalid"],
    ["7-", summer, "incomplete"],
    ["2027-7", summer, "incomplete"],
    ["2027-", summer, "incomplete"],
    ["2027-7-", summer, "incomplete"],
  ])("%s at %s", (text, now, want) => {
    const got = parseTypedDate(text, now);
    expect(typeof got === "object" ? got.day : got).toBe(want);
  });

  test("a day that exists this year but not next year, already past, is no date", () => {
    // 29 February 2028 at 09:00: next year has no 29 February.
    expect(parseTypedDate("2-29", at(2028, 2, 29, 9))).toBe("invalid");
  });
});

describe("the entry's keys", () => {
  const now = at(2026, 6, 1, 9);
  const run = (keys: string[], remembered: Span | null = null) => {
    let text = "";
    for (const key of keys) {
      const step = entryKey(text, key, remembered, now);
      if (step.kind !== "text") return step.kind === "close" ? "close" : postponementKey(step.postponement);
      text = step.text;
    }
    return `typed ${text}`;
  };

  test.each([
    [["d"], null, "d"],
    [["3", "w"], null, "3w"],
    [["1", "0", "d"], null, "10d"],
    [["0"], null, "typed "],
    [["0", "3", "h"], null, "3h"],
    [["1", "2", "3", "d"], null, "typed 123"],
    [["1", "2", "3", "Enter"], span("2w"), "typed 123"],
    [["Enter"], null, "typed "],
    [["Enter"], span("2w"), "2w"],
    [["5", "Enter"], span("2w"), "5w"],
    [["3", "Backspace", "4", "d"], null, "4d"],
    [["Backspace"], null, "typed "],
    [[" "], null, "close"],
    [["Shift"], null, "close"],
    [["ArrowDown"], span("2w"), "close"],
    [["W"], null, "close"],
    [["3", "Tab"], null, "close"],
    [["3", "x"], null, "close"],
    // Dashes: never first, never doubled, at most two.
    [["-"], null, "typed "],
    [["7", "-", "-"], null, "typed 7-"],
    [["2", "0", "2", "7", "-", "7", "-", "4", "-"], null, "typed 2027-7-4"],
    [["2", "0", "2", "7", "7"], null, "typed 2027"],
    [["7", "-", "1", "2", "3"], null, "typed 7-12"],
    // In date entry only Enter acts, and only on a day.
    [["7", "-", "4", "d"], null, "typed 7-4"],
    [["7", "-", "Enter"], span("2w"), "typed 7-"],
    [["7", "-", "4", "Enter"], null, "2026-07-04"],
    [["2", "-", "3", "0", "Enter"], null, "typed 2-30"],
  ])("%j with %j remembered gives %s", (keys, remembered, want) => expect(run(keys, remembered)).toBe(want));
});

describe("texts", () => {
  const now = at(2026, 6, 1);
  test.each([
    ["2026-07-04", "Sat 4 Jul"],
    ["2027-07-04", "Sun 4 Jul 2027"],
    ["2026-03-29", "Sun 29 Mar"],
  ])("day label of %s", (day, label) => expect(dayLabel(day, now)).toBe(label));

  test("phrases and notices", () => {
    expect(forPhrase(span("w"), now)).toBe("for 1 week");
    expect(forPhrase({ kind: "day", day: "2026-07-04" }, now)).toBe("until Sat 4 Jul");
    expect(postponedNotice(1, span("w"), now)).toBe("Postponed for 1 week");
    expect(postponedNotice(3, { kind: "day", day: "2026-07-04" }, now)).toBe("3 tasks postponed until Sat 4 Jul");
  });
});

describe("when-labels", () => {
  const now = at(2026, 6, 1, 9);
  test.each([
    [{ date: "2026-07-04", exact: true }, now, "Sat 4 Jul"],
    [{ date: "2026-06-01", exact: true }, now, "due"],
    [{ date: "2026-06-01T08:59", exact: false }, now, "due"],
    [{ date: "2026-06-01", exact: false }, at(2026, 6, 1, 7, 59), "today, 08:00"],
    [{ date: "2026-06-01T10:00", exact: false }, now, "in an hour"],
    [{ date: "2026-06-02T08:00", exact: false }, now, "in 23 hours"],
    [{ date: "2026-06-02T21:00", exact: false }, now, "in 2 days"],
    [{ date: "2026-06-02", exact: false }, now, "tomorrow"],
    [{ date: "2026-07-30", exact: false }, now, "in 59 days"],
    [{ date: "2026-07-31", exact: false }, now, "in 2 months"],
    [{ date: "2026-08-30", exact: false }, now, "in 3 months"],
    [{ date: "2028-08-10", exact: false }, now, "in 2 years"],
    [{ date: "soon", exact: false }, now, "soon"],
    // Across the spring change: 47 hours between the midnights are 2 days,
    // and a day ahead by the clock is 23 hours.
    [{ date: "2026-03-30", exact: false }, at(2026, 3, 28, 12), "in 2 days"],
    [{ date: "2026-03-29T12:00", exact: false }, at(2026, 3, 28, 12), "in 23 hours"],
    // Across the autumn change: 25 hours are a day.
    [{ date: "2026-10-25T12:00", exact: false }, at(2026, 10, 24, 12), "tomorrow"],
  ])("%j at %s", (entry, when, label) => expect(whenLabel(entry, when)).toBe(label));
});

describe("panels", () => {
  test.each([
    ["", null, { enter: null, first: "1 hour", hint: ["3w for three weeks", "7-4 for July 4th"], dimmed: false }],
    ["5", span("2w"), { enter: "5 weeks", first: "5 hours", hint: ["5… now a unit", "or - for a date"], dimmed: false }],
    ["", span("2w"), { enter: "2 weeks", first: "1 hour", hint: ["3w for three weeks", "7-4 for July 4th"], dimmed: false }],
    ["123", span("2w"), { enter: "2 weeks", first: "1 hour", hint: ["123- for a year"], dimmed: true }],
  ])("typed %j with %j remembered", (text, remembered, want) => {
    const panel = postponePanel(text, remembered);
    expect({ enter: panel.enter, first: panel.units[0].text, hint: panel.hint, dimmed: panel.dimmed }).toEqual(want);
    expect(panel.units.map((u) => u.unit)).toEqual(["h", "d", "w", "m", "y"]);
  });

  test.each([
    ["7-4", { line: "→ Sat 4 Jul, 08:00", valid: true }],
    ["7-", { line: "month-day, or year-month-day", valid: false }],
    ["2-30", { line: "not a date", valid: false }],
  ])("until %s", (text, want) => expect(untilPanel(text, at(2026, 6, 1))).toEqual(want));
});
