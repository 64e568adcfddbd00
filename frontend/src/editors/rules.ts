// The pure rules of writing tasks: how a text splits into title and body,
// the texts the editors start with, @mention words and their ranking, the
// query at the caret and taking a suggestion, and the notices of creating.

import type { FolderView, PageView } from "../client";
import type { Box } from "../inSight";
import { bumpSuffix, pageLabel } from "../moves/rules";

// ---- Task text ---------------------------------------------------------------

/** The title and body of a text: with no line break the whole text trimmed
 * and no body; otherwise the first line trimmed and the rest trimmed, no body
 * when that is empty. */
export function splitTitleBody(text: string): { title: string; body: string | null } {
  const at = text.indexOf("\n");
  if (at < 0) return { title: text.trim(), body: null };
  const body = text.slice(at + 1).trim();
  return { title: text.slice(0, at).trim(), body: body === "" ? null : body };
}

/** The text an edit starts from: leading blank lines and trailing white space
 * gone; a single line gets a blank line after it so the caret, put at the
 * end, stands on the body line. */
export function editSeed(text: string): string {
  const seed = text.replace(/^\s*\n/, "").trimEnd();
  return seed.includes("\n") ? seed : `${seed}\n\n`;
}

/** The cell editor's text made a heading document for the sheet. */
export function headingExpansion(text: string): string {
  if (text.trim() === "") return "# ";
  const [first, ...rest] = text.split("\n");
  const trimmed = first.trim();
  const heading = trimmed.startsWith("#") ? trimmed : `# ${trimmed}`;
  return rest.length === 0 ? `${heading}\n\n` : [heading, ...rest].join("\n");
}

/** The title shown for a text: its first non-blank line without the leading
 * "#" marks; empty when every line is blank. */
