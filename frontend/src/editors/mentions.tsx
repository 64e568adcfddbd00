// @mention completion for a text field: the tracker that follows the word
// being typed after an "@", and the list of suggestions under or over it.

import { useEffect, useReducer, useRef, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { mentionQuery, suggestions, takeMention } from "./rules";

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

/** The suggestions under (or over) a field, the highlighted one scrolled
 * into view. */
export function MentionList({ tracker, above = false }: { tracker: MentionTracker; above?: boolean }) {
  const list = useRef<HTMLUListElement>(null);
  useEffect(() => {
    list.current?.children[tracker.highlighted]?.scrollIntoView({ block: "nearest" });
  }, [tracker.highlighted, tracker.words]);
  if (!tracker.open) return null;
  return (
    <div
      data-testid="mentions"
      className={`absolute left-0 z-50 min-w-[10rem] border border-(--ve-grid-line) bg-(--ve-bg) text-(length:--ve-cell-font-size) ${
        above ? "bottom-full mb-1" : "top-full mt-1"
      }`}
    >
      <ul ref={list} role="listbox" aria-label="Mentions" className="max-h-[14rem] overflow-auto">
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
      <div data-testid="mention-keys" aria-hidden className="border-t border-(--ve-grid-line) px-2 py-0.5 text-xs whitespace-nowrap text-(--ve-dim)">
        ↑ ↓ to choose · Tab to take
      </div>
    </div>
  );
}
