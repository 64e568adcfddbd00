import type { ModeMemory } from "../modes";
import { useStore } from "../store";
import { repositoryName } from "./loop";

/** The "How to sync" screen: how a repository without a remote gets one. A
 * click beside the text returns to the mode under it. */
export function SyncHelp({ memory }: { memory: ModeMemory }) {
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-[color-mix(in_srgb,var(--ve-bg)_90%,transparent)] p-6"
      data-action="back"
      onClick={(event) => {
        if (event.target === event.currentTarget) useStore.getState().setMode(memory.under);
      }}
    >
      <div role="dialog" aria-label="How to sync" data-holds-focus className="max-w-xl text-center">
        <p>Add a remote to {repositoryName()} and Velmo syncs through it.</p>
      </div>
    </div>
  );
}
