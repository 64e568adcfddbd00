import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HOLD_LIMIT_MS, holdKeys } from "./hold";

let keys: string[];
const listen = (event: KeyboardEvent) => keys.push(`${event.ctrlKey ? "Ctrl+" : ""}${event.key}`);
const press = (key: string, init: KeyboardEventInit = {}) => document.body.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init }));

beforeEach(() => {
  keys = [];
  document.addEventListener("keydown", listen);
  vi.useFakeTimers();
});

afterEach(() => {
  document.removeEventListener("keydown", listen);
  vi.useRealTimers();
});

describe("holding keys", () => {
  it("passes the held presses on in order, with their modifiers, once released to replay", () => {
    const release = holdKeys();
    press("j");
    press("d", { ctrlKey: true });
    expect(keys).toEqual([]);
    release(true);
    expect(keys).toEqual(["j", "Ctrl+d"]);
    press("k");
    expect(keys).toEqual(["j", "Ctrl+d", "k"]);
  });

  it("drops the held presses when released without replay, and a second release does nothing", () => {
    const release = holdKeys();
    press("j");
    release(false);
    release(true);
    expect(keys).toEqual([]);
    press("k");
    expect(keys).toEqual(["k"]);
  });

  it("lets keys through again after its limit, dropping what it held", () => {
    const release = holdKeys();
    press("j");
    vi.advanceTimersByTime(HOLD_LIMIT_MS);
    press("k");
    release(true);
    expect(keys).toEqual(["k"]);
  });

  it("keeps a held press from its default action", () => {
    const release = holdKeys();
    const event = new KeyboardEvent("keydown", { key: "j", bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    release(false);
  });
});
