import { Board } from "./Board";
import { TabStrip } from "../tabs/TabStrip";
import { NameDialog } from "../tabs/NameDialog";
import { currentView, useSession } from "../folders/session";
import type { ModeMemory } from "../modes";
import { useStore } from "../store";
import { movePanels, sendTo, useMoves } from "../moves/actions";
import { FolderPicker } from "../moves/FolderPicker";
import { MovePanel } from "../moves/MovePanels";
import { movePreview, reorder, roomPreview } from "../moves/rules";

/** The tab strip, in the carried order while a tab is moved. */
export function TabMoves() {
  const tabMove = useMoves((s) => s.tabMove);
  const tabs = useSession((s) => s.tabs);
  return tabMove ? <TabStrip order={reorder(tabs, tabMove.from, tabMove.to)} carried={tabMove.folder} /> : <TabStrip />;
}

/** The board with the move previews, the panels, the picker and the name
 * dialog; `pickerUp` tells of another feature's folder picker. */
export function BoardMoves({ memory, pickerUp = false }: { memory: ModeMemory; pickerUp?: boolean }) {
  const { held, pageMove, picker, dialog, flashed, room } = useMoves();
  const mode = useStore((s) => s.mode);
  // Whether the cursor stands on the cell being made room in, not the cursor
  // itself: a cursor move redraws the sheet, not the whole board.
  const onRoom = useStore((s) => room !== null && s.cell === room.cell);
  const pageIndex = useStore((s) => s.pageIndex);
  useSession((s) => s.views);
  const view = currentView();
  const page = view?.pages[pageIndex];
  const preview =
    held && page
      ? movePreview(page, held)
      : room && page && mode === "create" && onRoom
        ? { page: roomPreview(page, room.cell, room.room), displaced: null }
        : null;
  const pages = view?.pages.length ?? 0;
  const railOrder = pageMove ? reorder(Array.from({ length: pages }, (_, i) => i), pageMove.from, pageMove.to) : null;
  const panels = movePanels(memory);
  const closePanel = () => {
    if (mode === "move") {
      useMoves.setState({ held: null });
      useStore.getState().setMode(memory.enteredFrom);
    } else panels.close(mode === "movePage" ? "cancelPageMove" : "cancelTabMove");
  };
  return (
    <Board
      preview={preview}
      flashed={flashed}
      railOrder={railOrder}
      railSelected={pageMove?.to}
      onRailSend={(index) => void sendTo(index, false, memory)}
      pickerUp={pickerUp || picker !== null}
      floating={
        <>
          {!(mode === "move" && picker) && <MovePanel mode={mode} returnMode={memory.enteredFrom} pages={pages} close={closePanel} />}
          {picker && <FolderPicker key={picker.title} picker={picker} close={() => useMoves.setState({ picker: null })} />}
          {dialog && <NameDialog key={dialog.title} dialog={dialog} close={() => useMoves.setState({ dialog: null })} />}
        </>
      }
    />
  );
}
