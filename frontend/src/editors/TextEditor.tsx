import { useLayoutEffect, useRef } from "react";
import { cancel, expandToSheet, setDraft, submit, useEditors } from "./actions";
import { MentionList, stopKey, useMentions } from "./mentions";
import { sheetLineBreak } from "./rules";

export type TextEditorProps = {
  /** The sheet's editor; otherwise the cell editor. */
  big: boolean;
  words: readonly string[];
  listAbove?: boolean;
  /** Where the sheet puts the caret at first; null for the end. */
  caretStart?: number | null;
  /** Shows the last text and takes no input (the sheet while it closes). */
  frozen?: boolean;
};

/** The text area of both editors, bound to the draft, with @completion. */
export function TextEditor({ big, words, listAbove = false, caretStart = null, frozen = false }: TextEditorProps) {
  const draft = useEditors((s) => s.draft);
  const shown = useRef(draft);
  if (!frozen) shown.current = draft;
  const field = useRef<HTMLTextAreaElement>(null);
  const caretNext = useRef<number | null>(null);
  const mentions = useMentions(words);

  useLayoutEffect(() => {
    const element = field.current!;
    const at = caretStart ?? element.value.length;
    element.focus();
    element.setSelectionRange(at, at);
    // Only the opening places the caret.
  }, []);

  useLayoutEffect(() => {
    if (caretNext.current === null) return;
    field.current!.setSelectionRange(caretNext.current, caretNext.current);
    caretNext.current = null;
  });

  const apply = (text: string, caret: number) => {
    caretNext.current = caret;
    setDraft(text);
    mentions.track(text, caret);
  };
  const follow = (element: HTMLTextAreaElement) => mentions.track(element.value, element.selectionStart ?? element.value.length);

  return (
    <div className="relative flex min-h-0 flex-1 flex-col">
      <textarea
        ref={field}
        rows={3}
        value={shown.current}
        readOnly={frozen}
        placeholder="Title"
        aria-label={big ? "Task text" : "Task title"}
        className="min-h-0 w-full flex-1 resize-none bg-transparent leading-tight text-(--ve-fg) outline-none placeholder:text-(--ve-dim)"
        onChange={(event) => {
          setDraft(event.target.value);
          follow(event.target);
        }}
        onKeyUp={(event) => follow(event.currentTarget)}
        onClick={(event) => follow(event.currentTarget)}
        onKeyDown={(event) => {
          if (frozen || event.nativeEvent.isComposing) return;
          if (mentions.keyDown(event, apply)) return;
          const mod = event.metaKey || event.ctrlKey;
          if (event.key === "Escape") {
            stopKey(event);
            cancel();
          } else if (event.key === "Enter") {
            stopKey(event);
            if (big && !mod) {
              const { value, selectionStart, selectionEnd } = event.currentTarget;
              const lineBreak = sheetLineBreak(value);
              apply(value.slice(0, selectionStart) + lineBreak + value.slice(selectionEnd), selectionStart + lineBreak.length);
            } else if (!big && mod) expandToSheet();
            else submit();
          }
        }}
      />
      <MentionList tracker={mentions} above={listAbove} />
    </div>
  );
}