export function titleOfText(text: string): string {
  const line = text.split("\n").find((l) => l.trim() !== "");
  return line === undefined ? "" : line.trim().replace(/^#+\s*/, "").trim();
}

/** Two texts are the same when they differ only in trailing white space. */
export function sameText(a: string, b: string): boolean {
  return a.trimEnd() === b.trimEnd();
}

/** The line break Enter puts into the sheet: a blank line after a text that
 * is still a single line, a plain break after that. */
export function sheetLineBreak(text: string): string {
  return text.includes("\n") ? "\n" : "\n\n";
}

// ---- Mentions ------------------------------------------------------------------

const MENTION = /@([A-Za-z0-9_](?:[A-Za-z0-9_-]*[A-Za-z0-9_])?)/g;

/** Every @word of a text, without the "@", in order of appearance. */
export function mentionWords(text: string): string[] {
  return [...text.matchAll(MENTION)].map((m) => m[1]);
}

/** One text per task of a folder view: each filled cell of every page, then
 * each waiting task, as the title, a line break and the body. */
export function folderTexts(view: FolderView): string[] {
  const texts = view.pages.flatMap((page) => page.cells.filter((c) => c.id !== null).map((c) => `${c.title ?? ""}\n${c.body}`));
  return [...texts, ...view.waiting.map((w) => `${w.title}\n${w.body}`)];
}

/** The words of the texts grouped ignoring case, most used first (ties in
 * order of first appearance), each by its most used spelling (the first seen
 * on a tie). */
export function rankMentions(texts: readonly string[]): string[] {
  type Group = { total: number; spellings: Map<string, number> };
  const groups = new Map<string, Group>();
  for (const word of texts.flatMap(mentionWords)) {
    const key = word.toLowerCase();
    let group = groups.get(key);
    if (!group) groups.set(key, (group = { total: 0, spellings: new Map() }));
    group.total += 1;
    group.spellings.set(word, (group.spellings.get(word) ?? 0) + 1);
  }
  // Map order is first appearance, and the sort is stable.
  return [...groups.values()]
    .sort((a, b) => b.total - a.total)
    .map((group) => {
      let best = "";
      let most = 0;
      for (const [spelling, count] of group.spellings) if (count > most) [best, most] = [spelling, count];
      return best;
    });
}

const WORD_CHAR = /[A-Za-z0-9_]/;

/** The word being typed after an "@" before the caret, or null when the
 * caret is not in one. An "@" right after a word character, "@", "." or "-"
 * (as inside an address) starts none. */
export function mentionQuery(text: string, caret: number): string | null {
  const before = text.slice(0, caret);
  const at = before.lastIndexOf("@");
  if (at < 0) return null;
  const previous = before[at - 1];
  if (previous !== undefined && (WORD_CHAR.test(previous) || "@.-".includes(previous))) return null;
  const query = before.slice(at + 1);
  return /^[A-Za-z0-9_-]*$/.test(query) ? query : null;
}

/** The suggestions for a query: up to eight ranked words that start with it,
 * ignoring case, without being it; none when there is no query or it is the
 * closed one. */
export function suggestions(ranked: readonly string[], query: string | null, closed: string | null): string[] {
  if (query === null || query === closed) return [];
  const lower = query.toLowerCase();
  return ranked.filter((word) => word.toLowerCase().startsWith(lower) && word.toLowerCase() !== lower).slice(0, 8);
}

/** Takes a word for the query before the caret: the text from the "@" to the
 * caret becomes "@" and the word, and the caret goes right after it. */
export function takeMention(text: string, caret: number, word: string): { text: string; caret: number } {
  const at = text.slice(0, caret).lastIndexOf("@");
  const head = `${text.slice(0, at)}@${word}`;
  return { text: head + text.slice(caret), caret: head.length };
}

/** Where the mention list stands, in the window's pixels; `height` and
 * `width` are the most it may take (it scrolls its words when cut). */
export type MentionPlace = { left: number; top: number; width: number; height: number };

/** Where a mention list of `list`'s size stands beside the caret's `line` in
 * a window of `room`: under the line, `gap` away, when it fits there whole;
 * else over it when it fits there; else on the side with more room, cut to
 * it. It starts at the line's left edge, moved left as far as the window's
 * right edge asks. It always lies whole inside the window, at least
 * `margin` from its edges. */
export function mentionPlace(
  line: Box,
  list: { width: number; height: number },
  room: { width: number; height: number },
  gap: number,
  margin: number,
): MentionPlace {
  const below = line.bottom + gap;
  const roomBelow = room.height - margin - below;
  const roomAbove = line.top - gap - margin;
  const highest = Math.max(room.height - 2 * margin, 0);
  let top: number;
  let height = Math.min(list.height, highest);
  if (height <= roomBelow) top = below;
  else if (height <= roomAbove) top = line.top - gap - height;
  else if (roomBelow >= roomAbove) [top, height] = [below, Math.max(roomBelow, 0)];
  else [top, height] = [margin, Math.max(roomAbove, 0)];
  // A line out of the window's sight still leaves the list inside it.
  top = Math.min(Math.max(top, margin), room.height - margin - height);
  const width = Math.min(list.width, Math.max(room.width - 2 * margin, 0));
  const left = Math.max(margin, Math.min(line.left, room.width - margin - width));
  return { left, top, width, height };
}

// ---- Notices of creating -------------------------------------------------------

/** A task's title as a reloaded folder has it, on its pages or waiting. */
export function titleIn(view: FolderView | undefined, id: string): string | null {
  for (const page of view?.pages ?? []) {
    const cell = page.cells.find((c) => c.id === id);
    if (cell) return cell.title ?? "";
  }
  return view?.waiting.find((w) => w.id === id)?.title ?? null;
}

/** "Added "{title}" to {place}{bumped}" for the New task dialog: the place
 * is the folder and the page the task went to, or the folder alone when that
 * page is not in the reloaded view. */
export function addedNotice(title: string, folder: string, view: FolderView | undefined, pageKey: string, bumped: string | null): string {
  const index = view?.pages.findIndex((page: PageView) => page.id === pageKey) ?? -1;
  const place = index < 0 ? folder : `${folder}, ${pageLabel(view!.pages[index], index)}`;
  const bump = bumped === null ? "" : bumpSuffix([titleIn(view, bumped) ?? "a task"], folder);
  return `Added "${title}" to ${place}${bump}`;
}

// ---- The sheet growing out of a cell --------------------------------------------

export type Insets = { top: number; right: number; bottom: number; left: number };
export type SheetPart = "paper" | "top" | "bottom" | "left" | "right";

/** The distances of an element's edges inside the sheet's edges, none below 0. */
export function insetsOf(sheet: DOMRectReadOnly, element: DOMRectReadOnly): Insets {
  return {
    top: Math.max(element.top - sheet.top, 0),
    right: Math.max(sheet.right - element.right, 0),
    bottom: Math.max(sheet.bottom - element.bottom, 0),
    left: Math.max(element.left - sheet.left, 0),
  };
}

/** Where each part of a sheet of `width` by `height` starts when it grows out
 * of (or ends when it shrinks into) an element at `insets`. */
export function sheetStartTransforms(width: number, height: number, { top: t, right: r, bottom: b, left: l }: Insets): Record<SheetPart, string> {
  const sx = (width - l - r) / width;
  const sy = (height - t - b) / height;
  const at = (x: number, y: number, scaleX: number, scaleY: number) => `translate(${x}px, ${y}px) scale(${scaleX}, ${scaleY})`;
  return {
    paper: at(l, t, sx, sy),
    top: at(l, t, sx, 1),
    bottom: at(l, -b, sx, 1),
    left: at(l, t, 1, sy),
    right: at(-r, t, 1, sy),
  };
}

export const SHEET_END = "translate(0px, 0px) scale(1, 1)";

/** Where each corner crossing of the sheet's frame starts: moved from its
 * centred place by the insets, so that it sits on the element's corner. */
export function cornerStartTransforms({ top: t, right: r, bottom: b, left: l }: Insets): Record<"topLeft" | "topRight" | "bottomLeft" | "bottomRight", string> {
  const at = (x: number, y: number) => `translate(calc(-50% + ${x}px), calc(-50% + ${y}px))`;
  return { topLeft: at(l, t), topRight: at(-r, t), bottomLeft: at(l, -b), bottomRight: at(-r, -b) };
}
