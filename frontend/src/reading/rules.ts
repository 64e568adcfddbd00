// The pure rules of filtering and reading: matching, the results of each
// scope, and the walk through a run of tasks with its lap, end, counter and
// place texts.

import { GRID_ORDER, type Landing } from "../grid";
import type { FolderView, RepoIssueView } from "../client";
import type { TaskKind } from "../screen";

// ---- Matching ----------------------------------------------------------------

/** The query's words: trimmed, lower-cased, split at white space. */
export function queryWords(query: string): string[] {
  const trimmed = query.trim().toLowerCase();
  return trimmed === "" ? [] : trimmed.split(/\s+/);
}

/** Whether every word occurs in the title, a line break and the body. */
export function matches(words: readonly string[], title: string | null, body: string): boolean {
  const text = `${title ?? ""}\n${body}`.toLowerCase();
  return words.every((word) => text.includes(word));
}

// ---- Results -----------------------------------------------------------------

export type Spot = { index: number; cell: string };

export type Result = {
  id: string;
  title: string;
  star: boolean;
  where: string;
  /** A task on a page of the current folder (folder scope). */
  spot?: Spot;
  /** Repository scope: the task's folder (none for a capture). */
  folder?: string;
  /** Repository scope: the page key and cell of a task on a page. */
  at?: { page: string; cell: string | null };
  /** "Captured", or a folder's Inbox section. */
  section?: string;
  /** Inbox scope: the section's folder path. */
  path?: string;
};

/** Folder scope: matching tasks page by page in column-major order, then the
 * matching waiting entries ("inbox" when due, else "postponed"). */
export function folderResults(view: FolderView, words: readonly string[], due: (date: string) => boolean): Result[] {
  if (words.length === 0) return [];
  const results: Result[] = [];
  view.pages.forEach((page, index) => {
    for (const cell of inGridOrder(page.cells)) {
      if (cell.id !== null && matches(words, cell.title, cell.body))
        results.push({ id: cell.id, title: cell.title ?? "", star: cell.star, where: `page ${index + 1}`, spot: { index, cell: cell.cell } });
    }
  });
  for (const task of view.waiting) {
    if (matches(words, task.title, task.body))
      results.push({ id: task.id, title: task.title, star: task.star, where: due(task.date) ? "inbox" : "postponed" });
  }
  return results;
}

function inGridOrder<T extends { cell: string }>(cells: readonly T[]): T[] {
  return [...cells].sort((a, b) => GRID_ORDER.indexOf(a.cell) - GRID_ORDER.indexOf(b.cell));
}

/** "page-3" as "page 3". */
const pageText = (key: string) => key.replace(/^page-/, "page ");

// Per repository list: its texts lower-cased and its results built once,
// not at every keystroke (captures are built afresh, their stars are local).
const prepared = new WeakMap<readonly RepoIssueView[], { texts: string[]; results: (Result | undefined)[] }>();

function prepare(list: readonly RepoIssueView[]) {
  let entry = prepared.get(list);
  if (!entry) prepared.set(list, (entry = { texts: list.map((r) => `${r.title}\n${r.body}`.toLowerCase()), results: [] }));
  return entry;
}

function repoResult(r: RepoIssueView, folder: string): Result {
  const base = { id: r.id, title: r.title, star: r.star, folder };
  if (r.due) return { ...base, where: `${folder} (inbox)`, section: inboxSection(folder) };
  if (r.page !== null) {
    const where = [folder, pageText(r.page), r.cell].filter((part) => part).join(" · ");
    return { ...base, where, at: { page: r.page, cell: r.cell } };
  }
  return { ...base, where: `${folder} · postponed` };
}

/** Repository scope: the matching records in the order received. */
export function repoResults(list: readonly RepoIssueView[], words: readonly string[], captureStar: (id: string) => boolean): Result[] {
  if (words.length === 0) return [];
  const { texts, results: built } = prepare(list);
  const results: Result[] = [];
  // Plain loops: this runs over every task of the repository at each keystroke.
  outer: for (let i = 0; i < list.length; i++) {
    const text = texts[i];
    for (let w = 0; w < words.length; w++) if (!text.includes(words[w])) continue outer;
    const r = list[i];
    if (r.folder === null) results.push({ id: r.id, title: r.title, star: captureStar(r.id), where: "captured", section: CAPTURED });
    else results.push((built[i] ??= repoResult(r, r.folder)));
  }
  return results;
}

