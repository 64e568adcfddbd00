// The "File onto" panel's state: what is being filed into which folder. The
// filing itself lives in filing.ts; Escape and the key bindings read this.

import { create } from "zustand";
import type { Panels, PanelStep } from "../coreActions";
import type { ViewKind } from "../screen";
import type { PanelPage } from "./rules";

export type FileOnto = {
  /** The view the rows were filed from, which moves on after filing. */
  from: ViewKind;
  /** The Inbox's folder path when filing began. */
  path: string;
  folder: string;
  tasks: { id: string; title: string }[];
  /** Captures (a full page postpones its last task) or due tasks (a full
   * page does not take them). */
  captures: boolean;
  /** The folder's first nine pages, or null when they could not be read. */
  pages: PanelPage[] | null;
  /** How many captures of the batch went into the Postponed list first. */
  postponed: number;
};

export const useFileOnto = create<{ panel: FileOnto | null }>()(() => ({ panel: null }));

export function closeFileOnto(): void {
  useFileOnto.setState({ panel: null });
}

/** Escape's view of the "File onto" panel, joined to the other panels. */
export function fileOntoPanels(others: Panels): Panels {
  return {
    state: () => ({ ...others.state(), fileOnto: useFileOnto.getState().panel !== null }),
    close: (step: PanelStep) => (step === "closeFileOnto" ? closeFileOnto() : others.close(step)),
    emptyFilter: others.emptyFilter,
  };
}
