import { afterEach, describe, expect, it, vi } from "vitest";
import { callCommand } from "./client";
import { folderDrawn, sendStartupReport, startWindowShown } from "./boot";
import { afterStart, markStartup } from "./startup";
import { backEnd } from "./testing/backEnd";

type Marks = { name: string; end?: number }[];

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("the bootstrap", () => {
  it("shows a window that runs no frames with the first folder, then reports once", async () => {
    vi.useFakeTimers();
    const frames: (() => void)[] = [];
    vi.stubGlobal("requestAnimationFrame", (cb: () => void) => frames.push(cb));
    const pending: (() => void)[] = [];
    const sent = backEnd(() => new Promise((resolve) => pending.push(() => resolve({ ok: true, value: null }))));
    // Answers the calls sent so far; no timer runs out meanwhile.
    const settle = async () => {
      pending.splice(0).forEach((resolve) => resolve());
      await vi.advanceTimersByTimeAsync(1);
    };

    markStartup("ui: bundle running");
    const afterwards: string[] = [];
    afterStart(() => afterwards.push("waited"));
    startWindowShown();
    const early = callCommand("get_config");
    await settle();
    await early;

    const loadRest = vi.fn();
    folderDrawn(loadRest); // no frame has run: the hidden window is shown now
    expect(sent.map((c) => c.cmd)).toEqual(["get_config", "app_ready"]);
    expect(afterwards).toEqual([]);
    const late = callCommand("load_folder", { path: "/x" });
    folderDrawn(loadRest);
    expect(loadRest).not.toHaveBeenCalled();
    frames.splice(0).forEach((frame) => frame()); // the detection's frame and the report's first
    frames.splice(0).forEach((frame) => frame());
    sendStartupReport(); // the 15-second timer comes too late to send again
    await settle();
    await late;

    const reports = sent.filter((c) => c.cmd === "startup_report");
    expect(reports.length).toBe(1);
    expect(loadRest).toHaveBeenCalledTimes(1);
    const marks = reports[0].args.marks as Marks;
    expect(marks.map((m) => m.name)).toEqual([
      "ui: bundle running",
      "invoke get_config",
      "ui: shown with the folder, no frames while hidden",
      "ui: issues on screen",
    ]);
    expect(marks[1].end).toBeTypeOf("number");
    expect(sent.filter((c) => c.cmd === "app_ready").length).toBe(1);
    // What waited for the start runs once the board is painted, and later work at once.
    afterStart(() => afterwards.push("late"));
    expect(afterwards).toEqual(["waited", "late"]);
  });
});
