// @mention completion for a text field: the tracker that follows the word
// being typed after an "@", and the list of suggestions beside the caret.

import { useEffect, useLayoutEffect, useReducer, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type RefObject } from "react";
import { createPortal } from "react-dom";
import type { Box } from "../inSight";
import { mentionPlace, mentionQuery, suggestions, takeMention } from "./rules";

type Track = { query: string | null; closed: string | null; highlighted: number };

type Step = { kind: "query"; query: string | null } | { kind: "close"; closed: string | null } | { kind: "move"; by: 1 | -1; count: number };

function reduce(state: Track, step: Step): Track {
  switch (step.kind) {
    case "query":
      // A new query starts at the first suggestion again.
      return step.query === state.query ? state : { ...state, query: step.query, highlighted: 0 };
    case "close":
      return { ...state, closed: step.closed };
    case "move":
      return { ...state, highlighted: (state.highlighted + step.by + step.count) % step.count };
  }
}

/** A field's text and its caret. */
export type TextAt = { text: string; caret: number };

export const fieldText = (field: HTMLInputElement): TextAt => ({ text: field.value, caret: field.selectionStart ?? field.value.length });

type AnyKeyboardEvent = KeyboardEvent | ReactKeyboardEvent;

export type MentionTracker = {
  words: string[];
  highlighted: number;
  open: boolean;
  /** Follows the text and caret after a change, a key up or a click. */
  track(at: TextAt): void;
  /** Handles a key while the list is open, the field standing at `at`;
   * answers whether it took it (then it went no further). `apply` puts a new
   * text and caret into the field. */
  keyDown(event: AnyKeyboardEvent, at: TextAt, apply: (taken: TextAt) => void): boolean;
};

/** The tracker of one text field over the folder's ranked words. */
export function useMentions(ranked: readonly string[]): MentionTracker {
  const [state, dispatch] = useReducer(reduce, { query: null, closed: null, highlighted: 0 });
  const words = suggestions(ranked, state.query, state.closed);
  const open = words.length > 0;
  const highlighted = Math.min(state.highlighted, Math.max(words.length - 1, 0));
  return {
    words,
    highlighted,
    open,
    track: ({ text, caret }) => dispatch({ kind: "query", query: mentionQuery(text, caret) }),
    keyDown: (event, at, apply) => {
      if (!open) return false;
      const keys: Record<string, () => void> = {
        ArrowDown: () => dispatch({ kind: "move", by: 1, count: words.length }),
        ArrowUp: () => dispatch({ kind: "move", by: -1, count: words.length }),
        Tab: () => {
          const word = words[highlighted];
          const taken = takeMention(at.text, at.caret, word);
          dispatch({ kind: "close", closed: word });
          dispatch({ kind: "query", query: mentionQuery(taken.text, taken.caret) });
          apply(taken);
        },
        Escape: () => dispatch({ kind: "close", closed: state.query }),
      };
      const run = event.shiftKey || event.altKey || event.ctrlKey || event.metaKey ? undefined : keys[event.key];
      if (!run) return false;
      stopKey(event);
      run();
      return true;
    },
  };
}

/** A key that goes no further: no default action, no other listener. */
export function stopKey(event: AnyKeyboardEvent): void {
  event.preventDefault();
  event.stopPropagation();
  ("nativeEvent" in event ? event.nativeEvent : event).stopImmediatePropagation();
}

// The list stands this far from the window's edges (px), and a quarter of
// the root's font size from the caret's line.
const MARGIN = 8;

/** The suggestions of a field beside the caret's line (`caretLine`, in the
 * window's pixels; the whole field by default), placed by `mentionPlace` and
 * drawn over the whole window, so no box around the field cuts them off.
 * Choosing scrolls the list alone: the highlighted word into its sight. */
export function MentionList({
  tracker,
  field,
  caretLine,
}: {
  tracker: MentionTracker;
  field: RefObject<HTMLElement | null>;
  caretLine?: () => Box | null;
}) {
  const box = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const line = useRef(caretLine);
  line.current = caretLine;
  const [place] = useState(() => () => {
    // A closed list measures nothing: the fields draw it again at every key.
    const element = box.current;
    if (!element) return;
    const at = line.current?.() ?? field.current?.getBoundingClientRect();
    if (!at) return;
    // Measured at its own size, then cut to the room it gets.
    element.style.maxWidth = element.style.maxHeight = "";
    const { width, height } = element.getBoundingClientRect();
    // The window in the boxes' own measure: the page's zoom scales the
    // root's box as it scales every other, and leaves the window's size alone.
    const root = document.documentElement;
    const gap = parseFloat(getComputedStyle(root).fontSize) / 4;
    const to = mentionPlace(at, { width, height }, root.getBoundingClientRect(), gap, MARGIN);
    Object.assign(element.style, { left: `${to.left}px`, top: `${to.top}px`, maxWidth: `${to.width}px`, maxHeight: `${to.height}px` });
  });
  useLayoutEffect(place);
  useEffect(() => {
    if (!tracker.open) return;
    // The field or the window moves the line under the list; the list's own
    // scroll does not, and placing it again would take its scroll back to the
    // top while it is measured uncut.
    const scrolled = (event: Event) => {
      if (!box.current?.contains(event.target as Node)) place();
    };
    window.addEventListener("resize", place);
    document.addEventListener("scroll", scrolled, true);
    return () => {
      window.removeEventListener("resize", place);
      document.removeEventListener("scroll", scrolled, true);
    };
  }, [tracker.open, place]);
  useLayoutEffect(() => {
    const words = list.current;
    const word = words?.children[tracker.highlighted] as HTMLElement | undefined;
    if (!words || !word) return;
    if (word.offsetTop < words.scrollTop) words.scrollTop = word.offsetTop;
    else if (word.offsetTop + word.offsetHeight > words.scrollTop + words.clientHeight) words.scrollTop = word.offsetTop + word.offsetHeight - words.clientHeight;
  }, [tracker.highlighted, tracker.words]);
  if (!tracker.open) return null;
  // Among the theme's colours, which the application root carries.
  const layer = field.current?.closest("main") ?? document.body;
  return createPortal(
    <div
      ref={box}
      data-testid="mentions"
      className="fixed z-50 flex min-w-[10rem] flex-col overflow-hidden border border-(--ve-grid-line) bg-(--ve-bg) text-(length:--ve-cell-font-size)"
    >
      <ul ref={list} role="listbox" aria-label="Mentions" className="relative max-h-[14rem] min-h-0 overflow-auto">
        {tracker.words.map((word, i) => (
          <li
            key={word}
            role="option"
            aria-selected={i === tracker.highlighted}
            data-testid={`mention-${word}`}
            className={`px-2 py-0.5 ${i === tracker.highlighted ? "ve-list-cursor" : "text-(--ve-resting)"}`}
          >
            @{word}
          </li>
        ))}
      </ul>
      <div data-testid="mention-keys" aria-hidden className="shrink-0 truncate border-t border-(--ve-grid-line) px-2 py-0.5 text-xs text-(--ve-dim)">
        ↑ ↓ to choose · Tab to take
      </div>
    </div>,
    layer,
  );
}
