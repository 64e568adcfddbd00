import { beforeEach, describe, expect, it } from "vitest";
import type { FolderView, WaitingView } from "../client";
import { useSession } from "../folders/session";
import { createModeMemory } from "../modes";
import { onScreen, operandsOf, viewOf } from "../screen";
import { useStore } from "../store";
import { postponedSlots, selectedWaiting, stepPostponed, usePostponed } from "./list";

const PATH = "/repo/Work";
const waiting = (id: string, date = "2999-01-01"): WaitingView => ({ id, title: id, date, star: false, bumped: false, body: "", exact: false });
const view = (...rows: WaitingView[]): FolderView => ({ pages: [{ id: "page-1", name: null, cells: [] }], problems: [], waiting: rows, frozen: [] });
const load = (v: FolderView) => useSession.setState({ views: { [PATH]: v } });

describe("the Postponed list while its page is open", () => {
  beforeEach(() => {
    useStore.setState({ mode: "normal", pageCount: 1, pageIndex: 0, marks: new Set() });
    useSession.setState({ target: PATH, tabs: ["Work"], active: 0, views: {} });
    load(view(waiting("a"), waiting("b"), waiting("c"), waiting("due", "2000-01-01")));
    useStore.getState().setPage(1);
  });

  it("lists what is not due, selects the first row, and keeps places as rows come and go", () => {
    expect(useStore.getState().mode).toBe("postponed");
    expect(postponedSlots()).toEqual(["a", "b", "c"]);
    expect(selectedWaiting()).toBe("a");
    load(view(waiting("c"), waiting("a"), waiting("d")));
    expect(postponedSlots()).toEqual(["a", null, "c", "d"]);
    // Leaving and entering again takes the order afresh.
    useStore.getState().setPage(0);
    useStore.getState().setPage(1);
    expect(postponedSlots()).toEqual(["c", "a", "d"]);
  });

  it("operands are the marked rows in list order, then the selected row; marks of rows that left go", () => {
    useStore.getState().markAll(["c", "b"]);
    stepPostponed(1);
    stepPostponed(1);
    const ids = () => operandsOf(onScreen(createModeMemory()), useStore.getState().marks).map((task) => task.id);
    expect(ids()).toEqual(["b", "c"]);
    stepPostponed(1);
    expect(useStore.getState().notice?.text).toBe("Back at the top");
    expect(ids()).toEqual(["b", "c", "a"]);
    load(view(waiting("a"), waiting("c")));
    expect([...useStore.getState().marks]).toEqual(["c"]);
  });

  it("a task back by undo is listed after the others, and the undo can select it", () => {
    const seen = viewOf("postponed")!;
    expect(seen.listed!()).toEqual(["a", "b", "c"]);
    load(view(waiting("a"), waiting("b"), waiting("c"), waiting("back")));
    expect(seen.answer().tasks.map((task) => task.id)).toEqual(["a", "b", "c", "back"]);
    seen.select!("back");
    expect(selectedWaiting()).toBe("back");
    expect(usePostponed.getState().selected).toBe(3);
  });
});
