// Filing Inbox tasks: captures into a folder chosen in the folder picker
// (postponed ones straight into its Postponed list, the rest onto a page
// chosen in the "File onto" panel), due tasks onto a page of their own folder.

import { filePostponed, fileUntriaged, loadFolder, moveToPage } from "../client";
import { folderName, folderPath } from "../folders/rules";
import { reloadQuietly, session } from "../folders/session";
import { folderList, useMoves } from "../moves/actions";
import { viewOf, withRunEnd, type Screen, type ScreenTask, type ViewKind } from "../screen";
import { notifyError, useStore } from "../store";
import { traceAction } from "../trace";
import { forgetCapture, inboxPath, refreshInbox, useInbox } from "./inbox";
import { closeFileOnto, useFileOnto, type FileOnto } from "./fileOnto";
import { enterChoice, filedCapturesNotice, filedDueNotice, filedPostponedNotice, panelPages, type PanelPage } from "./rules";

type Task = { id: string; title: string };

const store = useStore.getState;

/** Files Inbox rows (`enterMove` on a capture or a due task, in the Inbox,
 * its results or a peek of them): the operands of the selected row's
 * section, or the selected row alone when none of them is. */
export async function fileRows({ view: from }: Screen, selected: ScreenTask, operands: readonly ScreenTask[]): Promise<void> {
  const same = operands.filter((task) => task.kind === selected.kind && task.folder === selected.folder);
  const tasks = (same.length > 0 ? same : [selected]).map(({ id, title }) => ({ id, title: title ?? "" }));
  const path = inboxPath();
  if (selected.kind === "due") {
    if (path !== null) await openPanel({ from, path, folder: folderName(selected.folder), tasks, captures: false, postponed: 0 });
    return;
  }
  if (path === null) {
    store().notify("No folder open — nothing to file into");
    return;
  }
  const folders = await folderList(path);
  if (folders === null) return;
  useMoves.setState({
    picker: {
      title: "File into folder",
      folders,
      empty: "This repo has no folders yet.",
      kind: "triage",
      pick: (folder) => void fileCapturesInto(from, path, folder, tasks),
    },
  });
}

async function fileCapturesInto(from: ViewKind, path: string, folder: string, tasks: Task[]): Promise<void> {
  traceAction("pickFolder", "field", { text: folder });
  useMoves.setState({ picker: null });
  const { postponements, stars } = useInbox.getState();
  const postponed = tasks.filter((task) => postponements.has(task.id));
  const rest = tasks.filter((task) => !postponements.has(task.id));
  let phrase = "";
  try {
    for (const task of postponed) {
      const postponement = postponements.get(task.id)!;
      phrase = postponement.forPhrase;
      await filePostponed(path, folder, task.id, postponement.key, stars.has(task.id));
      forgetCapture(task.id);
    }
  } catch (error) {
    notifyError(`Could not file it: ${String(error)}`);
    return;
  } finally {
    if (postponed.length > 0) await refreshInbox();
  }
  if (rest.length > 0) {
    await openPanel({ from, path, folder, tasks: rest, captures: true, postponed: postponed.length });
    return;
  }
  store().clearMarks();
  await reloadQuietly();
  const end = viewOf(from)?.moveOn?.(tasks[0]?.id) ?? null;
  store().notify(withRunEnd(filedPostponedNotice(postponed.map((task) => task.title), folder, phrase), end));
}

// The folder's pages from the folder cache, else from a load; null when
// neither has them.
async function knownPages(path: string, folder: string): Promise<PanelPage[] | null> {
  const target = folderPath(path, folder);
  const cached = session().views[target];
  if (cached) return panelPages(cached.pages);
  try {
    return panelPages((await loadFolder(target)).pages);
  } catch {
    return null;
  }
}

async function openPanel(panel: Omit<FileOnto, "pages">): Promise<void> {
  const pages = await knownPages(panel.path, panel.folder);
  useFileOnto.setState({ panel: { ...panel, pages } });
}

/** Files the panel's tasks onto page `page` (from 1); Enter's choice when
 * `page` is "enter". */
export async function chooseFileOntoPage(page: number | "enter"): Promise<void> {
  const panel = useFileOnto.getState().panel;
  closeFileOnto();
  if (!panel) {
    store().notify("Lost track of what was being filed");
    return;
  }
  const p = page === "enter" ? enterChoice(panel.pages).page : page;
  traceAction("pickPage", "key", { text: String(p) });
  if (panel.captures) await fileCapturesOnto(panel, p);
  else await fileDueOnto(panel, p);
}

async function fileCapturesOnto(panel: FileOnto, p: number): Promise<void> {
  const { path, folder, tasks } = panel;
  const filed: string[] = [];
  const bumped: string[] = [];
  let failure: string | null = null;
  for (const task of tasks) {
    try {
      const answer = await fileUntriaged(path, folder, task.id, p, useInbox.getState().stars.has(task.id), [...filed]);
      filed.push(task.id);
      forgetCapture(task.id);
      if (answer.bumped !== null) bumped.push(answer.bumped);
    } catch (error) {
      failure = String(error);
      break;
    }
  }
  if (filed.length === 0) {
    notifyError(`Could not file it: ${failure}`);
    return;
  }
  const end = await afterFiling(panel.from, tasks[0].id);
  store().notify(
    withRunEnd(filedCapturesNotice({ titles: tasks.map((t) => t.title), filed: filed.length, page: p, folder, postponed: panel.postponed, bumped, failure }), end),
  );
}

async function fileDueOnto(panel: FileOnto, p: number): Promise<void> {
  const { folder, tasks } = panel;
  const path = folderPath(panel.path, folder);
  let key = panel.pages?.[p - 1]?.key;
  if (key === undefined) key = await loadFolder(path).then((view) => view.pages[p - 1]?.id, () => undefined);
  if (key === undefined) {
    store().notify(`${folder} has no page ${p}`);
    return;
  }
  let moved = 0;
  let failure: string | null = null;
  for (const task of tasks) {
    try {
      if ((await moveToPage(path, task.id, key)) === null) break;
      moved++;
    } catch (error) {
      failure = String(error);
      break;
    }
  }
  if (moved === 0) {
    if (failure !== null) notifyError(`Could not file it: ${failure}`);
    else store().notify(`Page ${p} of ${folder} is full`);
    return;
  }
  const end = await afterFiling(panel.from, tasks[0].id);
  store().notify(withRunEnd(filedDueNotice(tasks.map((t) => t.title), moved, p, folder, failure), end));
}

// After filing: the lists and the folder are read again, and the view filed
// from moves on (the first task filed counts as gone); answers its closing
// sentence when it closed.
async function afterFiling(from: ViewKind, first: string): Promise<string | null> {
  store().clearMarks();
  await Promise.all([refreshInbox(), reloadQuietly(), viewOf("filter")?.afterChange?.()]);
  return viewOf(from)?.moveOn?.(first) ?? null;
}
