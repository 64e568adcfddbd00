import { useState } from "react";
import type { NameDialog as Dialog } from "../moves/actions";

/** The small dialog that asks for a name; the command's answer decides, so a
 * failure shows under the field and the field stays for another try. */
export function NameDialog({ dialog, close }: { dialog: Dialog; close(): void }) {
  const [text, setText] = useState(dialog.text);
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const submit = async () => {
    setWorking(true);
    try {
      await dialog.submit(text.trim());
    } catch (failure) {
      setError(String(failure));
    } finally {
      setWorking(false);
    }
  };
  return (
    <div role="dialog" aria-label={dialog.title} data-holds-focus className="fixed top-1/3 left-1/2 z-40 w-[20rem] -translate-x-1/2 bg-(--ve-bg-soft) p-3 text-sm shadow-lg">
      <h2 className="mb-2 text-(--ve-accent)">{dialog.title}</h2>
      <input
        autoFocus
        aria-label={dialog.label}
        placeholder={dialog.placeholder}
        value={text}
        readOnly={working}
        className="w-full bg-(--ve-bg) px-2 py-1 outline-none"
        onFocus={(event) => event.target.select()}
        onChange={(event) => {
          setText(event.target.value);
          setError(null);
        }}
        onKeyDown={(event) => {
          if (event.key !== "Enter" && event.key !== "Escape") return;
          event.preventDefault();
          event.nativeEvent.stopImmediatePropagation();
          event.stopPropagation();
          if (working) return;
          if (event.key === "Enter") void submit();
          else close();
        }}
      />
      {working && <p className="mt-1 text-(--ve-dim)">Working…</p>}
      {error && <p className="mt-1 text-(--ve-accent)">{error}</p>}
    </div>
  );
}
