// The folder and tab handlers: switching, closing, the tab cycle, and the
// folder commands that need no dialog.

import { deleteFolder, openTerminal, revealFolder } from "../client";
import type { HandlerMap } from "../keys/bind";
import { notifyError, useStore } from "../store";
import { activeAfterClose, cycleTab, folderName } from "./rules";
import {
  currentFolder,
  forgetFolder,
  inOperation,
  landOnActive,
  selectTab,
  session,
  setKnownFolders,
  knownFolders,
  setTabs,
} from "./session";
import { syncAfterPageFiles } from "../sync";

/** Closes tab `index` and lands on the new active tab; the closed folder's
 * cache and landing stay. */
export function closeTabAt(index: number): void {
  const { tabs } = session();
  if (index < 0 || index >= tabs.length) return;
  const active = activeAfterClose(session(), index);
  setTabs({ tabs: tabs.filter((_, i) => i !== index), active });
  landOnActive();
}

function cycle(step: 1 | -1): void {
  const { tabs, active } = session();
  // The Inbox has no place in the cycle until it exists as a view.
  const next = cycleTab(tabs.length, active, step, false);
  if (next !== null) selectTab(next);
}

async function deleteCurrentFolder(): Promise<void> {
  const path = currentFolder();
  if (path === null) return;
  const name = folderName(path);
  inOperation.add(path);
  try {
    const deleted = await deleteFolder(path);
    syncAfterPageFiles(path);
    forgetFolder(path);
    setKnownFolders(knownFolders()?.filter((known) => known !== name) ?? null);
    const before = session().tabs[session().active];
    const tabs = session().tabs;
    const at = tabs.indexOf(name);
    if (at >= 0) setTabs({ tabs: tabs.filter((tab) => tab !== name), active: activeAfterClose(session(), at) });
    if (session().tabs[session().active] !== before) landOnActive();
    const tasks = deleted.tasks === 0 ? "" : deleted.tasks === 1 ? " and its 1 task" : ` and its ${deleted.tasks} tasks`;
    useStore.getState().notify(`Deleted ${deleted.name} folder${tasks}`, { undoable: true });
  } catch (error) {
    notifyError(String(error));
  } finally {
    inOperation.delete(path);
  }
}

export function folderHandlers(): HandlerMap {
  return {
    closeTab: () => closeTabAt(session().active),
    nextTab: () => cycle(1),
    prevTab: () => cycle(-1),
    revealFolder: () => {
      const path = currentFolder();
      if (path !== null) revealFolder(path).catch((error) => notifyError(`Could not open the folder: ${String(error)}`));
    },
    openTerminal: () => {
      const path = currentFolder();
      if (path !== null) openTerminal(path).catch((error) => notifyError(String(error)));
    },
    deleteFolder: () => void deleteCurrentFolder(),
  };
}
