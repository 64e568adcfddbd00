import { useEffect } from "react";
import { coverRef } from "../inSight";
import { digitOf } from "../keys/outside";
import { useFileOnto } from "./fileOnto";
import { chooseFileOntoPage } from "./filing";
import { closeFileOnto } from "./fileOnto";
import { enterChoice, offersPage, pageRows } from "./rules";
import { KeyRows } from "../moves/MovePanels";

/** The "File onto" panel while it is open, with its own keys: a digit that
 * names one of its pages files onto it, Enter onto the default page, Escape
 * (through `back`) and any other plain key close it. */
export function FileOntoPanel() {
  const panel = useFileOnto((s) => s.panel);
  const open = panel !== null;

  useEffect(() => {
    if (!open) return;
    const onKey = (press: KeyboardEvent) => {
      if (press.ctrlKey || press.metaKey || press.altKey || press.key === "Escape" || press.isComposing) return;
      if (["Shift", "Control", "Alt", "Meta", "CapsLock"].includes(press.key)) return;
      press.preventDefault();
      const pages = useFileOnto.getState().panel?.pages ?? null;
      const n = digitOf(press);
      if (n !== null && offersPage(pages, n)) void chooseFileOntoPage(n);
      else if (press.key === "Enter") void chooseFileOntoPage("enter");
      else closeFileOnto();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open]);

  if (!panel) return null;
  const rows: [string, string][] = [["enter", enterChoice(panel.pages).text], ...pageRows(panel.pages)];
  return (
    <div
      ref={coverRef}
      role="dialog"
      aria-label="File onto"
      data-holds-focus
      className="fixed top-1/3 left-1/2 z-40 w-[20rem] -translate-x-1/2 bg-(--ve-bg-soft) p-3 text-xs shadow-lg"
    >
      <div className="mb-1 flex justify-end gap-2 text-(--ve-dim)">
        <kbd className="rounded-sm border border-(--ve-grid-line) px-1">esc</kbd>
        <span>cancel</span>
      </div>
      <h2 className="text-(--ve-accent)">File onto {panel.folder}</h2>
      <p className="mb-2 truncate text-(--ve-dim)">{panel.tasks.length === 1 ? panel.tasks[0].title : `${panel.tasks.length} tasks`}</p>
      <KeyRows rows={rows} />
      <p className="mt-2 text-(--ve-dim)">{panel.captures ? "a full page postpones its last task" : "a full page will not take it"}</p>
    </div>
  );
}
