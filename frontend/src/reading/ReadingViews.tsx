import { memo, useEffect, useLayoutEffect, useMemo, useRef } from "react";
import { fieldText, MentionList, useMentions } from "../editors/mentions";
import { folderTexts, rankMentions } from "../editors/rules";
import { currentFolder, currentView, useSession } from "../folders/session";
import { folderName } from "../folders/rules";
import { useStore } from "../store";
import { traceAction } from "../trace";
import {
  addImages,
  clampSelection,
  currentResults,
  openLinkAction,
  peekedItem,
  present,
  readText,
  setQuery,
  setScrollBox,
  taskFolder,
  useReading,
} from "./actions";
import { rowsInSight, useSight } from "../lists/sight";
import { countText, counterText, placeOf, placeText } from "./rules";
import { sources } from "./sources";
import { TaskView } from "./TaskView";

/** The task being read, in the sheet's place. */
export function PeekView() {
  const { run, at, text } = useReading();
  const views = useSession((s) => s.views);
  const item = run?.items[at];
  const view = currentView();

  // After other changes to the folder the task is read afresh.
  const firstViews = useRef(views);
  useEffect(() => {
    if (views !== firstViews.current) void readText();
  }, [views]);

  if (!item) return null;
  const cell = item.spot ? view?.pages[item.spot.index]?.cells.find((c) => c.cell === item.spot!.cell) : undefined;
  const fresh = cell?.id === item.id ? cell : undefined;
  const waiting = item.id === null ? undefined : view?.waiting.find((w) => w.id === item.id);
  const title = fresh ? fresh.title : (waiting?.title ?? item.title);
  const star = fresh?.star ?? waiting?.star ?? (item.id !== null && sources.inbox.captureStar(item.id));
  return (
    <TaskView
      key={`${at}:${item.id}`}
      title={title}
      star={star}
      body={item.id === null ? null : (text ?? "")}
      bodyTitle={title}
      folder={taskFolder()}
      addImages={(files) => void addImages(files)}
      openLink={(url) => void openLinkAction(url)}
      scrollBox={setScrollBox}
    />
  );
}

// Rows drawn each side of the selection before the room was measured.
const ROWS_BEFORE_MEASURED = 40;

