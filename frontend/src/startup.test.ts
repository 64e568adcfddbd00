import { describe, expect, it } from "vitest";
import { detectShown } from "./startup";

function harness() {
  const frames: (() => void)[] = [];
  const timers: (() => void)[] = [];
  const fired: string[] = [];
  const screenDrawn = detectShown((t) => fired.push(t), {
    raf: (cb) => frames.push(cb),
    setTimer: (cb) => timers.push(cb),
  });
  const frame = () => frames.shift()?.();
  return { frame, timer: () => timers.shift()?.(), screenDrawn, fired };
}

describe("detectShown", () => {
  it("fires on the second animation frame", () => {
    const h = harness();
    h.frame();
    expect(h.fired).toEqual([]);
    h.frame();
    h.timer();
    expect(h.fired).toEqual(["frame"]);
  });

  it("fires on the timer when no frame runs", () => {
    const h = harness();
    h.timer();
    h.frame();
    h.frame();
    expect(h.fired).toEqual(["timer"]);
  });

  it.each(["folder", "firstRun"] as const)("fires on the first screen (%s) only while no frame has run", (screen) => {
    const h = harness();
    h.screenDrawn(screen);
    h.screenDrawn("folder");
    expect(h.fired).toEqual([screen]);

    const late = harness();
    late.frame();
    late.screenDrawn(screen);
    late.timer();
    expect(late.fired).toEqual(["timer"]);
  });
});