/** Where a result of the repository scope opens, its task selected there:
 * the Inbox at the section of a capture or a due task; else the task's
 * folder, at its page's cell or at its row of the Postponed page. */
export type Opening = { section: string; id: string } | { folder: string; landing: Landing };

/** The opening of a result of the repository scope; null for a result of
 * no folder and no section, which the repository scope never gives. */
export function openingOf(result: Result): Opening | null {
  if (result.section !== undefined) return { section: result.section, id: result.id };
  if (result.folder === undefined) return null;
  const landing: Landing = result.at ? { key: result.at.page, cell: result.at.cell ?? undefined } : { postponed: true, task: result.id };
  return { folder: result.folder, landing };
}

export const CAPTURED = "Captured";
export const inboxSection = (folder: string) => `${folder} (inbox)`;

/** One Inbox section as the Inbox lists it: its folder (null for Captured),
 * its folder path and its rows in order. */
export type InboxSection = { folder: string | null; path: string; rows: { id: string; title: string; star: boolean }[] };

/** Inbox scope: each section's matching rows, their texts looked up in the
 * repository list by folder and id. */
export function inboxResults(sections: readonly InboxSection[], list: readonly RepoIssueView[], words: readonly string[]): Result[] {
  if (words.length === 0) return [];
  const text = new Map(list.map((r) => [`${r.folder ?? ""}/${r.id}`, r.body]));
  return sections.flatMap((section) =>
    section.rows
      .filter((row) => matches(words, row.title, text.get(`${section.folder ?? ""}/${row.id}`) ?? ""))
      .map((row) => {
        const label = section.folder === null ? CAPTURED : inboxSection(section.folder);
        return { id: row.id, title: row.title, star: row.star, where: section.folder === null ? "captured" : label, section: label, path: section.path };
      }),
  );
}

/** "{n} match" or "{n} matches", with " on {p} pages" when the results' spots
 * lie on more than one page; null for a blank query. */
export function countText(results: readonly Result[], query: string): string | null {
  if (query.trim() === "") return null;
  const n = results.length;
  const pages = new Set<number>();
  for (const r of results) if (r.spot) pages.add(r.spot.index);
  return `${n} ${n === 1 ? "match" : "matches"}${pages.size > 1 ? ` on ${pages.size} pages` : ""}`;
}

/** A result's place in the list: "page 2 · B3" with a spot, else its where. */
export const placeOf = (r: Result) => (r.spot ? `${r.where} · ${r.spot.cell}` : r.where);

/** The selection after a move by `step`, clamped, never wrapping. */
export function moveSelection(selected: number, step: number, count: number): number {
  return Math.max(0, Math.min(count - 1, selected + step));
}

// ---- Peek runs -----------------------------------------------------------------

export type Origin = "normal" | "postponed" | "inbox" | "filter";

export type PeekItem = {
  /** null for the empty cell an empty folder shows. */
  id: string | null;
  title: string | null;
  where: string;
  spot?: Spot;
  /** The folder path of a task that lives outside the current folder. */
  path?: string;
  /** An Inbox row (a capture or a due task) read from the Inbox or its
   * results; a task when absent. */
  kind?: TaskKind;
};

export type Run = {
  origin: Origin;
  items: readonly PeekItem[];
  /** "Captured" or "{folder} (inbox)" for a run from the Inbox. */
  section?: string;
  anchor: string | null;
  seen: ReadonlySet<string>;
  lapped: boolean;
  allNoticed: boolean;
};

export function startRun(origin: Origin, items: readonly PeekItem[], first: number, section?: string): Run {
  const anchor = items[first]?.id ?? null;
  return { origin, items, section, anchor, seen: new Set(anchor === null ? [] : [anchor]), lapped: false, allNoticed: false };
}

/** Where each task of the current folder is, for the presence test. */
export type Presence = {
  /** The task id in a page's cell of the current folder view. */
  at(spot: Spot): string | null;
  /** Whether the id is among the Inbox's captures or due rows. */
  inInbox(id: string): boolean;
  /** Whether the id is among the folder's waiting entries. */
  waiting(id: string): boolean;
};

/** Whether an item of the run is still there. */
export function isPresent(item: PeekItem, origin: Origin, p: Presence): boolean {
  if (item.id === null) return false;
  if (item.spot) return p.at(item.spot) === item.id;
  if (origin === "inbox") return p.inInbox(item.id);
  if (origin === "postponed") return p.waiting(item.id);
  return p.inInbox(item.id) || p.waiting(item.id);
}

