import { useState } from "react";
import { noticeRef } from "./inSight";
import { KEY_TABLE } from "./keys/table";
import type { Notice } from "./notices";
import { useStore } from "./store";
import { traceAction } from "./trace";

/** The notice toast: the shown notice at the bottom centre, held while the
 * pointer is over it. `onUndo` runs the undo of the last action. Whatever
 * the text, the box keeps it inside and stays in the window: a run too long
 * for a line (a title of thousands of letters) ends with an ellipsis, and a
 * text of more lines than the box holds scrolls in it. */
export function NoticeToast({ onUndo }: { onUndo: () => void }) {
  const notice = useStore((s) => s.notice);
  const holdNotice = useStore((s) => s.holdNotice);
  const releaseNotice = useStore((s) => s.releaseNotice);
  if (!notice) return null;
  return (
    <div
      ref={noticeRef}
      role="status"
      data-notice
      data-error={notice.error || undefined}
      onPointerEnter={holdNotice}
      onPointerLeave={releaseNotice}
      className={`fixed bottom-4 left-1/2 z-[1000] max-h-[min(8lh,50vh)] max-w-[min(40rem,90vw)] -translate-x-1/2 overflow-x-hidden overflow-y-auto text-ellipsis whitespace-pre-line bg-(--ve-bg-soft) px-3 py-2 text-sm shadow-lg ${notice.error ? "text-(--ve-warn)" : "text-(--ve-fg)"}`}
    >
      <NoticeBody key={`${notice.text}\u0000${notice.details ?? ""}\u0000${notice.detailsOpen ?? ""}`} notice={notice} onUndo={onUndo} />
    </div>
  );
}

// Built afresh whenever the text, the details or `detailsOpen` change, so the
// details start open exactly when asked for.
function NoticeBody({ notice, onUndo }: { notice: Notice; onUndo: () => void }) {
  const [open, setOpen] = useState(notice.detailsOpen === true);
  const via = notice.detailsVia;
  const viaId = via === undefined ? "" : (KEY_TABLE.find((entry) => entry.alias === via)?.id ?? "");
  return (
    <>
      <span>{notice.text}</span>
      {notice.details && !open && (
        <>
          <button type="button" data-action={viaId} className="ml-3 text-(--ve-dim) underline" onClick={() => setOpen(true)}>
            Details
          </button>
          {via !== undefined && <span className="text-(--ve-dim)">{` — or ${via} in the palette`}</span>}
        </>
      )}
      {notice.details && open && <div className="mt-1 text-xs text-(--ve-dim) [overflow-wrap:anywhere]" data-notice-details>{notice.details}</div>}
      {notice.undoable && (
        <button
          type="button"
          data-action="undo"
          className="ml-3 text-(--ve-accent) underline"
          onClick={() => {
            traceAction("undo", "click");
            onUndo();
          }}
        >
          undo (u)
        </button>
      )}
    </>
  );
}
