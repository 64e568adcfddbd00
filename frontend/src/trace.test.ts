import { afterEach, describe, expect, it, vi } from "vitest";
import { decideTrace, setTraceSnapshot, traceAction, type TraceSnapshot } from "./trace";

const snap = (mode: string): TraceSnapshot => ({ mode, folder: "Work", page: 1, cell: "A1", marks: 0, query: null, held: null, reading: null });

afterEach(() => vi.useRealTimers());

describe("traceAction", () => {
  it("writes before and after in key order once the trace is on", async () => {
    vi.useFakeTimers({ now: 1_700_000_000_000 });
    let mode = "normal";
    setTraceSnapshot(() => snap(mode));
    const send = vi.fn(async (_line: string) => null);

    await decideTrace(async () => "true");
    traceAction("palette", "key", { key: "Mod+K" }, send);
    vi.runAllTimers();
    expect(send).not.toHaveBeenCalled();

    await decideTrace(async () => true);
    traceAction("palette", "key", { key: "Mod+K" }, send);
    mode = "palette";
    vi.runAllTimers();
    expect(send).toHaveBeenCalledTimes(1);
    const line = send.mock.calls[0][0];
    expect(Object.keys(JSON.parse(line))).toEqual(["t", "action", "via", "key", "before", "after"]);
    expect(JSON.parse(line)).toMatchObject({ t: 1_700_000_000_000, action: "palette", before: { mode: "normal" }, after: { mode: "palette" } });

    await decideTrace(async () => {
      throw "no";
    });
    traceAction("back", "key", undefined, send);
    vi.runAllTimers();
    expect(send).toHaveBeenCalledTimes(1);
  });

  it("ignores failures in taking snapshots and in sending", async () => {
    vi.useFakeTimers();
    await decideTrace(async () => true);
    setTraceSnapshot(() => {
      throw new Error("broken");
    });
    expect(() => traceAction("x", "click")).not.toThrow();
    setTraceSnapshot(() => snap("normal"));
    traceAction("x", "click", undefined, async () => {
      throw "gone";
    });
    expect(() => vi.runAllTimers()).not.toThrow();
  });
});
