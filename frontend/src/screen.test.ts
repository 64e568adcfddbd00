import { afterEach, describe, expect, it } from "vitest";
import "./board/actions";
import { GRID_ORDER } from "./grid";
import type { FolderView, PageView } from "./client";
import { useSession } from "./folders/session";
import { createModeMemory, type Mode, type ModeMemory } from "./modes";
import { answerFor, onScreen, operandsOf, viewBehind, viewOf, type ScreenTask } from "./screen";
import { useStore } from "./store";

/** A page from "cell:id" words; every other cell empty. */
function page(grid: string): PageView {
  const at = Object.fromEntries(grid.split(" ").filter(Boolean).map((w) => w.split(":")));
  return { id: "page-1", name: null, cells: GRID_ORDER.map((cell) => ({ cell, id: at[cell] ?? null, title: at[cell] ?? null, star: false, body: "" })) };
}

describe("the view an action works on", () => {
  const memory = (under: Mode, enteredFrom: Mode): ModeMemory => ({ ...createModeMemory(), under, enteredFrom });
  it.each([
    ["normal", "normal", "normal", "grid"],
    ["move", "normal", "normal", "grid"],
    ["peek", "normal", "normal", "peek"],
    ["palette", "peek", "normal", "peek"],
    ["move", "normal", "peek", "peek"],
    ["wait", "normal", "postponed", "postponed"],
    ["help", "move", "inbox", "inbox"], // an overlay over a move begun in the Inbox
    ["syncHelp", "filter", "normal", "filter"],
    ["create", "peek", "peek", "grid"],
  ] as [Mode, Mode, Mode, string][])("%s over %s, entered from %s: %s", (mode, under, from, kind) =>
    expect(viewBehind(mode, memory(under, from))).toBe(kind),
  );
});

describe("operands", () => {
  const view: FolderView = { pages: [page("A1:a B2:b C3:c D4:d")], problems: [], waiting: [], frozen: [] };
  const postponed = viewOf("postponed");
  afterEach(() => {
    useStore.setState(useStore.getInitialState());
    if (postponed) answerFor("postponed", postponed);
  });

  function onBoard(mode: Mode, cell: string, marks: string[]) {
    useSession.setState({ target: "/r/Work", tabs: ["Work"], active: 0, views: { "/r/Work": view } });
    useStore.setState({ mode, cell, marks: new Set(marks), pageCount: 1, pageIndex: 0 });
  }
  const ids = () => operandsOf(onScreen(createModeMemory()), useStore.getState().marks).map((task) => task.id);

  it.each([
    // cursor, marks, operands
    ["C3", ["B2", "A1"], ["a", "b", "c"]], // marks in grid order, then the cursor's task
    ["B2", ["B2", "D4"], ["b", "d"]], // the selected task only once
    ["A2", [], []], // an empty cell and nothing marked
    ["A2", ["A3", "D4"], ["d"]], // a marked empty cell holds no task
  ] as [string, string[], string[]][])("cursor %s, marks %j: %j", (cell, marks, expected) => {
    onBoard("normal", cell, marks);
    expect(ids()).toEqual(expected);
  });

  it("a list's marks count in list order, then the selected row; the grid's selection is the cursor's task in its folder", () => {
    onBoard("normal", "B2", []);
    expect(onScreen(createModeMemory()).selected).toEqual({ id: "b", title: "b", folder: "/r/Work", kind: "task", mark: "B2" });
    const task = (id: string): ScreenTask => ({ id, title: id, folder: "/r/Work", kind: "task", mark: id });
    answerFor("postponed", { answer: () => ({ tasks: ["x", "y", "z"].map(task), selected: task("y") }) });
    onBoard("postponed", "A1", ["z", "x"]);
    expect(ids()).toEqual(["x", "z", "y"]);
  });
});
