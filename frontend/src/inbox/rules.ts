// The pure rules of the Inbox: the sections and their order (their rows keep
// their places by the slot order of lists/slots), the arrivals that raise
// notifications, the "File onto" panel's rows and the filing notices.

import type { DueView, InboxItemView, PageView } from "../client";
import { bumpSuffix } from "../moves/rules";
import { slotsOf, type Row } from "../lists/slots";

// ---- Sections ------------------------------------------------------------------

/** How many due rows each folder has, by folder name. */
export function dueCounts(due: readonly DueView[]): Record<string, number> {
  const counts: Record<string, number> = {};
  for (const row of due) counts[row.folder] = (counts[row.folder] ?? 0) + 1;
  return counts;
}

/** The order of the folder sections: `old` kept as it is (none on a fresh
 * opening), then the folders with due rows not yet in it: those of the open
 * tabs in tab order, then the others, fewest due rows first, ties by name. */
export function sectionOrder(tabs: readonly string[], counts: Readonly<Record<string, number>>, old: readonly string[] = []): string[] {
  const have = new Set(old);
  const added = Object.keys(counts).filter((folder) => !have.has(folder));
  const inTabs = tabs.filter((tab) => added.includes(tab));
  const others = added
    .filter((folder) => !tabs.includes(folder))
    .sort((a, b) => counts[a] - counts[b] || a.localeCompare(b));
  return [...old, ...inTabs, ...others];
}

export type Section = {
  /** None for Captured. */
  folder: string | null;
  name: string;
  label: string;
  rows: Row[];
  slots: (Row | null)[];
};

/** Section names: "Captured", or "{folder} (inbox)". */
export const sectionName = (folder: string | null) => (folder === null ? "Captured" : `${folder} (inbox)`);

/** A section of its folder with its rows in received order and slots by `order`. */
export function makeSection(folder: string | null, rows: Row[], order: readonly string[]): Section {
  const byId = new Map(rows.map((row) => [row.id, row]));
  const slots = slotsOf(order, new Set(byId.keys())).map((id) => (id === null ? null : byId.get(id)!));
  return { folder, name: sectionName(folder), label: folder ?? "Captured", rows, slots };
}

/** A due row's note: "bumped" when it was pushed off a full page, else "due". */
export function dueRow(due: DueView): Row {
  return { id: due.id, title: due.title, star: due.star, body: due.body, note: due.bumped ? "bumped" : "due" };
}

/** A capture's row: its local star, and "comes back {when}" when it has a
 * local postponement. */
export function captureRow(capture: InboxItemView, star: boolean, comesBack: string | null): Row {
  return { id: capture.id, title: capture.title, star, body: capture.body, note: comesBack === null ? null : `comes back ${comesBack}` };
}

// ---- Arrivals and notifications ---------------------------------------------------

/** Something waiting in the Inbox, as the poll sees it. */
export type Arrival = {
  /** "inbox:{folder}:{id}" for a due task, "captured:{id}" for a capture. */
  key: string;
  title: string;
  body: string;
  extra: { kind: "captured" } | { kind: "inbox"; folder: string };
  /** A due task pushed off a full page. */
  bumped: boolean;
};

/** What one desktop notification says, and hands back when tapped. */
export type DesktopNotification = Pick<Arrival, "title" | "body" | "extra">;

