import { useLayoutEffect, useMemo, useRef, type CSSProperties } from "react";
import { useSession } from "../folders/session";
import { FolderPicker } from "../moves/FolderPicker";
import { useStore } from "../store";
import {
  closeDialog,
  closePicker,
  currentWords,
  dialogMentionWords,
  pickAnotherFolder,
  pickFolder,
  setDialogTitle,
  sheetLeft,
  submitDialog,
  useEditors,
  type NewTaskDialog as Dialog,
} from "./actions";
import { fieldText, MentionList, stopKey, useMentions } from "./mentions";
import { CENTRED, SheetFrame, type Corner } from "../SheetFrame";
import { cornerStartTransforms, insetsOf, SHEET_END, sheetStartTransforms, type SheetPart } from "./rules";
import { TextEditor } from "./TextEditor";

/** The current folder's ranked words, computed again when its view changes. */
function useCurrentWords(): string[] {
  const views = useSession((s) => s.views);
  const active = useSession((s) => s.active);
  return useMemo(currentWords, [views, active]);
}

/** Whether the cell editor covers the cursor cell. */
export function useCellEditorOpen(): boolean {
  const mode = useStore((s) => s.mode);
  const editing = useEditors((s) => s.editing);
  const sheetOpen = useEditors((s) => s.sheetOpen);
  const rewriting = useEditors((s) => s.rewriting !== null);
  return mode === "create" && editing && !sheetOpen && !rewriting;
}

/** The cell editor over the cursor cell, while a new task is written in it.
 * `box` places it on the cell's inner rectangle. */
export function CellEditor({ box }: { box: CSSProperties }) {
  if (!useCellEditorOpen()) return null;
  return <CellEditorPanel box={box} />;
}

// The words for mentions are gathered from every task of the folder: only
// while the editor is open, not at each cursor move or tab switch.
function CellEditorPanel({ box }: { box: CSSProperties }) {
  const fresh = useEditors((s) => s.fresh);
  const words = useCurrentWords();
  const panel = useRef<HTMLDivElement>(null);
  // The focus leaves before the panel goes: the web view takes about twice
  // as long over the frame that removes a focused text area as over a blur
  // followed by the removal.
  useLayoutEffect(() => {
    const element = panel.current!;
    return () => {
      if (element.contains(document.activeElement)) (document.activeElement as HTMLElement).blur();
    };
  }, []);
  return (
    <div
      ref={panel}
      data-testid="editor-panel"
      className="absolute flex flex-col bg-(--ve-bg) px-[0.75rem] pt-[12px] pb-[48px] text-(length:--ve-cell-font-size)"
      style={box}
    >
      <TextEditor key={fresh} big={false} words={words} />
    </div>
  );
}

/** The sheet editor and the New task dialog, over the board; the sheet
 * covers only the list while the Inbox shows. */
export function EditorLayers({ overInbox }: { overInbox: boolean }) {
  return (
    <>
      <SheetLayer overInbox={overInbox} />
      <NewTaskLayer />
    </>
  );
}

function SheetLayer({ overInbox }: { overInbox: boolean }) {
  const open = useEditors((s) => s.sheetOpen);
  const leaving = useEditors((s) => s.leaving);
  const opening = useEditors((s) => s.opening);
  if (!open && !leaving) return null;
  return <SheetEditor key={opening} overInbox={overInbox} />;
}

const PARTS: SheetPart[] = ["paper", "top", "bottom", "left", "right"];
const CORNERS: Corner[] = ["topLeft", "topRight", "bottomLeft", "bottomRight"];

function canAnimate(element: Element): boolean {
  return typeof element.animate === "function" && !window.matchMedia?.("(prefers-reduced-motion: reduce)").matches;
}

// The opening starts two frames (32 ms) after its animations are made, which
// hold their start state meanwhile (a paused animation would wait for a frame
// to start, and a web view with nothing else to paint may hold frames back)
// and keep their end state, which is the sheet's own.
const OPENING_DELAY = 32;

// An edit begun in the Inbox covers the list beside the sections, which stay
// in view: the list area's place and width as the Inbox lays it out.
const INBOX_LIST_AREA =
  "left-[calc(var(--ve-chrome-width)+var(--ve-inbox-pane)+var(--ve-sheet-gap))] w-(--ve-grid-width) max-w-[calc(100%-var(--ve-chrome-width)-var(--ve-inbox-pane)-var(--ve-sheet-gap)-2rem)]";

