import { describe, expect, it, vi } from "vitest";
import { installDragRegions } from "./drag";

describe("installDragRegions", () => {
  it("drags on a primary press on the marked element itself only", () => {
    document.body.innerHTML = `<div id="bar" data-drag-region><span id="child">x</span></div><div id="other"></div>`;
    const start = vi.fn();
    const stop = installDragRegions(document, start);
    const press = (id: string, button = 0) =>
      document.getElementById(id)!.dispatchEvent(new MouseEvent("mousedown", { button, bubbles: true }));
    press("bar", 2);
    press("child");
    press("other");
    expect(start).not.toHaveBeenCalled();
    press("bar");
    expect(start).toHaveBeenCalledTimes(1);
    stop();
    press("bar");
    expect(start).toHaveBeenCalledTimes(1);
  });
});
