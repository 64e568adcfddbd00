import { useEffect, useMemo, useRef, type ReactNode } from "react";
import { folderDrawn } from "../boot";
import { useInSight } from "../inSight";
import { FirstRunScreen } from "../firstrun/FirstRunScreen";
import type { FolderView } from "../client";
import { currentFolder, dismissAttention, goToPage, useSession } from "../folders/session";
import { useInbox } from "../inbox/inbox";
import { InboxView } from "../inbox/InboxView";
import { isDue, localTimeText } from "../postpone/rules";
import { PostponedList } from "../postpone/PostponedList";
import { FilterView, PeekView, useMatchingPages, usePeekStatus } from "../reading/ReadingViews";
import { preloadMarkdown } from "../reading/TaskView";
import { readingInboxTask } from "../screen";
import { useStore } from "../store";
import { SyncLabel } from "../syncloop/SyncLabel";
import { traceAction } from "../trace";
import { onBoardWheel } from "./actions";
import { attentionCount, attentionText, pageTitle, placeCell, railInputs, type RailInputs } from "../grid";
import { Sheet } from "./Sheet";

export type BoardParts = {
  /** Replaces the sheet's page while a move is previewed. */
  preview?: { page: FolderView["pages"][number]; displaced: string | null } | null;
  flashed?: string | null;
  /** The rail's order while a page is carried: the page index at each place. */
  railOrder?: number[] | null;
  /** The rail's selected place while a page is carried. */
  railSelected?: number;
  /** A rail click on a page in move mode sends the carried tasks there. */
  onRailSend?: (index: number) => void;
  /** Floating panels and dialogs of other features. */
  floating?: ReactNode;
  /** A folder picker is up, so the empty board says nothing under it. */
  pickerUp?: boolean;
};

/** The board row and the status bar, by the session's state. */
export function Board({ preview = null, flashed = null, railOrder = null, railSelected, onRailSend, floating, pickerUp = false }: BoardParts) {
  const target = useSession((s) => s.target);
  const tabs = useSession((s) => s.tabs);
  const views = useSession((s) => s.views);
  useSession((s) => s.active);
  const pageIndex = useStore((s) => s.pageIndex);
  const mode = useStore((s) => s.mode);
  const inboxShown = useInbox((s) => s.shown);
  const row = useRef<HTMLDivElement>(null);
  const pending = useSession((s) => s.pending);
  const path = currentFolder();
  const cached = path === null ? undefined : views[path];
  // A task being written shows in its cell, and counts on the rail, before
  // the back end answers; the answer then changes nothing drawn.
  const view = useMemo(
    () => (cached && pending?.path === path ? placeCell(cached, pending.pageKey, pending.cell) : cached),
    [cached, pending, path],
  );

  // The window shows once the board has drawn its first folder.
  useEffect(() => {
    if (view) folderDrawn(preloadMarkdown);
  }, [view]);

  useEffect(() => {
    const element = row.current;
    if (!element) return;
    element.addEventListener("wheel", onBoardWheel, { passive: false });
    return () => element.removeEventListener("wheel", onBoardWheel);
  }, []);

  let body: ReactNode = null;
  if (target === undefined) body = <p className="m-auto text-(--ve-dim)">Looking for your tasks…</p>;
  else if (target === null) body = <FirstRunScreen />;
  // A task read from the Inbox shows in its list's place, beside the sections.
  else if (inboxShown) body = <InboxView reading={mode === "peek" ? <PeekView /> : null} />;
  else if (tabs.length === 0)
    body = pickerUp ? null : (
      <div className="m-auto flex flex-col items-center gap-2 text-(--ve-dim)">
        <p>No folders open.</p>
        <AttentionCount />
      </div>
    );
  else if (view) {
    const nowText = localTimeText(new Date());
    const inputs = railInputs(view, (date) => isDue(date, nowText));
    const index = Math.min(pageIndex, view.pages.length);
    body = (
      <>
        <div className="shrink-0 w-(--ve-chrome-width) pt-[calc(0.625rem-7.5px)]" data-action="">
          {!readingInboxTask(mode) && (
            <PageRail inputs={inputs} pages={view.pages.length} selected={railSelected ?? pageIndex} order={railOrder} send={onRailSend} />
          )}
        </div>
        {/* The sheet area clips and scrolls to keep the cursor's cell in sight
            where the window is too short for the sheet; it reaches 13 px past
            the sheet at each side for the crossings on the sheet's edges. */}
        <div className="relative -mr-[13px] ml-[calc(var(--ve-sheet-gap)-13px)] w-[calc(var(--ve-grid-width)+26px)] min-w-0 shrink overflow-hidden px-[13px]">
          {mode === "peek" ? <PeekView /> : mode === "filter" ? <FilterView /> : <SheetArea view={view} index={index} preview={preview} flashed={flashed} />}
        </div>
        <div className="flex-1" />
      </>
    );
  }

  return (
    <>
      {/* Nothing of the row is drawn under the status bar. It clips without
          scrolling: bringing a cell of column D into view slid the whole
          board sideways in a narrow window. */}
      <div ref={row} className="flex min-h-0 flex-1 overflow-clip pt-(--ve-sheet-gap) pr-8 pb-8">
        {body}
      </div>
      {view && <StatusBar />}
      {floating}
      <AttentionDialog />
    </>
  );
}

