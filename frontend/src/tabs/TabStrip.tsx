import { useRef } from "react";
import { Crossing } from "../SheetFrame";
import { useInSight } from "../inSight";
import { InboxTab } from "../inbox/InboxTab";
import { useInbox } from "../inbox/inbox";
import { readingInboxTask } from "../screen";
import { useStore } from "../store";
import { traceAction } from "../trace";
import { closeTabAt } from "./actions";
import { selectTab, useSession } from "../folders/session";

/** The strip of folder tabs under the drag bar, with the logo cell; `order`
 * is the previewed order while a tab is carried, `carried` its folder. */
export function TabStrip({ order = null, carried = null }: { order?: string[] | null; carried?: string | null }) {
  const tabs = useSession((s) => s.tabs);
  const active = useSession((s) => s.active);
  const inboxShown = useInbox((s) => s.shown);
  const mode = useStore((s) => s.mode);
  const inboxSelected = inboxShown || readingInboxTask(mode);
  const dueByFolder = useInbox((s) => s.dueByFolder);
  const shown = order ?? tabs;
  const list = useRef<HTMLDivElement>(null);
  // More tabs than fit: the strip scrolls to the current one, again when its
  // width changes (a count drawn into it).
  const current = order ? carried : inboxSelected ? null : tabs[active];
  useInSight(() => list.current?.querySelector('[aria-selected="true"]'), [current, shown]);
  return (
    <div className="relative flex h-[2.25rem] shrink-0 items-stretch bg-(--ve-bg) pr-8 text-xs" data-drag-region data-tab-strip>
      {/* Drawn first, so that the active tab's underline lies over the rule. */}
      <div className="pointer-events-none absolute right-[6px] bottom-0 left-[6px] h-[2px] bg-(--ve-grid-line)" />
      <RowStart />
      <div className="-mt-(--ve-drag-bar) flex w-(--ve-chrome-width) shrink-0 items-center justify-center" data-drag-region>
        <span className="text-2xl font-extrabold tracking-widest text-(--ve-brand)">Ve</span>
      </div>
      <div ref={list} role="tablist" className="ml-(--ve-sheet-gap) flex w-[calc(var(--ve-grid-width)+var(--ve-sheet-gap))] overflow-hidden">
        {shown.map((folder) => {
          const index = tabs.indexOf(folder);
          const due = dueByFolder[folder] ?? 0;
          const selected = !inboxSelected && (order ? folder === carried : index === active);
          return (
            // A tab wider than the strip shortens to it, its ellipsis whole.
            <div key={folder} className="group relative flex max-w-full items-stretch">
              <button
                type="button"
                role="tab"
                aria-selected={selected}
                data-action="prevTab nextTab"
                className={`flex max-w-[14rem] min-w-0 items-center px-[1.5rem] ${due > 0 ? "text-(--ve-outline)" : selected ? "text-(--ve-fg)" : "text-(--ve-resting)"} ${
                  folder === carried ? "ve-selected-fill" : ""
                }`}
                onClick={() => {
                  traceAction("selectTab", "click");
                  selectTab(index);
                }}
              >
                {/* A long name shortens, never the count beside it. */}
                <span className="flex min-w-0 items-baseline">
                  <span className="truncate" data-tab-name>{folder}</span>
                  {due > 0 && <sup className="ml-0.5 shrink-0">{due}</sup>}
                </span>
              </button>
              {selected && <span className="pointer-events-none absolute right-[6px] bottom-0 left-[6px] h-[2px] bg-(--ve-fg)" />}
              <button
                type="button"
                aria-label={`Close ${folder}`}
                data-action="closeTab"
                className="absolute top-1/2 right-1 hidden -translate-y-1/2 text-(--ve-dim) group-hover:block"
                onClick={() => {
                  traceAction("closeTab", "click", { text: folder });
                  closeTabAt(tabs.indexOf(folder));
                }}
              >
                ✕
              </button>
            </div>
          );
        })}
      </div>
      <InboxTab selected={inboxSelected} />
    </div>
  );
}

/** Where the tab row begins, on the line of the board's margin rule: a
 * vertical line from near the window's top, a crossing over the strip's
 * bottom and a connector along the bottom to the end of the sheet gap. */
function RowStart() {
  return (
    <div className="pointer-events-none absolute inset-0" data-tab-row-start>
      <div className="absolute bottom-0 left-[calc(var(--ve-chrome-width)-1px)] -top-[calc(var(--ve-drag-bar)-6px)] w-[2px] bg-(--ve-grid-line)" data-line />
      <div className="absolute bottom-0 left-[calc(var(--ve-chrome-width)+12.5px)] h-[2px] w-[calc(var(--ve-sheet-gap)-18.5px)] bg-(--ve-grid-line)" />
      <Crossing colour="var(--ve-grid-line)" left="var(--ve-chrome-width)" top="calc(100% - 1px)" />
    </div>
  );
}