function SheetEditor({ overInbox }: { overInbox: boolean }) {
  const where = useEditors((s) => s.where);
  const caretStart = useEditors((s) => s.caretStart);
  const growFrom = useEditors((s) => s.growFrom);
  const leaving = useEditors((s) => s.leaving);
  const words = useCurrentWords();
  const backdrop = useRef<HTMLDivElement>(null);
  const frame = useRef<HTMLDivElement>(null);
  const sheet = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const parts = useRef<Partial<Record<SheetPart, HTMLDivElement | null>>>({});
  const corners = useRef<Partial<Record<Corner, HTMLDivElement | null>>>({});

  // Every moving part with its transform at rest and its transform when the
  // sheet covers `element`.
  const movesFor = (element: Element) => {
    const box = sheet.current!.getBoundingClientRect();
    const insets = insetsOf(box, element.getBoundingClientRect());
    const start = sheetStartTransforms(box.width, box.height, insets);
    const cornerStart = cornerStartTransforms(insets);
    return [
      ...PARTS.map((part) => ({ element: parts.current[part]!, rest: SHEET_END, start: start[part] })),
      ...CORNERS.map((corner) => ({ element: corners.current[corner]!, rest: CENTRED, start: cornerStart[corner] })),
    ];
  };

  // Opening: the board fades out under the sheet, and every part grows out
  // of the element it came from.
  useLayoutEffect(() => {
    if (!canAnimate(sheet.current!)) return;
    backdrop.current!.animate([{ opacity: 0 }, { opacity: 1 }], { duration: 200 });
    if (!growFrom) return;
    for (const { element, rest, start } of movesFor(growFrom))
      element.animate([{ transform: start }, { transform: rest }], {
        duration: 200,
        delay: OPENING_DELAY,
        easing: "cubic-bezier(0.2, 0.8, 0.2, 1)",
        fill: "both",
      });
    content.current!.animate([{ opacity: 0 }, { opacity: 1 }], { duration: 100, delay: OPENING_DELAY + 140, fill: "both" });
    // Only the opening grows.
  }, []);

  // Closing: the content fades, the parts shrink into the target (or the
  // whole frame fades), and then the sheet is gone.
  useLayoutEffect(() => {
    if (!leaving) return;
    if (sheet.current!.contains(document.activeElement)) (document.activeElement as HTMLElement).blur();
    if (!canAnimate(sheet.current!)) return sheetLeft();
    content.current!.animate([{ opacity: 1 }, { opacity: 0 }], { duration: 140 / 3, fill: "forwards" });
    const moves = leaving.target?.isConnected ? movesFor(leaving.target) : null;
    let last: Animation;
    if (moves) {
      const shrink = moves.map(({ element, rest, start }) =>
        element.animate([{ transform: rest }, { transform: start }], {
          duration: 140,
          easing: "cubic-bezier(0.4, 0, 1, 1)",
          fill: "forwards",
        }),
      );
      // The paper's animation ends the closing.
      last = shrink[0];
    } else last = frame.current!.animate([{ opacity: 1 }, { opacity: 0 }], { duration: 140, fill: "forwards" });
    last.finished.then(sheetLeft, sheetLeft);
  }, [leaving]);

  const edge = (part: SheetPart, className: string) => (
    <div ref={(element) => void (parts.current[part] = element)} className={`absolute bg-(--ve-cursor) ${className}`} style={{ transformOrigin: "0 0" }} />
  );

  return (
    <div className={`absolute top-[calc(var(--ve-drag-bar)+2.25rem)] bottom-0 z-30 flex justify-center pt-(--ve-sheet-gap) ${overInbox ? INBOX_LIST_AREA : "inset-x-0"}`}>
      <div ref={backdrop} className="absolute inset-0 bg-(--ve-bg)" />
      <SheetFrame
        ref={frame}
        label="Editing"
        className={`h-[calc(100%-16px)] ${overInbox ? "w-full" : "w-(--ve-grid-width) max-w-[calc(100%-2rem)]"}`}
        corner={(name, element) => void (corners.current[name] = element)}
      >
        <div ref={sheet} data-testid="sheet-editor" aria-hidden={leaving ? true : undefined} className="absolute inset-0">
          <div ref={(element) => void (parts.current.paper = element)} className="absolute inset-0 bg-(--ve-bg)" style={{ transformOrigin: "0 0" }} />
          {edge("top", "inset-x-0 top-0 h-[2px]")}
          {edge("bottom", "inset-x-0 bottom-0 h-[2px]")}
          {edge("left", "inset-y-0 left-0 w-[2px]")}
          {edge("right", "inset-y-0 right-0 w-[2px]")}
          <div ref={content} className="absolute inset-0 flex flex-col px-[1.5rem] pt-[1.25rem] pb-[0.75rem] text-(length:--ve-cell-font-size)">
            <TextEditor big words={words} caretStart={caretStart} frozen={leaving !== null} />
            <div data-testid="sheet-editor-foot" className="mt-2 shrink-0 text-xs text-(--ve-dim)">
              {where}
            </div>
          </div>
        </div>
      </SheetFrame>
    </div>
  );
}