/** Notification servers read markup in the body: the title goes as text. */
export function escapeMarkup(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

// A notification server shows a line or two of a body: a title longer than
// this many characters is cut there, with an ellipsis.
const NOTIFIED_TITLE = 100;

// The title as a notification says it: cut after `NOTIFIED_TITLE` characters
// (code points: a surrogate pair is never split) with "…". Only the start is
// read, however long the title.
function notifiedTitle(title: string): string {
  let end = 0;
  for (let n = 0; n < NOTIFIED_TITLE && end < title.length; n++) end += (title.codePointAt(end) ?? 0) > 0xffff ? 2 : 1;
  return end >= title.length ? title : `${title.slice(0, end)}…`;
}

/** The poll's items: the due rows in order, then the captures. */
export function arrivals(due: readonly DueView[], captures: readonly InboxItemView[]): Arrival[] {
  return [
    ...due.map((row): Arrival => ({
      key: `inbox:${row.folder}:${row.id}`,
      title: sectionName(row.folder),
      body: escapeMarkup(`${notifiedTitle(row.title)}${row.bumped ? " — pushed off a full page" : ""}`),
      extra: { kind: "inbox", folder: row.folder },
      bumped: row.bumped,
    })),
    ...captures.map((row): Arrival => ({
      key: `captured:${row.id}`,
      title: "Captured",
      body: escapeMarkup(notifiedTitle(row.title)),
      extra: { kind: "captured" },
      bumped: false,
    })),
  ];
}

/** The items whose keys the last poll did not see; none on the first poll
 * (no memory yet). */
export function newArrivals(items: readonly Arrival[], memory: ReadonlySet<string> | null): Arrival[] {
  return memory === null ? [] : items.filter((item) => !memory.has(item.key));
}

/** The notifications for a poll's new items: one per item; more than three
 * raise one per section instead (Captured, or a folder's), in the order the
 * sections first come, so that a burst does not bury the desktop. A section
 * with one new item says that item as it would alone; a tap opens the section
 * either way. */
export function notificationsFor(items: readonly Arrival[]): DesktopNotification[] {
  const alone = ({ title, body, extra }: Arrival): DesktopNotification => ({ title, body, extra });
  if (items.length <= 3) return items.map(alone);
  const sections = new Map<string, Arrival[]>();
  for (const item of items) sections.set(item.title, [...(sections.get(item.title) ?? []), item]);
  return [...sections.values()].map((group) => (group.length === 1 ? alone(group[0]) : { ...alone(group[0]), body: groupText(group) }));
}

// "{n} captures"; "{n} tasks", with how many of them were pushed off a full
// page as a single one says it.
function groupText(group: readonly Arrival[]): string {
  if (group[0].extra.kind === "captured") return `${group.length} captures`;
  const bumped = group.filter((item) => item.bumped).length;
  if (bumped === 0) return `${group.length} tasks`;
  return bumped === group.length ? `${group.length} tasks — pushed off a full page` : `${group.length} tasks — ${bumped} pushed off a full page`;
}

/** The section a tapped notification opens: null for Captured, a folder name,
 * or undefined for an action that is not taken. */
export function tappedSection(actionId: string, extra: unknown): string | null | undefined {
  if (actionId !== "tap" || typeof extra !== "object" || extra === null) return undefined;
  const { kind, folder } = extra as { kind?: unknown; folder?: unknown };
  if (kind === "captured") return null;
  if (kind === "inbox" && typeof folder === "string" && folder !== "") return folder;
  return undefined;
}

// ---- The "File onto" panel ------------------------------------------------------------

/** A page the panel offers: its key, its name as shown and its fill. */
export type PanelPage = { key: string; name: string; occupied: number };

/** The panel's pages from a folder view: the first nine, named by their
 * trimmed name or "page {n}". */
export function panelPages(pages: readonly PageView[]): PanelPage[] {
  return pages.slice(0, 9).map((page, i) => ({
    key: page.id,
    name: page.name?.trim() || `page ${i + 1}`,
    occupied: page.cells.filter((cell) => cell.id !== null).length,
  }));
}

/** The page Enter files onto (from 1) and its row's text: the first page with
 * room, else page 1. */
export function enterChoice(pages: readonly PanelPage[] | null): { page: number; text: string } {
  const room = pages?.findIndex((page) => page.occupied < 16) ?? -1;
  if (pages && room >= 0) return { page: room + 1, text: `${pages[room].name}, the first with room` };
  return { page: 1, text: pages?.[0]?.name ?? "page 1" };
}

/** The panel's key rows after "enter": one per page, or one blind row. */
export function pageRows(pages: readonly PanelPage[] | null): [string, string][] {
  if (!pages) return [["1 … 9", "the page it goes onto"]];
  return pages.map((page, i) => [String(i + 1), `${page.name} · ${page.occupied} of 16`]);
}

/** Whether digit n names one of the panel's pages (1 to 9 when unknown). */
export function offersPage(pages: readonly PanelPage[] | null, n: number): boolean {
  return n >= 1 && n <= (pages ? pages.length : 9);
}

// ---- Filing notices -------------------------------------------------------------------

const quoted = (title: string) => `"${title}"`;

/** After captures were filed onto page p: `titles` are all the captures of
 * the panel, `filed` how many went, `postponed` how many went to the
 * Postponed list before, `bumped` the titles pushed off the page. */
export function filedCapturesNotice(o: {
  titles: readonly string[];
  filed: number;
  page: number;
  folder: string;
  postponed: number;
  bumped: readonly string[];
  failure: string | null;
}): string {
  const n = o.titles.length;
  const what = n === 1 ? quoted(o.titles[0]) : o.filed === n ? `${n} tasks` : `${o.filed} of ${n}`;
  const postponed = o.postponed > 0 ? `, and ${o.postponed} into its Postponed` : "";
  const failure = o.failure === null ? "" : ` — ${o.failure}`;
  return `Filed ${what} onto page ${o.page} of ${o.folder}${postponed}${bumpSuffix(o.bumped, o.folder)}${failure}`;
}

/** After only postponed captures were filed into a folder. */
export function filedPostponedNotice(titles: readonly string[], folder: string, forPhrase: string): string {
  return titles.length === 1 ? `Filed ${quoted(titles[0])} into ${folder}, postponed ${forPhrase}` : `Filed ${titles.length} tasks into ${folder}, postponed`;
}

/** After due tasks were moved onto page p; `reason` says why the rest did not. */
export function filedDueNotice(titles: readonly string[], moved: number, page: number, folder: string, reason: string | null): string {
  const n = titles.length;
  if (moved === n) return n === 1 ? `Filed ${quoted(titles[0])} onto page ${page} of ${folder}` : `Filed ${n} tasks onto page ${page} of ${folder}`;
  return `Filed ${moved} of ${n} onto page ${page} of ${folder} — ${reason ?? "it is full"}`;
}
