// The editor sessions: how many of the user's editor programs the front end
// is waiting on, and which tasks are open in one. The sync loop reads the
// count (outside edits are not committed while an editor is open) and the
// status bar draws it; the cell editor refuses a task open elsewhere.

import { create } from "zustand";

export type EditorSessionsState = {
  /** Pending `open_in_editor`, `edit_page` and `edit_folder_config` calls. */
  count: number;
  /** Tasks whose `open_in_editor` call is pending. */
  tasks: ReadonlySet<string>;
};

export const useEditorSessions = create<EditorSessionsState>()(() => ({ count: 0, tasks: new Set<string>() }));

/** The number of editor sessions open now. */
export function editorSessionCount(): number {
  return useEditorSessions.getState().count;
}

/** Whether the task is open in the external editor now. */
export function isOpenInExternalEditor(id: string): boolean {
  return useEditorSessions.getState().tasks.has(id);
}

/** Runs `session` as one editor session, for `task` when given: counted from
 * now until it settles, either way. */
export async function inEditorSession<T>(session: () => Promise<T>, task?: string): Promise<T> {
  const change = (step: 1 | -1) =>
    useEditorSessions.setState(({ count, tasks }) => {
      if (task === undefined) return { count: count + step };
      const next = new Set(tasks);
      if (step === 1) next.add(task);
      else next.delete(task);
      return { count: count + step, tasks: next };
    });
  change(1);
  try {
    return await session();
  } finally {
    change(-1);
  }
}