function NewTaskLayer() {
  const dialog = useEditors((s) => s.dialog);
  if (!dialog) return null;
  if (dialog.picking)
    return (
      <FolderPicker
        key="new task folders"
        picker={{ title: "New task in folder", folders: dialog.picking, empty: "This repo has no folders yet.", kind: "other", pick: pickFolder }}
        close={closePicker}
      />
    );
  return <NewTaskDialog dialog={dialog} />;
}

function NewTaskDialog({ dialog }: { dialog: Dialog }) {
  const views = useSession((s) => s.views);
  const loaded = useEditors((s) => s.dialogWords);
  const words = useMemo(() => dialogMentionWords(dialog.folder, loaded), [dialog.folder, loaded, views]);
  const mentions = useMentions(words);
  const input = useRef<HTMLInputElement>(null);
  const caretNext = useRef<number | null>(null);
  useLayoutEffect(() => {
    if (caretNext.current === null) return;
    input.current!.setSelectionRange(caretNext.current, caretNext.current);
    caretNext.current = null;
  });
  const follow = (element: HTMLInputElement) => mentions.track(fieldText(element));
  return (
    <div
      role="dialog"
      aria-label="New task"
      data-holds-focus
      className="fixed top-1/3 left-1/2 z-40 w-[20rem] -translate-x-1/2 bg-(--ve-bg-soft) p-3 text-sm shadow-lg"
    >
      <div className="mb-2 flex items-baseline gap-2">
        <h2 className="min-w-0 flex-1 truncate text-(--ve-accent)">New task in {dialog.folder}</h2>
        <span className="shrink-0 text-xs text-(--ve-dim)">
          <kbd className="border border-[color-mix(in_srgb,var(--ve-fg)_40%,transparent)] px-1">tab</kbd> another folder
        </span>
      </div>
      <div className="relative">
        <input
          ref={input}
          autoFocus
          aria-label="Task title"
          placeholder="Title"
          value={dialog.title}
          className="w-full bg-(--ve-bg) px-2 py-1 outline-none"
          onFocus={(event) => {
            const end = event.currentTarget.value.length;
            event.currentTarget.setSelectionRange(end, end);
          }}
          onChange={(event) => {
            setDialogTitle(event.target.value);
            follow(event.target);
          }}
          onKeyUp={(event) => follow(event.currentTarget)}
          onClick={(event) => follow(event.currentTarget)}
          onKeyDown={(event) => {
            if (event.nativeEvent.isComposing) return;
            const taken = mentions.keyDown(event, fieldText(event.currentTarget), (taken) => {
              caretNext.current = taken.caret;
              setDialogTitle(taken.text);
              mentions.track(taken);
            });
            if (taken || !["Enter", "Escape", "Tab"].includes(event.key)) return;
            stopKey(event);
            if (event.key === "Tab") {
              if (!event.shiftKey) void pickAnotherFolder();
            } else if (event.key === "Escape") closeDialog();
            else if (dialog.title.trim() !== "") void submitDialog(dialog.title.trim());
          }}
        />
        <MentionList tracker={mentions} field={input} />
      </div>
    </div>
  );
}
