// Postponing, as pure rules: spans and days and their keys, the local time
// text every date comparison uses, the due test, the typed-date parser, the
// entry's key machine, the texts of a postponement and the when-labels.
// Every rule that needs the time takes `now`, so tests can fix the clock.

export type Unit = "h" | "d" | "w" | "m" | "y";

/** The span units in the order the Postpone panel lists them. */
export const UNITS: readonly { unit: Unit; one: string; many: string }[] = [
  { unit: "h", one: "hour", many: "hours" },
  { unit: "d", one: "day", many: "days" },
  { unit: "w", one: "week", many: "weeks" },
  { unit: "m", one: "month", many: "months" },
  { unit: "y", one: "year", many: "years" },
];

export type Span = { kind: "span"; unit: Unit; count: number };
export type Day = { kind: "day"; day: string };
export type Postponement = Span | Day;

const pad = (n: number, width = 2) => String(n).padStart(width, "0");

/** The key sent to the back end: "d", "3w", or the day's YYYY-MM-DD. */
export function postponementKey(p: Postponement): string {
  if (p.kind === "day") return p.day;
  return p.count === 1 ? p.unit : `${p.count}${p.unit}`;
}

/** A span key read back: digits (none for 1) and one unit letter, the count
 * 1 to 99; anything else is no span. */
export function readSpanKey(key: string | null | undefined): Span | null {
  const match = /^(\d*)([a-z])$/.exec(key ?? "");
  if (!match) return null;
  const unit = UNITS.find((u) => u.unit === match[2])?.unit;
  const count = match[1] === "" ? 1 : Number(match[1]);
  return unit && count >= 1 && count <= 99 ? { kind: "span", unit, count } : null;
}

