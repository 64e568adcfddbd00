// The folder and tab handlers: switching, closing, the tab cycle, and the
// folder commands that need no dialog.

import { createFolder, deleteFolder, openTerminal, renameFolder, revealFolder } from "../client";
import { openInbox, useInbox } from "../inbox/inbox";
import { folderList, useMoves } from "../moves/actions";
import type { HandlerMap } from "../keys/bind";
import { notifyError, useStore } from "../store";
import { traceAction } from "../trace";
import type { Landing } from "../grid";
import { activeAfterClose, cycleTab, folderName, folderPath, withTabBack } from "../folders/rules";
import {
  currentFolder,
  forgetFolder,
  freshLoad,
  inOperation,
  landOnActive,
  selectTab,
  session,
  setKnownFolders,
  knownFolders,
  setTabs,
  openInTab,
  putLanding,
  renameLanding,
  switchToActive,
  takeLanding,
} from "../folders/session";
import { syncAfterPageFiles } from "../syncloop/loop";

/** Closes tab `index` and lands on the new active tab; the closed folder's
 * cache and landing stay. */
export function closeTabAt(index: number): void {
  const { tabs } = session();
  if (index < 0 || index >= tabs.length) return;
  const active = activeAfterClose(session(), index);
  setTabs({ tabs: tabs.filter((_, i) => i !== index), active });
  landOnActive();
}

// The Inbox takes the place after the last tab while it has items or shows.
function cycle(step: 1 | -1): void {
  const { tabs, active } = session();
  const inInbox = useStore.getState().mode === "inbox";
  const next = cycleTab(tabs.length, inInbox ? tabs.length : active, step, inInbox || useInbox.getState().count > 0);
  if (next === tabs.length) void openInbox(null);
  else if (next !== null) selectTab(next);
}

// The folder deleted last here, for its undo: its name, its tab's place and
// where the user was in it.
let deletedFolder: { name: string; index: number | null; landing: Landing | undefined } | null = null;

/** The path of the folder deleted last here, or null. */
export function deletedFolderPath(): string | null {
  const target = session().target;
  return deletedFolder && typeof target === "string" ? folderPath(target, deletedFolder.name) : null;
}

/** A deleted folder came back: its tab returns to its old place (the end
 * when it was not deleted here last) with its landing, and shows. */
export function folderRestored(name: string): void {
  const memory = deletedFolder?.name === name ? deletedFolder : null;
  deletedFolder = null;
  if (memory?.landing) putLanding(name, memory.landing);
  if (!knownFolders()?.includes(name)) setKnownFolders([...(knownFolders() ?? []), name]);
  setTabs(withTabBack(session(), name, memory?.index ?? null));
  switchToActive();
  useStore.getState().clearNotice();
}

/** A page came back in folder `name`, which is not the current one: its tab
 * (at the end when not open) shows, and a fresh load lands on the page. */
export function pageRestoredElsewhere(name: string, page: string): void {
  const target = session().target;
  if (typeof target !== "string") return;
  setTabs(withTabBack(session(), name, null));
  switchToActive();
  freshLoad(folderPath(target, name), { key: page });
  useStore.getState().clearNotice();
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
    deletedFolder = { name, index: at < 0 ? null : at, landing: takeLanding(name) };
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

// The folder a command about folders is sent for: the current one, else the target.
function anyFolder(): string | null {
  const target = session().target;
  return currentFolder() ?? (typeof target === "string" ? target : null);
}

/** Creates a folder; its tab goes right after the active one and shows. */
async function addFolder(name: string): Promise<void> {
  traceAction("nameFolder", "field", { text: name });
  const path = anyFolder();
  if (path === null) return;
  const created = await createFolder(path, name);
  syncAfterPageFiles(path);
  setKnownFolders([...(knownFolders() ?? []), created]);
  const { tabs, active } = session();
  const at = tabs.indexOf(created);
  if (at >= 0) setTabs({ tabs, active: at });
  else setTabs({ tabs: [...tabs.slice(0, active + 1), created, ...tabs.slice(active + 1)], active: tabs.length === 0 ? 0 : active + 1 });
  switchToActive();
  useMoves.setState({ dialog: null });
  useStore.getState().notify(`Created ${created} folder`);
}

async function openNewTabPicker(): Promise<void> {
  const path = anyFolder();
  if (path === null) return;
  const folders = await folderList(path);
  if (folders === null) return;
  const open = session().tabs;
  useMoves.setState({
    picker: {
      title: "Open folder in a new tab",
      folders: folders.filter((folder) => !open.includes(folder)),
      empty: "Every folder is already open.",
      kind: "tabs",
      pick: (folder) => {
        traceAction("pickFolder", "field", { text: folder });
        void openInTab(folder).then((opened) => opened && useMoves.setState({ picker: null }));
      },
      add: {
        existing: folders,
        run: (name) => {
          useMoves.setState({ picker: null });
          addFolder(name).catch((error) => notifyError(`Could not create ${name} folder: ${String(error)}`));
        },
      },
    },
  });
}

function openRenameFolder(): void {
  const { tabs, active } = session();
  const name = tabs[active];
  if (name === undefined) return;
  useMoves.setState({
    dialog: {
      title: "Rename this tab's folder",
      label: "Folder name",
      placeholder: "Folder",
      text: name,
      submit: async (to) => {
        traceAction("nameFolder", "field", { text: to });
        const target = session().target;
        if (!session().tabs.includes(name) || typeof target !== "string") throw `${name} folder is no longer open.`;
        const from = folderPath(target, name);
        inOperation.add(from);
        inOperation.add(folderPath(target, to));
        try {
          const renamed = await renameFolder(from, to);
          syncAfterPageFiles(from);
          const now = session();
          setTabs({ tabs: now.tabs.map((tab) => (tab === name ? renamed : tab)), active: now.active });
          renameLanding(name, renamed);
          forgetFolder(from);
          setKnownFolders(knownFolders()?.map((known) => (known === name ? renamed : known)) ?? null);
          useMoves.setState({ dialog: null });
          useStore.getState().notify(`Renamed ${name} folder to ${renamed}`);
        } finally {
          inOperation.delete(from);
          inOperation.delete(folderPath(target, to));
        }
      },
    },
  });
}

export function folderHandlers(): HandlerMap {
  return {
    newTab: () => void openNewTabPicker(),
    createFolder: () =>
      useMoves.setState({
        dialog: { title: "Add folder", label: "Folder name", placeholder: "Folder", text: "", submit: (name) => addFolder(name) },
      }),
    renameFolder: openRenameFolder,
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