function SheetArea({ view, index, preview, flashed }: { view: FolderView; index: number; preview: BoardParts["preview"]; flashed: string | null }) {
  if (index === view.pages.length) return <PostponedList view={view} />;
  const page = view.pages[index];
  if (view.frozen.includes(page.id)) return <FrozenNotice view={view} index={index} />;
  return <PageSheet title={pageTitle(page, index)} page={preview?.page ?? page} displaced={preview?.displaced ?? null} flashed={flashed} />;
}

/** The page title over the sheet; the sheet area scrolls to keep the
 * cursor's cell in sight, clear of the notice and the corner panels, as the
 * cursor moves, as they come and go, and as the window or the zoom changes. */
function PageSheet({ title, page, displaced, flashed }: { title: string; page: FolderView["pages"][number]; displaced: string | null; flashed: string | null }) {
  const cursor = useStore((s) => s.cell);
  const section = useRef<HTMLElement>(null);
  const spare = useRef<HTMLDivElement>(null);
  // A cell's scroll margin takes in the crossings on its corners.
  useInSight(() => section.current?.querySelector(`[data-cell="${cursor}"]`), [cursor, page], spare);
  return (
    <section ref={section} aria-label={title}>
      <h2 className="flex h-(--ve-section-head) items-center text-(--ve-dim)" data-page-title>
        {title}
      </h2>
      <Sheet page={page} displaced={displaced} flashed={flashed} />
      <div ref={spare} />
    </section>
  );
}

function FrozenNotice({ view, index }: { view: FolderView; index: number }) {
  const key = view.pages[index].id;
  const reason = view.problems.find((problem) => problem.page === key)?.reason ?? "the page file could not be read";
  return (
    <div role="alert" className="flex h-full flex-col items-center justify-center gap-3 text-center">
      <h2 className="text-(length:--ve-title) text-(--ve-warn)">Page {index + 1} is frozen</h2>
      <p>{reason}</p>
      <p className="text-(--ve-dim)">
        Its issues are still in the file — Velmo cannot read them, so it shows the page empty and{" "}
        <b className="text-(--ve-fg)">nothing you do here is saved</b> until the file parses again.
      </p>
      <p className="text-sm">
        The file is <code>.velmo/{key}.toml</code>.
      </p>
    </div>
  );
}

