import { useEffect, useLayoutEffect, useRef } from "react";
import { history, historyKeymap, standardKeymap } from "@codemirror/commands";
import { Compartment, EditorState, Prec, type Extension } from "@codemirror/state";
import { EditorView, keymap, placeholder } from "@codemirror/view";
import { cancel, currentDraft, expandToSheet, setDraft, submit } from "./actions";
import { MentionList, stopKey, useMentions, type MentionTracker, type TextAt } from "./mentions";
import type { Box } from "../inSight";
import { keyName } from "../keys/match";
import { sheetLineBreak } from "./rules";

export type TextEditorProps = {
  /** The sheet's editor; otherwise the cell editor. */
  big: boolean;
  words: readonly string[];
  /** Where the sheet puts the caret at first; null for the end. */
  caretStart?: number | null;
  /** Shows the last text and takes no input (the sheet while it closes). */
  frozen?: boolean;
};

const look = EditorView.theme({
  "&": { height: "100%", color: "var(--ve-fg)" },
  "&.cm-focused": { outline: "none" },
  ".cm-scroller": { fontFamily: "inherit", lineHeight: "1.25" },
  ".cm-content": { padding: "0", caretColor: "var(--ve-fg)" },
  ".cm-line": { padding: "0" },
  ".cm-placeholder": { color: "var(--ve-dim)" },
});

// Whether the field takes input: not while the sheet closes.
const lock = new Compartment();
const editable = (on: boolean): Extension => [EditorView.editable.of(on), EditorState.readOnly.of(!on)];

/** The text field of both editors, bound to the draft, with @completion. It
 * starts from the draft; every change is copied back to it. The web view lays
 * a text area out whole, on opening and again at every key, which holds the
 * window for seconds on a task of megabytes; this field lays out only the
 * lines in sight. */
export function TextEditor({ big, words, caretStart = null, frozen = false }: TextEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const mentions = useMentions(words);
  // The field's listeners are made once; they reach the latest tracker here.
  const tracker = useRef<MentionTracker>(mentions);
  tracker.current = mentions;

  useLayoutEffect(() => {
    const text = currentDraft();
    const at = Math.min(caretStart ?? text.length, text.length);
    const created = new EditorView({
      parent: host.current!,
      state: EditorState.create({
        doc: text,
        extensions: [
          Prec.highest(EditorView.domEventHandlers({ keydown: (event, field) => onKey(event, field, big, tracker.current) })),
          history(),
          keymap.of([...standardKeymap, ...historyKeymap]),
          EditorView.lineWrapping,
          placeholder("Title"),
          EditorView.contentAttributes.of({ "aria-label": big ? "Task text" : "Task title" }),
          EditorView.updateListener.of((update) => {
            const { doc } = update.state;
            if (update.docChanged) setDraft(() => doc.toString());
            if (update.docChanged || update.selectionSet) tracker.current.track(caretLine(update.state));
          }),
          lock.of(editable(true)),
          look,
        ],
      }),
    });
    created.dispatch({ selection: { anchor: at }, scrollIntoView: true });
    created.focus();
    view.current = created;
    return () => created.destroy();
    // Only the opening reads the draft and places the caret.
  }, []);

  useEffect(() => {
    view.current?.dispatch({ effects: lock.reconfigure(editable(!frozen)) });
  }, [frozen]);

  return (
    <div className="relative flex min-h-0 flex-1 flex-col">
      <div ref={host} className="min-h-0 w-full flex-1" />
      <MentionList tracker={mentions} field={host} caretLine={() => view.current && caretLineBox(view.current)} />
    </div>
  );
}

/** The caret's line and the caret in it: a mention never spans a line. */
function caretLine(state: EditorState): TextAt {
  const head = state.selection.main.head;
  const line = state.doc.lineAt(head);
  return { text: line.text, caret: head - line.from };
}

/** The caret's line as drawn: from the field's left edge, as high as the
 * caret. */
function caretLineBox(field: EditorView): Box | null {
  const caret = field.coordsAtPos(field.state.selection.main.head);
  if (!caret) return null;
  const { left, right } = field.contentDOM.getBoundingClientRect();
  return { left, right, top: caret.top, bottom: caret.bottom };
}

/** The editors' own keys, after the mention list's: Enter and Escape never go
 * further, and Tab and Shift+Tab leave the caret in the field. Answers whether
 * the key was taken. */
function onKey(event: KeyboardEvent, field: EditorView, big: boolean, mentions: MentionTracker): boolean {
  if (event.isComposing || field.state.readOnly) return false;
  const line = field.state.doc.lineAt(field.state.selection.main.head);
  const replaceLine = (taken: TextAt) =>
    field.dispatch({ changes: { from: line.from, to: line.to, insert: taken.text }, selection: { anchor: line.from + taken.caret } });
  if (mentions.keyDown(event, caretLine(field.state), replaceLine)) return true;
  if (keyName(event) === "Tab" && !event.ctrlKey && !event.metaKey && !event.altKey) {
    stopKey(event);
    return true;
  }
  if (event.key !== "Escape" && event.key !== "Enter") return false;
  stopKey(event);
  const mod = event.metaKey || event.ctrlKey;
  if (event.key === "Escape") cancel();
  else if (big && !mod) insertLineBreak(field);
  else if (!big && mod) expandToSheet();
  else submit();
  return true;
}

/** Enter in the sheet: a line break in place of the selection. */
function insertLineBreak(field: EditorView): void {
  // Whether the text holds a line break is all the rule asks: the text up to
  // its first one tells.
  const { doc } = field.state;
  const upToBreak = field.state.sliceDoc(0, Math.min(doc.line(1).to + 1, doc.length));
  field.dispatch(field.state.replaceSelection(sheetLineBreak(upToBreak)), { scrollIntoView: true });
}