/** The peek run's folder-view presence: the cells of the view. */
export function presenceIn(view: FolderView | undefined, inInbox: (id: string) => boolean): Presence {
  return {
    at: ({ index, cell }) => view?.pages[index]?.cells.find((c) => c.cell === cell)?.id ?? null,
    inInbox,
    waiting: (id) => view?.waiting.some((w) => w.id === id) ?? false,
  };
}

export type Step =
  | { kind: "end" }
  | { kind: "same" }
  | { kind: "show"; index: number; run: Run; notice: string | null };

/** One step of the walk from the item at `from`, forward (1) or back (-1):
 * the first present item, wrapping, within one full turn. After an operation
 * (`acted`) the task at `from` may be shown again, and `gone` counts as absent
 * whatever the presence test says (a task just filed from the Inbox). */
export function walk(
  run: Run,
  from: number,
  direction: 1 | -1,
  present: (item: PeekItem) => boolean,
  acted?: { gone?: string },
): Step {
  const gone = acted?.gone;
  const n = run.items.length;
  const here = (item: PeekItem) => item.id !== gone && present(item);
  for (let k = 1; k <= n; k++) {
    const index = (((from + direction * k) % n) + n) % n;
    const item = run.items[index];
    if (!here(item)) continue;
    if (index === from && !acted) return { kind: "same" };
    const seen = new Set(run.seen).add(item.id!);
    const presentIds = new Set(run.items.filter(here).map((i) => i.id!));
    const read = [...presentIds].filter((id) => seen.has(id)).length;
    const all = read === presentIds.size;
    let next: Run = { ...run, seen };
    let notice: string | null = null;
    if (!run.lapped && item.id === run.anchor) {
      next = { ...next, lapped: true, allNoticed: all };
      notice = all ? `All ${presentIds.size} reviewed` : `Back where you started — ${read} of ${presentIds.size} read`;
    } else if (run.lapped && !run.allNoticed && all) {
      next = { ...next, allNoticed: true };
      notice = `All ${presentIds.size} reviewed`;
    }
    return { kind: "show", index, run: next, notice };
  }
  return { kind: "end" };
}

/** The sentence a run ends with. */
export function endText(run: Run): string {
  switch (run.origin) {
    case "inbox":
      return `No more tasks in ${run.section}`;
    case "postponed":
      return "No more tasks in Postponed";
    case "filter":
      return "No more tasks in these results";
    default:
      return "No more tasks in this folder";
  }
}

/** The status bar's counter: "{at} / {of} {in}", trimmed. */
export function counterText(run: Run, at: number, present: (item: PeekItem) => boolean): string {
  const shown = run.items.filter(present);
  const of = String(shown.length);
  const position = shown.indexOf(run.items[at]);
  const mark = position < 0 ? "–".repeat(of.length) : String(position + 1).padStart(of.length, "0");
  const where = { normal: "in pages", postponed: "in postponed", filter: "in search results", inbox: `in ${run.section}` }[run.origin];
  return `${mark} / ${of} ${where}`.trim();
}

/** The status bar's place: "{folder} › {where}", or the where alone for a
 * task with its own path. */
export function placeText(folder: string, item: PeekItem): string {
  return item.path !== undefined ? item.where : `${folder} › ${item.where}`;
}

/** A peek from the pages: every task page by page in column-major order,
 * and the place to start from the cursor (the next task after an empty
 * cell, wrapping); an empty folder gives its empty cell alone. */
export function pageRun(view: FolderView, index: number, cell: string): { items: PeekItem[]; first: number } {
  const items: PeekItem[] = [];
  let first = -1;
  const cursor = index * GRID_ORDER.length + GRID_ORDER.indexOf(cell);
  view.pages.forEach((page, p) => {
    for (const c of inGridOrder(page.cells)) {
      if (c.id === null) continue;
      if (first < 0 && p * GRID_ORDER.length + GRID_ORDER.indexOf(c.cell) >= cursor) first = items.length;
      items.push({ id: c.id, title: c.title, where: `page ${p + 1}`, spot: { index: p, cell: c.cell } });
    }
  });
  if (items.length === 0) return { items: [{ id: null, title: null, where: `page ${index + 1}`, spot: { index, cell } }], first: 0 };
  return { items, first: first < 0 ? 0 : first };
}