/** The page rail: one slot per page, then Postponed, and the moving selection. */
function PageRail({ inputs, pages, selected, order, send }: { inputs: RailInputs; pages: number; selected: number; order: number[] | null; send?: (index: number) => void }) {
  const mode = useStore((s) => s.mode);
  const matching = useMatchingPages();
  const places = order ?? Array.from({ length: pages }, (_, i) => i);
  const slots = [...places, pages];
  const click = (index: number) => {
    if (mode !== "normal" && mode !== "move" && mode !== "postponed") return;
    if (index === pages) {
      traceAction("gotoPostponed", "click");
      if (mode === "move") return;
      useStore.getState().setMode("normal");
    } else traceAction("gotoPage", "click", { text: String(index + 1) });
    if (mode === "move") send?.(index);
    else goToPage(index);
  };
  return (
    <div className="relative mx-auto -mt-[8.5px] w-[28px]" role="navigation" aria-label="Pages">
      <div
        className="pointer-events-none absolute left-0 h-[28px] w-[28px] ve-selected-fill transition-transform duration-200 ease-out"
        style={{ top: 2, transform: `translateY(${selected * 36 + (selected === pages ? 16 : 0)}px)`, ["--ve-stripe" as string]: "20%" }}
      />
      {slots.map((index, place) => {
        const isPostponed = index === pages;
        const current = place === selected;
        const count = inputs.counts[index] ?? 0;
        const empty = inputs.empty.has(index);
        return (
          <button
            key={isPostponed ? "postponed" : index}
            type="button"
            aria-label={isPostponed ? "Postponed" : `Page ${place + 1}`}
            aria-current={current}
            data-page={place}
            data-empty={empty || undefined}
            data-frozen={inputs.frozen.has(index) || undefined}
            data-matching={matching.has(index) || undefined}
            data-key={!isPostponed && place < 9 ? String(place + 1) : undefined}
            data-action={isPostponed ? "gotoPostponed" : place >= 9 ? "pageNext pagePrev" : undefined}
            onClick={() => click(isPostponed ? pages : place)}
            className={`relative block h-[32px] w-[28px] text-[13px] tabular-nums transition-colors duration-200 ${isPostponed ? "mt-[16px]" : "mb-[4px]"} ${
              current ? "text-(--ve-fg)" : empty ? "text-(--ve-dim)" : "text-(--ve-resting)"
            }`}
          >
            {isPostponed ? "p" : count}
            {matching.has(index) && (
              <span
                className="pointer-events-none absolute top-[2px] left-0 h-[28px] w-[28px]"
                style={{ outline: "1.5px solid var(--ve-accent)", outlineOffset: 2 }}
              />
            )}
            {inputs.frozen.has(index) && (
              <>
                {["top-[2px] left-0", "top-[2px] right-0", "top-[25px] left-0", "top-[25px] right-0"].map((corner) => (
                  <span key={corner} className={`absolute ${corner} h-[5px] w-[5px] text-[0]`} data-frozen-mark>
                    <span className="absolute top-[2px] left-0 h-px w-[5px] bg-(--ve-warn)" />
                    <span className="absolute top-0 left-[2px] h-[5px] w-px bg-(--ve-warn)" />
                  </span>
                ))}
              </>
            )}
          </button>
        );
      })}
    </div>
  );
}

function AttentionCount() {
  const attention = useSession((s) => s.attention);
  const count = attentionCount(attention);
  if (count === 0) return null;
  return (
    <button
      type="button"
      data-action="showAttention"
      className="text-(--ve-warn) underline decoration-dotted"
      onClick={() => {
        traceAction("showAttention", "click");
        useSession.setState({ attentionOpen: true });
      }}
    >
      {attentionText(count)}
    </button>
  );
}

function StatusBar() {
  const marks = useStore((s) => s.marks);
  const reading = usePeekStatus();
  return (
    <footer
      className="ml-[calc(var(--ve-chrome-width)+var(--ve-sheet-gap))] grid w-(--ve-grid-width) max-w-[calc(100%-var(--ve-chrome-width)-var(--ve-sheet-gap)-2rem)] shrink-0 grid-cols-3 pb-2 text-xs text-(--ve-dim)"
      aria-label="Status"
    >
      <span data-status="place">{reading ? reading.place : marks.size > 0 && <span className="text-(--ve-accent)">{marks.size} marked</span>}</span>
      <span data-status="counter" className="text-center">
        {reading?.counter}
      </span>
      <span className="flex justify-end gap-3">
        <SyncLabel />
        <AttentionCount />
      </span>
    </footer>
  );
}

function AttentionDialog() {
  const open = useSession((s) => s.attentionOpen);
  const entries = useSession((s) => s.attention);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (open) box.current?.focus();
  }, [open, entries.length]);
  if (!open) return null;
  return (
    <div
      ref={box}
      role="dialog"
      aria-label="Needs attention"
      data-holds-focus
      tabIndex={-1}
      className="fixed top-1/3 left-1/2 z-40 w-[28rem] max-w-[90%] -translate-x-1/2 bg-(--ve-bg-soft) p-4 text-sm shadow-lg outline-none"
      onKeyDown={(event) => {
        if (event.key === "Escape") useSession.setState({ attentionOpen: false });
        if (event.key !== "Tab" && !event.ctrlKey && !event.metaKey) event.stopPropagation();
        if (event.key === "Escape") event.stopPropagation();
      }}
    >
      <h2 className="mb-2 text-(--ve-accent)">Needs attention</h2>
      {entries.length === 0 ? (
        <p>Nothing needs attention.</p>
      ) : (
        <ul className="max-h-[15rem] overflow-auto">
          {entries.map((entry) => (
            <li key={entry.key} className="flex items-center justify-between gap-2 py-1">
              <span>{entry.text}</span>
              <button
                type="button"
                data-key="Tab Enter"
                onClick={() => {
                  traceAction("dismissAttention", "click");
                  dismissAttention(entry.key);
                }}
              >
                Dismiss
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