/** The filter bar and its results, in the sheet's place. */
export function FilterView() {
  const { query, typing, selected, scope, repo } = useReading();
  const views = useSession((s) => s.views);
  const field = useRef<HTMLInputElement>(null);
  const room = useRef<HTMLDivElement>(null);
  const results = useMemo(currentResults, [query, scope, repo, views]);
  // The list draws the rows in sight, those a room's height either side of
  // the selection, so a short query over a large repository draws a
  // screenful of rows, not thousands; the rows above stand in as padding.
  const sight = useSight("results", room);
  const reach = rowsInSight(sight, ROWS_BEFORE_MEASURED);
  const first = sight.row > 0 ? Math.max(selected - reach, 0) : 0;
  const count = countText(results, query);
  // @completion offers the words of the current folder.
  const words = useMemo(() => {
    const view = currentView();
    return view ? rankMentions(folderTexts(view)) : [];
  }, [views]);
  const mentions = useMentions(words);
  const caretNext = useRef<number | null>(null);
  useLayoutEffect(() => {
    if (caretNext.current === null || !field.current) return;
    field.current.setSelectionRange(caretNext.current, caretNext.current);
    caretNext.current = null;
  });
  const follow = (input: HTMLInputElement) => mentions.track(fieldText(input));

  // The selection stays within the results as they change.
  useEffect(() => clampSelection(results.length), [results]);

  useEffect(() => {
    const input = field.current;
    if (!input) return;
    if (typing) {
      input.focus();
      input.setSelectionRange(input.value.length, input.value.length);
    } else input.blur();
  }, [typing]);

  useEffect(() => {
    if (!typing) room.current?.querySelector('[aria-selected="true"]')?.scrollIntoView({ block: "nearest" });
  }, [typing, selected]);

  return (
    <section aria-label="Filter" data-holds-focus className="flex h-full flex-col">
      <div className="flex items-baseline gap-3 border-b border-(--ve-grid-line) pb-1">
        <div className="relative min-w-0 flex-1">
          <input
            ref={field}
            value={query}
            readOnly={!typing}
            placeholder="Filter"
            aria-label="Filter tasks"
            data-key="Shift+Tab"
            data-action="backToQuery"
            className="w-full bg-transparent outline-none"
            onChange={(event) => {
              setQuery(event.target.value);
              follow(event.target);
            }}
            onKeyUp={(event) => typing && follow(event.currentTarget)}
            onClick={(event) => typing && follow(event.currentTarget)}
            onKeyDown={(event) => {
              const taken = mentions.keyDown(event, fieldText(event.currentTarget), (taken) => {
                caretNext.current = taken.caret;
                setQuery(taken.text);
                mentions.track(taken);
              });
              if (taken || event.key !== "Tab" || event.shiftKey || event.ctrlKey || event.metaKey || event.altKey) return;
              event.preventDefault();
              if (results.length === 0) return;
              useReading.setState({ typing: false });
              traceAction("search", "field", { text: query });
            }}
          />
          {typing && <MentionList tracker={mentions} field={field} />}
        </div>
        {count && <span className="text-sm text-(--ve-dim)">{count}</span>}
      </div>
      <p className="mt-2 text-xs text-(--ve-dim)">Found</p>
      {/* The room stays while the results come and go: the web view paints on
          the CPU, and a clipping box taken out or put in repaints far more
          than the rows' own place. */}
      <div ref={room} className="min-h-0 flex-1 overflow-hidden">
        {results.length === 0 ? (
          query.trim() !== "" && <p className="text-(--ve-dim)">Nothing matches.</p>
        ) : (
          <ul role="listbox" aria-label="Results" style={{ paddingTop: first * sight.row }}>
            {results.slice(first, selected + reach).map((result, i) => (
              <ResultRow
                key={`${result.path ?? result.folder ?? ""}/${result.id}`}
                title={result.title}
                star={result.star}
                place={placeOf(result)}
                current={!typing && first + i === selected}
              />
            ))}
          </ul>
        )}
      </div>
    </section>
  );
}

// A result's row, drawn again only when what it shows changes: a keystroke
// that keeps a result keeps its row as it is.
const ResultRow = memo(function ResultRow({ title, star, place, current }: { title: string; star: boolean; place: string; current: boolean }) {
  return (
    <li role="option" aria-selected={current} className={`flex items-baseline gap-3 px-2 py-1 ${current ? "ve-selected-fill" : ""}`}>
      <span className="min-w-0 flex-1 truncate" style={{ color: star ? "var(--ve-star, var(--ve-fg))" : undefined }}>
        {title}
      </span>
      <span className="w-40 shrink-0 truncate text-right text-xs text-(--ve-dim)">{place}</span>
    </li>
  );
});

/** The pages holding results, for the page rail, while the query is not blank. */
export function useMatchingPages(): Set<number> {
  // Only the folder scope's results lie on pages: in another scope the rail
  // does not follow the query, so a keystroke there leaves the rail alone.
  const query = useReading((s) => (s.repo === null || s.scope === "folder" ? s.query.trim() : ""));
  const views = useSession((s) => s.views);
  return useMemo(() => new Set(query === "" ? [] : currentResults().flatMap((r) => (r.spot ? [r.spot.index] : []))), [query, views]);
}

/** The status bar's place and counter while a task is read, else null. */
export function usePeekStatus(): { place: string; counter: string } | null {
  const mode = useStore((s) => s.mode);
  const run = useReading((s) => s.run);
  const at = useReading((s) => s.at);
  useSession((s) => s.views);
  const path = currentFolder();
  const item = peekedItem();
  if (mode !== "peek" || !run || !item || path === null) return null;
  return { place: placeText(folderName(path), item), counter: counterText(run, at, present) };
}
