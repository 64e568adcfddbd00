import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { coreHandlers, NO_PANELS, runFromPalette, type Panels } from "./coreActions";
import type { CommandId } from "./keys/table";
import { createModeMemory, type ModeMemory } from "./modes";
import { useStore } from "./store";

const state = () => useStore.getState();
let memory: ModeMemory;
let run: (id: CommandId) => void;

function withPanels(panels: Panels) {
  const handlers = coreHandlers(memory, panels);
  run = (id) => handlers[id]!();
}

beforeEach(() => {
  useStore.setState(useStore.getInitialState());
  memory = createModeMemory();
  withPanels(NO_PANELS);
});
afterEach(() => state().clearNotice());

describe("toggles", () => {
  it("opens the palette and the Hotkeys over the mode and returns to it", () => {
    state().setMode("peek");
    run("palette");
    expect(state().mode).toBe("palette");
    run("palette");
    expect(state().mode).toBe("peek");
    state().setMode("inbox");
    run("toggleHelp");
    expect([state().mode, memory.under]).toEqual(["help", "inbox"]);
    run("toggleHelp");
    expect(state().mode).toBe("inbox");
  });
});

describe("Escape", () => {
  it("clears the error, then the marks, then returns from postponed", () => {
    useStore.setState({ pageCount: 2, pageIndex: 2, mode: "postponed", marks: new Set(["X"]) });
    state().notify("broken", { error: true });
    run("back");
    expect([state().notice, state().marks.size, state().mode]).toEqual([null, 1, "postponed"]);
    run("back");
    expect([state().marks.size, state().mode]).toEqual([0, "postponed"]);
    run("back");
    expect(state().mode).toBe("postponed");
  });

  it("never clears a plain notice", () => {
    state().notify("saved");
    run("back");
    expect(state().notice?.text).toBe("saved");
  });

  it("closes an overlay to the mode under, with marks cleared first", () => {
    state().setMode("move");
    run("toggleHelp");
    useStore.setState({ marks: new Set(["A1"]) });
    run("back");
    expect(state().mode).toBe("help");
    run("back");
    expect(state().mode).toBe("move");
  });

  it("returns from reading, postpone entry and the filter where they came from", () => {
    memory.peekFrom = "inbox";
    state().setMode("peek");
    run("back");
    expect(state().mode).toBe("inbox");

    memory.enteredFrom = "postponed";
    state().setMode("wait");
    run("back");
    expect(state().mode).toBe("postponed");

    const emptyFilter = vi.fn();
    withPanels({ ...NO_PANELS, emptyFilter });
    memory.filterFrom = "inbox";
    state().setMode("filter");
    run("back");
    expect(state().mode).toBe("inbox");
    memory.filterFrom = "normal";
    state().setMode("filter");
    run("back");
    expect(state().mode).toBe("normal");
    expect(emptyFilter).toHaveBeenCalledTimes(2);
  });

  it("hands dialogs, pickers and moves to the views that own them", () => {
    const close = vi.fn();
    let open = true;
    withPanels({ ...NO_PANELS, state: () => ({ ...NO_PANELS.state(), fileOnto: open }), close });
    state().setMode("inbox");
    run("back");
    expect(close).toHaveBeenCalledWith("closeFileOnto");
    expect(state().mode).toBe("inbox");
    open = false;
    run("back");
    expect(state().mode).toBe("normal");
  });

  it("does nothing on the first-run screen", () => {
    state().setMode("firstRun");
    run("back");
    expect(state().mode).toBe("firstRun");
  });
});

describe("zoom keys", () => {
  it("step and reset the zoom", () => {
    run("zoomIn");
    run("zoomIn");
    expect(state().zoom).toBe(1.25);
    run("zoomOut");
    expect(state().zoom).toBe(1.1);
    run("zoomReset");
    expect(state().zoom).toBe(1);
  });
});

describe("runFromPalette", () => {
  it("runs the command in the mode the palette was opened from", () => {
    state().setMode("peek");
    run("palette");
    const seen: string[] = [];
    runFromPalette("forceSync", memory, { forceSync: () => seen.push(state().mode) });
    expect(seen).toEqual(["peek"]);
    expect(state().mode).toBe("peek");
  });
});
