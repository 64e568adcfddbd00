import { useEditorSessions } from "../editorSessions";
import { clickSyncHelp } from "./loop";
import { shownLabel, useSyncLoop } from "./state";

/** The status bar's sync label; "this computer only" opens "How to sync". */
export function SyncLabel() {
  const sessions = useEditorSessions((s) => s.count);
  const label = useSyncLoop((s) => shownLabel(s, sessions));
  if (label === null) return null;
  if (label === "this computer only")
    return (
      <button type="button" data-sync-label data-action="forceSync" className="underline decoration-dotted" onClick={clickSyncHelp}>
        {label}
      </button>
    );
  return (
    <span data-sync-label className={label === "needs attention" ? "text-(--ve-warn)" : undefined}>
      {label}
    </span>
  );
}
