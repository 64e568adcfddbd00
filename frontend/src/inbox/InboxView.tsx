import { useCallback, type ReactNode } from "react";
import { useStore } from "../store";
import { traceAction } from "../trace";
import { onListWheel } from "./actions";
import { sectionsOf, selectSection, selectSlot, useInbox } from "./inbox";
import { ListView } from "../lists/ListView";
import { rowSlots, selectedSlot } from "../lists/slots";

/** The Inbox in place of the page rail and sheet: the section rail and the
 * current section's list, or in its place the task being read from it. */
export function InboxView({ reading }: { reading: ReactNode }) {
  const state = useInbox();
  const marks = useStore((s) => s.marks);
  const wheel = useCallback(onListWheel, []);
  const { data } = state;
  if (!data) return null;
  const sections = sectionsOf(state);
  const current = sections[data.section] ?? sections[0];
  const present = rowSlots(current.slots);
  const selected = Math.max(present.indexOf(selectedSlot(current.slots, data.slot)), 0);
  return (
    <div className="flex min-h-0 min-w-0 flex-1">
      <nav aria-label="Inbox sections" className="ml-(--ve-chrome-width) w-(--ve-inbox-pane) shrink-0 text-[13px]">
        {sections.map((section, i) => {
          const isCurrent = i === data.section;
          const colour = isCurrent ? "text-(--ve-fg) ve-selected-fill" : section.rows.length === 0 ? "text-(--ve-dim)" : "text-(--ve-resting)";
          return (
            <button
              key={section.folder ?? ""}
              type="button"
              aria-current={isCurrent}
              data-key={i < 9 ? String(i + 1) : undefined}
              data-action={i < 9 ? undefined : "pageNext pagePrev"}
              className={`flex h-(--ve-list-row) w-full items-center gap-2 px-2 text-left ${colour}`}
              onClick={() => {
                traceAction("gotoSection", "click", { text: String(i + 1) });
                selectSection(i);
              }}
            >
              <span className="w-3 shrink-0 tabular-nums">{i < 9 ? i + 1 : ""}</span>
              <span title={section.label} className="min-w-0 flex-1 truncate">
                {section.label}
              </span>
              <span className="shrink-0 tabular-nums">{section.rows.length}</span>
            </button>
          );
        })}
      </nav>
      <div className="ml-(--ve-sheet-gap) flex max-w-(--ve-grid-width) min-w-0 flex-1">
        {reading ?? (
          <ListView
            rows={present.map((slot) => current.slots[slot]!)}
            selected={selected}
            label={current.name}
            empty={current.folder === null ? "Nothing to triage." : "Nothing waiting on you."}
            marks={marks}
            onSelect={(rank) => selectSlot(present[rank])}
            onScrollSelect={(rank) => selectSlot(present[rank])}
            onWheel={wheel}
          />
        )}
      </div>
    </div>
  );
}
