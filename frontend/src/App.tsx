import { useEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { cancelSweep } from "./actions/actions";
import { pageDigit } from "./board/actions";
import { currentFolder, selectTab, useSession } from "./folders/session";
import { folderName } from "./folders/rules";
import { BoardMoves, TabMoves } from "./board/MovesLayer";
import { moveDigit, movePanels, useMoves } from "./moves/actions";
import { getConfig, hold, onShowHotkeys, type ConfigView } from "./client";
import { runFromPalette } from "./coreActions";
import { rootHandlers } from "./handlers";
import { HotkeysOverlay } from "./help/HotkeysOverlay";
import { inboxDigit } from "./inbox/actions";
import { fileOntoPanels, useFileOnto } from "./inbox/fileOnto";
import { FileOntoPanel } from "./inbox/FileOntoPanel";
import { startInbox, useInbox } from "./inbox/inbox";
import { useKeyBindings } from "./keys/bind";
import { guardHardcore } from "./keys/hardcore";
import { isMac } from "./keys/match";
import { holdFocus } from "./keys/focus";
import { bindOutsideKeys } from "./keys/outside";
import { createModeMemory, showHotkeys } from "./modes";
import { EditorLayers } from "./editors/Editors";
import { editorPanels, useEditors } from "./editors/actions";
import { NoticeToast } from "./NoticeToast";
import { Palette } from "./palette/Palette";
import { PostponeEntry } from "./postpone/PostponeEntry";
import { guardFileDrops, peekedItem, useReading } from "./reading/actions";
import { readingInboxTask } from "./screen";
import { useStore } from "./store";
import { startSyncLoop, syncAtStart } from "./syncloop/loop";
import { SyncHelp } from "./syncloop/SyncHelp";
import { useSyncLoop } from "./syncloop/state";
import { resolveTheme, themeVariables } from "./themes";
import { followSettings, startUpdates, usePaletteUpdates } from "./updates/updates";
import { afterStart } from "./startup";
import { decideTrace, setTraceSnapshot, traceAction } from "./trace";

/** The application root: the `main` element that carries the theme's colour
 * variables for the current focus state and the settings' sheet sizes, the
 * key bindings with the root's handler map, and the layers over the view. */
export function App() {
  const [config, setConfig] = useState<ConfigView | null>(null);
  const [focused, setFocused] = useState(true);
  const [memory] = useState(createModeMemory);
  const handlers = useMemo(() => rootHandlers(memory, editorPanels(fileOntoPanels(movePanels(memory)))), [memory]);
  const mode = useStore((s) => s.mode);
  const target = useSession((s) => s.target);
  const inboxShown = useInbox((s) => s.shown);
  const main = useRef<HTMLElement>(null);
  const hardcore = config?.hardcore === true;
  const paletteUpdates = usePaletteUpdates();
  const syncProblem = useSyncLoop((s) => s.problem !== null);

  // While the "File onto" panel or the New task dialog is up only Escape and
  // the zoom keys act; every other key is left to the page.
  const filing = useFileOnto((s) => s.panel !== null);
  const newTask = useEditors((s) => s.dialog !== null);
  const newTaskPicking = useEditors((s) => s.dialog?.picking != null);
  useKeyBindings(filing || newTask ? { back: handlers.back, zoomIn: handlers.zoomIn, zoomOut: handlers.zoomOut, zoomReset: handlers.zoomReset } : handlers);

  useEffect(() => {
    setTraceSnapshot(snapshot);
    afterStart(() => {
      startSyncLoop();
      syncAtStart();
    });
    decideTrace();
    const stopDrops = guardFileDrops(document);
    startInbox();
    const stopOutside = bindOutsideKeys(window, () => ({ selectTab: (n) => selectTab(n - 1), digit: (n) => moveDigit(n, memory) || pageDigit(n) || inboxDigit(n) }));
    const stopHolding = holdFocus(window);
    const stopHotkeys = hold(
      onShowHotkeys(() => {
        const { mode, setMode } = useStore.getState();
        setMode(showHotkeys(mode, memory));
      }),
    );
    return () => {
      stopDrops();
      stopOutside();
      stopHolding();
      stopHotkeys();
      cancelSweep();
    };
  }, [memory]);

  // Hardcore mode follows the last settings read; a failing first read counts as off.
  useEffect(() => {
    if (!hardcore) return;
    return guardHardcore(document, {
      root: () => main.current,
      mode: () => useStore.getState().mode,
      hint: (text, via) => {
        useStore.getState().notify(text);
        traceAction("blockedClick", "click", via === undefined ? undefined : { text: via });
      },
      mac: isMac(),
    });
  }, [hardcore]);

  useEffect(() => {
    // A failing read keeps what was in force: the defaults at first, later the
    // last settings.
    const refresh = () => getConfig().then(setConfig, () => {});
    refresh();
    const stopUpdates = startUpdates();
    const onFocus = () => {
      setFocused(true);
      refresh();
    };
    const onBlur = () => setFocused(false);
    window.addEventListener("focus", onFocus);
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("focus", onFocus);
      window.removeEventListener("blur", onBlur);
      stopUpdates();
    };
  }, []);

  useEffect(() => followSettings(config), [config]);

  // What is wrong with the settings file is said once each time it changes,
  // and withdrawn once the file is mended. The first-run screen says a broken
  // file on its page, so no notice says it again there.
  const settingsProblem = config?.problem ?? null;
  const settingsBroken = config?.broken === true;
  const saidOnPage = settingsBroken && mode === "firstRun";
  useEffect(() => {
    if (settingsProblem === null || saidOnPage) return;
    const { notify, dropNotice } = useStore.getState();
    notify(settingsProblem, { error: settingsBroken });
    return () => dropNotice(settingsProblem);
  }, [settingsProblem, settingsBroken, saidOnPage]);

  const style: Record<string, string> = themeVariables(resolveTheme(config?.theme), focused);
  if (config) {
    style["--ve-grid-width"] = `${config.gridWidth}px`;
    style["--ve-cell-font-size"] = `${config.fontSize}px`;
  }

  return (
    <main
      ref={main}
      data-mode={mode}
      className="relative flex h-full flex-col overflow-hidden rounded-[10px] bg-(--ve-bg) text-(--ve-fg)"
      style={style as CSSProperties}
    >
      <div className="h-(--ve-drag-bar) shrink-0" data-drag-region />
      <TabMoves />
      <BoardMoves memory={memory} pickerUp={newTaskPicking} />
      <EditorLayers overInbox={inboxShown} />
      <PostponeEntry memory={memory} />
      {mode === "help" && <HotkeysOverlay under={memory.under} />}
      {mode === "syncHelp" && <SyncHelp memory={memory} />}
      {mode === "palette" && (
        <Palette under={memory.under} state={{ syncProblem, ...paletteUpdates }} run={(id) => runFromPalette(id, memory, handlers)} />
      )}
      {typeof target === "string" && !inboxShown && (
        <div data-margin-rule className="pointer-events-none absolute top-[11.5px] bottom-[6px] left-[calc(var(--ve-chrome-width)-2px)] w-[2px] bg-(--ve-grid-line)" />
      )}
      <FileOntoPanel />
      <NoticeToast onUndo={() => handlers.undo?.()} />
    </main>
  );
}

// What a trace line records of the state before and after an action. The
// folder is null while the Inbox shows or a task of the Inbox is read.
function snapshot() {
  const { mode, pageIndex, cell, marks } = useStore.getState();
  const path = currentFolder();
  const read = peekedItem();
  const folder = path === null || useInbox.getState().shown || readingInboxTask(mode) ? null : folderName(path);
  const query = mode === "filter" ? useReading.getState().query : null;
  const held = useMoves.getState().held?.id ?? null;
  return { mode, folder, page: pageIndex + 1, cell, marks: marks.size, query, held, reading: read?.id ?? null };
}
