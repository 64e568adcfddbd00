import { useEffect, useRef, useState } from "react";
import { coverRef } from "../inSight";
import { traceAction } from "../trace";
import type { FolderPicker as Picker } from "./actions";
import { pickerOptions } from "./rules";

/** A filterable list of folders in a small dialog; Enter picks, Escape
 * cancels, the arrows move the highlight. */
export function FolderPicker({ picker, close }: { picker: Picker; close(): void }) {
  const [query, setQuery] = useState("");
  const [at, setAt] = useState(0);
  const list = useRef<HTMLUListElement>(null);
  const options = pickerOptions(picker.folders, query, picker.add ?? null);
  useEffect(() => {
    list.current?.children[at]?.scrollIntoView({ block: "nearest" });
  }, [at]);
  const choose = (i: number) => {
    const option = options[i];
    if (!option) return;
    if ("folder" in option) picker.pick(option.folder);
    else picker.add?.run(option.add);
  };
  return (
    <div
      ref={coverRef}
      role="dialog"
      aria-label={picker.title}
      data-holds-focus
      className="fixed top-1/3 left-1/2 z-40 w-[20rem] -translate-x-1/2 bg-(--ve-bg-soft) p-3 text-sm shadow-lg"
    >
      <h2 className="mb-2 text-(--ve-accent)">{picker.title}</h2>
      <input
        autoFocus
        aria-label="Folder"
        placeholder="Folder"
        value={query}
        className="w-full bg-(--ve-bg) px-2 py-1 outline-none"
        onChange={(event) => {
          setQuery(event.target.value);
          setAt(0);
        }}
        onKeyDown={(event) => {
          const keys: Record<string, () => void> = {
            ArrowDown: () => {
              traceAction("listDown", "key");
              setAt(Math.min(at + 1, options.length - 1));
            },
            ArrowUp: () => {
              traceAction("listUp", "key");
              setAt(Math.max(at - 1, 0));
            },
            Enter: () => choose(at),
            Escape: close,
          };
          const run = keys[event.key];
          if (!run) return;
          event.preventDefault();
          event.nativeEvent.stopImmediatePropagation();
          event.stopPropagation();
          run();
        }}
      />
      <ul ref={list} role="listbox" className="mt-2 max-h-[15rem] overflow-auto">
        {options.map((option, i) => (
          <li
            key={"folder" in option ? option.folder : `add:${option.add}`}
            role="option"
            aria-selected={i === at}
            data-key="ArrowDown/ArrowUp Enter"
            className={`cursor-default px-2 py-0.5 ${i === at ? "ve-selected-fill" : ""}`}
            onMouseDown={(event) => event.preventDefault()}
            onClick={() => choose(i)}
          >
            {"folder" in option ? option.folder : `Add folder "${option.add}"`}
          </li>
        ))}
      </ul>
      {options.length === 0 && <p className="mt-2 text-(--ve-dim)">{picker.folders.length === 0 ? picker.empty : "No folder matches."}</p>}
    </div>
  );
}
