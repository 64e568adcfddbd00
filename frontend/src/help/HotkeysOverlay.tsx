import { isMac } from "../keys/match";
import type { Mode } from "../modes";
import { hotkeyGrid } from "./rows";

/** The Hotkeys overlay (mode `help`): the keys of the mode under it. It has no
 * controls; Escape or "?" close it. */
export function HotkeysOverlay({ under }: { under: Mode }) {
  const grid = hotkeyGrid(under, isMac());
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center p-6">
      <div
        role="dialog"
        aria-label="Shortcuts"
        data-hotkeys={under}
        data-holds-focus
        className="max-h-full w-full max-w-3xl overflow-auto border border-[color-mix(in_srgb,var(--ve-fg)_18%,transparent)] bg-[color-mix(in_srgb,var(--ve-bg-soft)_88%,transparent)] cpu-painted:bg-(--ve-bg-soft) p-6 text-xs shadow-lg backdrop-blur-[2px]"
      >
        <div className="grid grid-cols-[auto_auto] justify-center gap-x-16">
          {grid.map((section, i) =>
            section ? (
              <section key={section.group} data-group={section.group} className="mb-4">
                <h2 className="mb-1 text-[var(--ve-star,var(--ve-outline))]">{section.group}</h2>
                <div className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-0.5">
                  {section.rows.map((row) => (
                    <div
                      key={row.label}
                      data-row={row.ids.join(" ")}
                      data-unavailable={row.unavailable || undefined}
                      className={`col-span-2 grid grid-cols-subgrid ${row.unavailable ? "opacity-50" : ""}`}
                    >
                      <span className="whitespace-nowrap text-(--ve-dim)">{row.keys}</span>
                      <span className={row.unavailable ? "line-through" : ""}>{row.label}</span>
                    </div>
                  ))}
                </div>
              </section>
            ) : (
              <div key={`empty-${i}`} />
            ),
          )}
        </div>
        <p className="text-center text-(--ve-dim)">esc to close</p>
      </div>
    </div>
  );
}