/** The local date and time to the minute, YYYY-MM-DDTHH:MM. */
export function localTimeText(now: Date): string {
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}T${pad(now.getHours())}:${pad(now.getMinutes())}`;
}

/** A waiting date as a comparable time text: a day alone counts from 08:00. */
const startOf = (date: string) => (date.length === 10 ? `${date}T08:00` : date);

/** Whether a waiting entry's date has come, against a local time text. */
export function isDue(date: string, nowText: string): boolean {
  return startOf(date) <= nowText;
}

/** The waiting entries not yet due, in the order given. */
export function notDue<T extends { date: string }>(waiting: readonly T[], now: Date): T[] {
  const nowText = localTimeText(now);
  return waiting.filter((entry) => !isDue(entry.date, nowText));
}

// ---- Typed dates -----------------------------------------------------------

export type TypedDate = Day | "incomplete" | "invalid";

function daysIn(year: number, month: number): number {
  return new Date(Date.UTC(year, month, 0)).getUTCDate();
}

function dayText(year: number, month: number, day: number): string | null {
  if (month < 1 || month > 12 || day < 1 || day > daysIn(year, month)) return null;
  return `${pad(year, 4)}-${pad(month)}-${pad(day)}`;
}

/** What a typed "month-day" or "year-month-day" means at `now`: a day still
 * ahead at 08:00, a text that is not finished, or no date. A month and day
 * already past move to next year. */
export function parseTypedDate(text: string, now: Date): TypedDate {
  const parts = text.split("-");
  if (parts.length > 3 || parts.some((part) => !/^\d*$/.test(part))) return "invalid";
  const hasYear = parts[0].length === 4;
  if (!hasYear && parts.length === 3) return "invalid";
  if (parts.length < (hasYear ? 3 : 2) || parts.some((part) => part === "")) return "incomplete";
  const [year, month, day] = hasYear ? parts.map(Number) : [now.getFullYear(), ...parts.map(Number)];
  const nowText = localTimeText(now);
  const ahead = (d: string | null) => d !== null && startOf(d) > nowText;
  const first = dayText(year, month, day);
  if (first === null) return "invalid";
  if (ahead(first)) return { kind: "day", day: first };
  if (hasYear) return "invalid";
  const next = dayText(year + 1, month, day);
  return next !== null && ahead(next) ? { kind: "day", day: next } : "invalid";
}

// ---- The entry's keys ---------------------------------------------------------

export type EntryStep = { kind: "text"; text: string } | { kind: "postpone"; postponement: Postponement } | { kind: "close" };

/** One key in the postpone entry (`key` as the browser names it; keys with
 * Control, Alt or Command and Escape never come here): the typed text after
 * it, a postponement to carry out, or the entry closing without one. */
export function entryKey(text: string, key: string, remembered: Span | null, now: Date): EntryStep {
  const keep = { kind: "text", text } as const;
  if (key === "Backspace") return { kind: "text", text: text.slice(0, -1) };
  const dashes = text.split("-").length - 1;
  if (/^\d$/.test(key)) {
    if (key === "0" && text === "") return keep;
    const last = text.slice(text.lastIndexOf("-") + 1);
    return last.length >= (dashes === 0 ? 4 : 2) ? keep : { kind: "text", text: text + key };
  }
  if (key === "-") return text === "" || text.endsWith("-") || dashes >= 2 ? keep : { kind: "text", text: text + key };
  if (dashes > 0) {
    if (key !== "Enter") return keep;
    const day = parseTypedDate(text, now);
    return typeof day === "object" ? { kind: "postpone", postponement: day } : keep;
  }
  if (text.length > 2) return keep;
  if (key === "Enter") {
    if (!remembered) return keep;
    const count = text === "" ? remembered.count : Number(text);
    return { kind: "postpone", postponement: { kind: "span", unit: remembered.unit, count } };
  }
  const span = readSpanKey(text + key);
  return span ? { kind: "postpone", postponement: span } : { kind: "close" };
}

// ---- Texts ------------------------------------------------------------------------

/** "1 day", "3 weeks". */
export function spanText(unit: Unit, count: number): string {
  const words = UNITS.find((u) => u.unit === unit)!;
  return `${count} ${count === 1 ? words.one : words.many}`;
}

const WEEKDAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

/** "Sat 4 Jul", with the year after it when it is not this year's. */
export function dayLabel(day: string, now: Date): string {
  const [year, month, date] = day.split("-").map(Number);
  const weekday = new Date(year, month - 1, date, 12).getDay();
  const label = `${WEEKDAYS[weekday]} ${date} ${MONTHS[month - 1]}`;
  return year === now.getFullYear() ? label : `${label} ${year}`;
}

/** "for 3 weeks" or "until Sat 4 Jul". */
export function forPhrase(p: Postponement, now: Date): string {
  return p.kind === "span" ? `for ${spanText(p.unit, p.count)}` : `until ${dayLabel(p.day, now)}`;
}

/** "in 3 weeks" or the day's label. */
export function inPhrase(p: Postponement, now: Date): string {
  return p.kind === "span" ? `in ${spanText(p.unit, p.count)}` : dayLabel(p.day, now);
}

/** The notice after postponing `count` tasks. */
export function postponedNotice(count: number, p: Postponement, now: Date): string {
  const phrase = forPhrase(p, now);
  return count === 1 ? `Postponed ${phrase}` : `${count} tasks postponed ${phrase}`;
}

/** After Inbox captures were postponed, which filing applies. */
export function capturesPostponedNotice(count: number, p: Postponement, now: Date): string {
  return count === 1 ? `${postponedNotice(1, p, now)} — m files it` : `${postponedNotice(count, p, now)} — m files them`;
}

// ---- When-labels ----------------------------------------------------------------

const DATE = /^(\d{4})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2}))?$/;
const HOUR = 3_600_000;
const DAY = 24 * HOUR;

/** The note on a Postponed row: its day, "due", or how far away it is. */
export function whenLabel(entry: { date: string; exact: boolean }, now: Date): string {
  const due = isDue(entry.date, localTimeText(now));
  if (entry.exact && !due) return dayLabel(entry.date.slice(0, 10), now);
  if (due) return "due";
  const match = DATE.exec(entry.date);
  if (!match) return entry.date;
  const [year, month, day, hour, minute] = match.slice(1).map((part) => (part === undefined ? undefined : Number(part)));
  let days: number;
  if (hour === undefined) {
    const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
    days = Math.round((new Date(year!, month! - 1, day!).getTime() - today.getTime()) / DAY);
  } else {
    const hours = Math.round((new Date(year!, month! - 1, day!, hour, minute).getTime() - now.getTime()) / HOUR);
    if (hours < 24) return hours <= 1 ? "in an hour" : `in ${hours} hours`;
    days = Math.round(hours / 24);
  }
  if (days <= 0) return "today, 08:00";
  if (days === 1) return "tomorrow";
  if (days < 60) return `in ${days} days`;
  const months = Math.round(days / 30);
  return months < 24 ? `in ${months} months` : `in ${Math.round(days / 365)} years`;
}

// ---- The panels -----------------------------------------------------------------

export type PostponePanel = {
  /** The Enter line's span text, when a span is remembered. */
  enter: string | null;
  units: { unit: Unit; text: string }[];
  hint: string[];
  /** A number over 99 can only become a year: the spans are dimmed. */
  dimmed: boolean;
};

/** The Postpone panel for the typed digits (no dash yet). */
export function postponePanel(text: string, remembered: Span | null): PostponePanel {
  const count = text !== "" && text.length <= 2 ? Number(text) : null;
  const dimmed = text.length > 2;
  const hint = text === "" ? ["3w for three weeks", "7-4 for July 4th"] : dimmed ? [`${text}- for a year`] : [`${text}… now a unit`, "or - for a date"];
  return {
    enter: remembered ? spanText(remembered.unit, count ?? remembered.count) : null,
    units: UNITS.map(({ unit }) => ({ unit, text: spanText(unit, count ?? 1) })),
    hint,
    dimmed,
  };
}

/** The Postpone until panel's line under the typed date, and whether Enter takes it. */
export function untilPanel(text: string, now: Date): { line: string; valid: boolean } {
  const date = parseTypedDate(text, now);
  if (typeof date === "object") return { line: `→ ${dayLabel(date.day, now)}, 08:00`, valid: true };
  return { line: date === "incomplete" ? "month-day, or year-month-day" : "not a date", valid: false };
}
