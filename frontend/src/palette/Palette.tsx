import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { isMac, keysLabel } from "../keys/match";
import { shownKeys, type CommandId } from "../keys/table";
import type { Mode } from "../modes";
import { traceAction } from "../trace";
import { heldHighlight, matchCommands, offeredCommands, type PaletteState } from "./rules";

const BORDER = "border border-[color-mix(in_srgb,var(--ve-fg)_18%,transparent)]";

/** The command palette (mode `palette`) over the mode `under`. Mounted afresh
 * each time it opens: empty query, first row highlighted, focus in the query.
 * `run` runs a command from the palette; Escape is the key table's. */
export function Palette({ under, state, run }: { under: Mode; state: PaletteState; run: (id: CommandId) => void }) {
  const [query, setQuery] = useState("");
  const [stored, setStored] = useState(0);
  const field = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const rows = matchCommands(offeredCommands(under, state), query);
  const highlight = heldHighlight(stored, rows.length);
  const mac = isMac();

  useEffect(() => {
    list.current?.querySelector('[aria-selected="true"]')?.scrollIntoView?.({ block: "nearest" });
  }, [highlight, query]);

  const edit = (text: string) => {
    setQuery(text);
    setStored(0);
  };
  const step = (by: 1 | -1) => {
    traceAction(by > 0 ? "listDown" : "listUp", "key");
    setStored(heldHighlight(highlight + by, rows.length));
  };
  const runHighlighted = () => {
    if (rows.length > 0) run(rows[highlight].id);
  };
  const stop = (event: KeyboardEvent) => {
    event.preventDefault();
    event.stopPropagation();
  };

  const onFieldKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") step(event.key === "ArrowDown" ? 1 : -1);
    else if (event.key === "Enter") runHighlighted();
    else if (event.key === "Tab" && !event.shiftKey) {
      traceAction("toList", "key");
      list.current?.focus();
    } else return;
    stop(event);
  };

  const onListKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    const { key } = event;
    if (key === "j" || key === "ArrowDown") step(1);
    else if (key === "k" || key === "ArrowUp") step(-1);
    else if (key === "Enter") runHighlighted();
    else if (key === "Tab") {
      if (event.shiftKey) {
        traceAction("toQuery", "key");
        field.current?.focus();
      }
    } else if ([...key].length === 1) {
      const text = query + key;
      edit(text);
      const input = field.current;
      if (input) {
        input.value = text;
        input.focus();
        input.setSelectionRange(text.length, text.length);
      }
    } else return;
    stop(event);
  };

  return (
    <div className="fixed inset-0 z-50 flex flex-col items-center p-8">
      <div className="h-[10%] shrink-0" />
      <div
        role="dialog"
        aria-label="Commands"
        data-palette={under}
        data-holds-focus
        className={`flex min-h-0 w-full max-w-lg flex-col ${BORDER} bg-[color-mix(in_srgb,var(--ve-bg-soft)_92%,transparent)] cpu-painted:bg-(--ve-bg-soft) p-3 text-sm shadow-lg backdrop-blur-[2px]`}
      >
        <input
          ref={field}
          autoFocus
          value={query}
          onChange={(event) => edit(event.target.value)}
          onKeyDown={onFieldKey}
          placeholder="Command"
          aria-label="Run a command"
          className="w-full bg-transparent text-(--ve-fg) outline-none placeholder:text-(--ve-dim)"
        />
        <div
          ref={list}
          role="listbox"
          aria-label="Commands"
          tabIndex={-1}
          onKeyDown={onListKey}
          className="mt-2 min-h-0 overflow-y-auto outline-none"
        >
          {rows.map((entry, i) => (
            <button
              key={entry.id}
              type="button"
              role="option"
              aria-selected={i === highlight}
              data-action={entry.id}
              tabIndex={-1}
              onMouseDown={(event) => event.preventDefault()}
              onClick={() => run(entry.id)}
              className={`flex w-full items-center gap-2 px-2 py-1 text-left ${i === highlight ? "ve-list-cursor" : ""}`}
            >
              <span className="flex min-w-0 flex-1 items-center gap-2">
                <span className="truncate">{entry.label}</span>
                {entry.alias && (
                  <span className={`${BORDER} px-1 text-xs ${i === highlight ? "text-(--ve-fg)" : "text-(--ve-dim)"}`}>
                    {entry.alias}
                  </span>
                )}
              </span>
              <span className="whitespace-nowrap text-xs text-(--ve-dim)">{keysLabel(shownKeys(entry), mac)}</span>
            </button>
          ))}
          {rows.length === 0 && <p className="text-xs text-(--ve-dim)">No command matches.</p>}
        </div>
      </div>
    </div>
  );
}
