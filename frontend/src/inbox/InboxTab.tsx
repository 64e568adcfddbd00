import { useStore } from "../store";
import { traceAction } from "../trace";
import { openInbox, useInbox } from "./inbox";

/** The Inbox tab at the right of the tab strip, with the Inbox count. */
export function InboxTab({ selected }: { selected: boolean }) {
  const count = useInbox((s) => s.count);
  const firstRun = useStore((s) => s.mode === "firstRun");
  if (firstRun) return null;
  return (
    <div className="relative ml-auto flex items-stretch">
      <button
        type="button"
        role="tab"
        aria-selected={selected}
        aria-label={count > 0 ? `Inbox, ${count}` : "Inbox, empty"}
        data-action="gotoInbox"
        className={`px-[1.5rem] ${count > 0 ? "text-(--ve-outline)" : selected ? "text-(--ve-fg)" : "text-(--ve-resting)"}`}
        onClick={() => {
          traceAction("selectTab", "click", { text: "Inbox" });
          void openInbox(null);
        }}
      >
        Inbox
        {count > 0 && <sup className="ml-0.5">{count}</sup>}
      </button>
      {selected && <span className="pointer-events-none absolute right-[6px] bottom-0 left-[6px] h-[2px] bg-(--ve-fg)" />}
    </div>
  );
}
