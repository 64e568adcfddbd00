import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../board/actions";
import { GRID_ORDER } from "../grid";
import type { FolderView } from "../client";
import { useSession } from "../folders/session";
import { createModeMemory } from "../modes";
import { useStore } from "../store";
import { actionHandlers, scheduleSweep } from "./actions";
import { editorSessionCount, isOpenInExternalEditor } from "../editorSessions";
import { backEnd, type Answer } from "../testing/backEnd";


const view: FolderView = {
  pages: [{ id: "page-1", name: null, cells: GRID_ORDER.map((cell) => ({ cell, id: cell === "A1" ? "T1" : null, title: "One", star: false, body: "" })) }],
  problems: [],
  waiting: [],
  frozen: [],
};
const handlers = actionHandlers(createModeMemory());
const state = useStore.getState;
const settled = () => new Promise((done) => setTimeout(done, 0));

beforeEach(() => {
  useSession.setState({ target: "/r/Work", tabs: ["Work"], active: 0, views: { "/r/Work": view } });
  useStore.setState({ ...useStore.getInitialState(), cell: "A1" });
});
afterEach(() => {
  delete window.webkit;
  state().clearNotice();
  vi.useRealTimers();
});

describe("the external editor", () => {
  it("counts a session while the editor is open and ends it when the editor fails", async () => {
    let fail: (answer: Answer) => void = () => {};
    const sent = backEnd((call) => (call.cmd === "open_in_editor" ? new Promise((done) => (fail = done)) : { ok: true, value: view }));
    handlers.externalEditor!();
    await settled();
    expect(sent[0]).toEqual({ cmd: "open_in_editor", args: { path: "/r/Work", id: "T1" } });
    expect([editorSessionCount(), isOpenInExternalEditor("T1")]).toEqual([1, true]);
    fail({ ok: false, error: "No editor configured." });
    await settled();
    expect([editorSessionCount(), isOpenInExternalEditor("T1")]).toEqual([0, false]);
    expect(state().notice).toMatchObject({ text: "No editor configured.", error: true });
  });
});

describe("delete", () => {
  it("keeps the marks and says why when the back end refuses", async () => {
    backEnd(() => ({ ok: false, error: "disk full" }));
    state().toggleMark("A1");
    handlers.delete!();
    await settled();
    await settled();
    expect(state().notice).toMatchObject({ text: "Could not delete: disk full", error: true });
    expect([...state().marks]).toEqual(["A1"]);
  });
});

describe("the image sweep", () => {
  it("sweeps only the folder of the last delete, 15 s after it", async () => {
    vi.useFakeTimers();
    const sent = backEnd(() => ({ ok: true, value: 1 }));
    scheduleSweep("/r/Work");
    vi.advanceTimersByTime(10_000);
    scheduleSweep("/r/Home");
    vi.advanceTimersByTime(14_999);
    expect(sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent).toEqual([{ cmd: "sweep_assets", args: { path: "/r/Home" } }]);
    expect(state().notice?.text).toBe("Removed 1 unused image");
  });
});
