import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { notifyError, useStore } from "./store";

const state = () => useStore.getState();
const texts = () => ({ shown: state().notice?.text ?? null, behind: state().errorsBehind.map((n) => n.text) });

beforeEach(() => {
  vi.useFakeTimers();
  useStore.setState(useStore.getInitialState());
});
afterEach(() => {
  state().clearNotice();
  vi.useRealTimers();
});

describe("pages", () => {
  const at = (over: Partial<ReturnType<typeof state>>) => useStore.setState(over);

  it.each([
    // [mode, pageCount, index] -> [pageIndex, mode]
    ["normal", 3, 3, 3, "postponed"],
    ["postponed", 3, 1, 1, "normal"],
    ["move", 3, 3, 3, "move"],
    ["inbox", 3, 2, 2, "inbox"],
    ["normal", 3, 4, 0, "normal"],
    ["normal", 3, -1, 0, "normal"],
    ["normal", 3, 1.5, 0, "normal"],
  ] as const)("setPage in %s with %d pages to %d gives page %d in %s", (mode, pageCount, index, pageIndex, after) => {
    at({ mode, pageCount, pageIndex: 0, cell: "B2", marks: new Set(["C3"]) });
    state().setPage(index);
    expect(state().pageIndex).toBe(pageIndex);
    expect(state().mode).toBe(after);
    const moved = pageIndex !== 0 || Number(index) === 0;
    expect(state().cell).toBe(moved ? "A1" : "B2");
    expect(state().marks.size).toBe(moved ? 0 : 1);
  });

  it.each([
    // [pageCount, pageIndex, new count] -> [pageIndex, cell, marks]
    [3, 3, 5, 5, "B2", 1], // the Postponed page stays the Postponed page
    [3, 3, 2, 2, "B2", 1],
    [3, 1, 2, 1, "B2", 1], // still a page: only the count changes
    [3, 2, 2, 1, "A1", 0], // shrunk below the current page: the new last page
    [3, 0, 0, 0, "A1", 0],
    [3, 2, 3, 2, "B2", 1], // same count: nothing
  ])("setPageCount from %d pages on %d to %d gives page %d", (pageCount, pageIndex, count, index, cell, marks) => {
    at({ pageCount, pageIndex, cell: "B2", marks: new Set(["C3"]) });
    state().setPageCount(count);
    expect(state().pageCount).toBe(count);
    expect([state().pageIndex, state().cell, state().marks.size]).toEqual([index, cell, marks]);
  });

  it("backOut goes to postponed on the Postponed page, else to normal", () => {
    at({ mode: "inbox", pageCount: 2, pageIndex: 2 });
    state().backOut();
    expect(state().mode).toBe("postponed");
    at({ mode: "create", pageIndex: 1 });
    state().backOut();
    expect(state().mode).toBe("normal");
  });
});

describe("marks", () => {
  it("toggles, replaces and clears, empty cells included", () => {
    state().toggleMark("A1");
    state().toggleMark("B4");
    state().toggleMark("A1");
    expect([...state().marks]).toEqual(["B4"]);
    state().markAll(["C1", "C2"]);
    expect([...state().marks]).toEqual(["C1", "C2"]);
    state().markAll(["C1", "C2"]);
    expect([...state().marks]).toEqual(["C1", "C2"]);
    state().clearMarks();
    expect(state().marks.size).toBe(0);
  });
});

describe("notices", () => {
  const { notify } = state();

  it("replaces a shown non-error notice for good", () => {
    notify("one");
    notify("two");
    expect(texts()).toEqual({ shown: "two", behind: [] });
    vi.advanceTimersByTime(5000);
    expect(texts()).toEqual({ shown: null, behind: [] });
  });

  it("brings a displaced error back after the new notice's time", () => {
    notify("broken", { error: true });
    notify("saved");
    expect(texts()).toEqual({ shown: "saved", behind: ["broken"] });
    vi.advanceTimersByTime(4999);
    expect(texts().shown).toBe("saved");
    vi.advanceTimersByTime(1);
    expect(texts()).toEqual({ shown: "broken", behind: [] });
    vi.advanceTimersByTime(60_000);
    expect(texts().shown).toBe("broken");
  });

  it("queues one text once; the error displaced last comes back first", () => {
    notify("a", { error: true });
    notify("b", { error: true });
    notify("b", { error: true });
    notify("a", { error: true });
    expect(texts()).toEqual({ shown: "a", behind: ["b"] });
    notify("c", { error: true });
    expect(texts()).toEqual({ shown: "c", behind: ["a", "b"] });
    state().clearNotice();
    expect(texts()).toEqual({ shown: "a", behind: ["b"] });
    state().clearNotice();
    state().clearNotice();
    expect(texts()).toEqual({ shown: null, behind: [] });
  });

  it("keeps an undoable notice 15 seconds", () => {
    notify("deleted", { undoable: true });
    vi.advanceTimersByTime(14_999);
    expect(texts().shown).toBe("deleted");
    vi.advanceTimersByTime(1);
    expect(texts().shown).toBe(null);
  });

  it("holds while pointed at and gives the full time again on leaving", () => {
    notify("hello");
    vi.advanceTimersByTime(4000);
    state().holdNotice();
    vi.advanceTimersByTime(60_000);
    expect(texts().shown).toBe("hello");
    state().releaseNotice();
    vi.advanceTimersByTime(4999);
    expect(texts().shown).toBe("hello");
    vi.advanceTimersByTime(1);
    expect(texts().shown).toBe(null);
  });

  it("never starts a timer for a released error", () => {
    notify("bad", { error: true });
    state().holdNotice();
    state().releaseNotice();
    vi.advanceTimersByTime(60_000);
    expect(texts().shown).toBe("bad");
  });

  it("drops queued and shown notices of one text", () => {
    notify("offline", { error: true });
    notify("other", { error: true });
    notify("third", { error: true });
    state().dropNotice("offline");
    expect(texts()).toEqual({ shown: "third", behind: ["other"] });
    state().dropNotice("third");
    expect(texts()).toEqual({ shown: "other", behind: [] });
  });

  it("notifyError humanises and keeps the raw text as details", () => {
    notifyError("Could not star: x.md: Permission denied (os error 13)");
    expect(state().notice).toEqual({
      text: "Could not star: Velmo isn't allowed to change it.",
      undoable: false,
      error: true,
      details: "Could not star: x.md: Permission denied (os error 13)",
    });
    notifyError("Could not star: no such task: X");
    expect(state().notice).toEqual({ text: "Could not star: no such task: X", undoable: false, error: true });
    notifyError("Could not star: no such task: Y", "given");
    expect(state().notice?.details).toBe("given");
  });
});

describe("zoom", () => {
  it("steps, stores and applies the zoom", () => {
    state().zoomBy(1);
    state().zoomBy(1);
    expect(state().zoom).toBe(1.25);
    expect(localStorage.getItem("velmo:zoom")).toBe("1.25");
    expect(document.documentElement.style.getPropertyValue("zoom")).toBe("1.25");
    state().resetZoom();
    expect(state().zoom).toBe(1);
    expect(localStorage.getItem("velmo:zoom")).toBe("1");
  });
});
