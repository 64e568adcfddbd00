import { useEffect, type ReactNode } from "react";
import { coverRef } from "../inSight";
import type { ModeMemory } from "../modes";
import { useStore } from "../store";
import { entryKeyDown, useEntry } from "./actions";
import { useRemembered } from "./span";
import { postponePanel, untilPanel } from "./rules";

/** The postpone entry while the mode is `wait`: its keys, and the panel that
 * shows what the typed text means. */
export function PostponeEntry({ memory }: { memory: ModeMemory }) {
  const mode = useStore((s) => s.mode);
  const text = useEntry((s) => s.text);
  const remembered = useRemembered((s) => s.span);

  // Ahead of the key table's listeners, so that a key that closes the entry
  // is not read again by the mode it returns to.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => entryKeyDown(event, memory);
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [memory]);

  if (mode !== "wait") return null;
  const place = "fixed right-4 bottom-4 z-30 w-[15rem] bg-(--ve-bg-soft) p-3 text-xs shadow-lg";

  if (text.includes("-")) {
    const { line, valid } = untilPanel(text, new Date());
    return (
      <div ref={coverRef} role="dialog" aria-label="Postpone until" data-holds-focus className={place}>
        <h2 className="mb-2 text-(--ve-accent)">Postpone until</h2>
        <p className="text-base tabular-nums" data-typed>
          {text}
        </p>
        <p className="mb-2 text-(--ve-dim)" data-meaning>
          {line}
        </p>
        <p className={valid ? "" : "opacity-40"} data-enter>
          <KeyCap>enter</KeyCap> that day
        </p>
      </div>
    );
  }

  const panel = postponePanel(text, remembered);
  const dim = panel.dimmed ? "opacity-40" : "";
  return (
    <div ref={coverRef} role="dialog" aria-label="Postpone" data-holds-focus className={place}>
      <h2 className="mb-2 text-(--ve-accent)">Postpone</h2>
      {panel.enter !== null && (
        <p className={`mb-1 ${dim}`} data-enter>
          <KeyCap>enter</KeyCap> {panel.enter}
        </p>
      )}
      <div className={`grid grid-cols-[auto_1fr] gap-x-3 ${dim}`} data-units>
        {panel.units.map(({ unit, text: span }) => (
          <div key={unit} className="col-span-2 grid grid-cols-subgrid" data-row>
            <KeyCap>{unit}</KeyCap>
            <span>{span}</span>
          </div>
        ))}
      </div>
      <div className="mt-2 text-(--ve-dim)" data-hint>
        {panel.hint.map((line) => (
          <p key={line}>{line}</p>
        ))}
      </div>
    </div>
  );
}

function KeyCap({ children }: { children: ReactNode }) {
  return <kbd className="rounded-sm border border-(--ve-grid-line) px-1 font-[inherit] text-(--ve-dim)">{children}</kbd>;
}
