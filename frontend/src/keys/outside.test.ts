import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { keysHandled } from "./bind";
import { bindOutsideKeys } from "./outside";

let unbind: () => void;
const selectTab = vi.fn();
const digit = vi.fn((n: number) => n <= 3);

beforeEach(() => {
  selectTab.mockClear();
  digit.mockClear();
  unbind = bindOutsideKeys(window, () => ({ selectTab, digit }));
  document.body.innerHTML = `<div id="plain"></div><input id="field"><div contenteditable="true"><p id="editable">x</p></div>`;
});
afterEach(() => unbind());

function press(id: string, key: string, code: string, mods: KeyboardEventInit = {}) {
  const event = new KeyboardEvent("keydown", { key, code, bubbles: true, cancelable: true, ...mods });
  document.getElementById(id)!.dispatchEvent(event);
  return event.defaultPrevented;
}

describe("keys outside the table", () => {
  it("keeps Ctrl+W and Ctrl+F from the web view everywhere", () => {
    expect(press("field", "w", "KeyW", { ctrlKey: true })).toBe(true);
    expect(press("plain", "F", "KeyF", { ctrlKey: true, shiftKey: true })).toBe(true);
    expect(press("plain", "w", "KeyW")).toBe(false);
  });

  it("selects tabs by Ctrl and a digit, also while typing, and always keeps the default", () => {
    expect(press("field", "2", "Digit2", { ctrlKey: true })).toBe(true);
    expect(selectTab).toHaveBeenCalledWith(2);
    expect(digit).not.toHaveBeenCalled();
  });

  it("hands plain digits over and prevents the default only when used", () => {
    expect(press("plain", "3", "Digit3")).toBe(true);
    expect(press("plain", "4", "Digit4")).toBe(false);
    expect(press("plain", "&", "Digit1", { shiftKey: false })).toBe(true); // a layout with shifted digits
    expect(digit.mock.calls.map(([n]) => n)).toEqual([3, 4, 1]);
  });

  it("leaves digits typed into fields and editable elements alone", () => {
    expect(press("field", "1", "Digit1")).toBe(false);
    expect(press("editable", "1", "Digit1")).toBe(false);
    expect(press("plain", "1", "Digit1", { altKey: true })).toBe(false);
    expect(press("plain", "0", "Digit0")).toBe(false);
    expect(digit).not.toHaveBeenCalled();
  });

  it("counts a tab selected or a digit used as a handled key, and nothing else", () => {
    const before = keysHandled();
    press("plain", "2", "Digit2", { ctrlKey: true });
    press("plain", "3", "Digit3");
    expect(keysHandled()).toBe(before + 2);
    press("plain", "4", "Digit4");
    press("field", "1", "Digit1");
    press("plain", "w", "KeyW", { ctrlKey: true });
    expect(keysHandled()).toBe(before + 2);
  });
});
