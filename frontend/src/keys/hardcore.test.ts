import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Mode } from "../modes";
import { guardHardcore, hardcoreHint } from "./hardcore";

const LEAD = "Hardcore mode is on: the mouse is off.";

describe("hardcoreHint", () => {
  it.each<[string | null, string | null, Mode, boolean, string]>([
    ["3", null, "normal", false, " Press 3."],
    ["ArrowDown/ArrowUp Enter", "navDown", "normal", false, " Press ↓ / ↑, then ↵."],
    ["Tab Enter", null, "normal", false, " Press ⇥, then ↵."],
    [null, "navLeft navDown navUp navRight", "normal", false, " Press h / j / k / l."],
    [null, "pageNext pagePrev", "normal", false, " Press Alt J / Alt K."],
    [null, "forceSync", "normal", false, " Press Ctrl K, then type sy."],
    [null, "forceSync", "normal", true, " Press ⌘ K, then type sy."],
    [null, "forceSync", "palette", false, " Type sy, then press ↵."],
    [null, "addTask", "palette", false, " Press i."], // the keys of its source entry
    [null, "nope forceSync", "normal", false, " Press Ctrl K, then type sy."],
    [null, "nope", "normal", false, " Use the keyboard."],
    [null, "", "normal", false, " Use the keyboard."],
    [null, null, "normal", false, " Use the keyboard."],
  ])("data-key %j, ids %j in %s", (keys, ids, mode, mac, rest) => {
    expect(hardcoreHint(keys, ids, mode, mac).text).toBe(LEAD + rest);
  });

  it("traces the keys or ids when there are any", () => {
    expect(hardcoreHint("3", "x", "normal", false).via).toBe("3");
    expect(hardcoreHint(null, "forceSync", "normal", false).via).toBe("forceSync");
    expect(hardcoreHint(null, "", "normal", false).via).toBeUndefined();
  });
});

describe("guardHardcore", () => {
  let mode: Mode;
  let unguard: () => void;
  const hint = vi.fn();
  const reached = vi.fn();

  beforeEach(() => {
    mode = "normal";
    hint.mockClear();
    reached.mockClear();
    document.body.innerHTML = `
      <main id="main">
        <div id="bar" data-drag-region></div>
        <button id="page3" data-key="3"><span id="digit">3</span></button>
        <div id="cell" data-action="navLeft navDown navUp navRight" data-dblclick-action="peek"></div>
        <div id="plain"><span id="text">x</span></div>
        <a id="link" href="https://example.org"><span id="linktext">l</span></a>
        <input id="field">
        <div role="dialog"><div id="indialog">d</div></div>
        <button id="bare"></button>
      </main>
      <button id="outside" data-action="forceSync"></button>`;
    document.getElementById("main")!.addEventListener("click", reached);
    unguard = guardHardcore(document, {
      root: () => document.getElementById("main"),
      mode: () => mode,
      hint: (text, via) => hint(text.slice(LEAD.length), via),
      mac: false,
    });
  });
  afterEach(() => unguard());

  const fire = (id: string, type: string) => {
    const event = type === "wheel" ? new WheelEvent(type, { bubbles: true, cancelable: true }) : new MouseEvent(type, { bubbles: true, cancelable: true });
    document.getElementById(id)!.dispatchEvent(event);
    return event.defaultPrevented;
  };

  it("stops clicks on controls and answers them with their keys", () => {
    expect(fire("digit", "click")).toBe(true);
    expect(fire("cell", "contextmenu")).toBe(true);
    expect(fire("bare", "click")).toBe(true);
    expect(reached).not.toHaveBeenCalled();
    expect(hint.mock.calls).toEqual([
      [" Press 3.", "3"],
      [" Press h / j / k / l.", "navLeft navDown navUp navRight"],
      [" Use the keyboard.", undefined],
    ]);
  });

  it("answers a double click only where it stands for a command, and presses silently", () => {
    expect(fire("cell", "dblclick")).toBe(true);
    expect(fire("page3", "dblclick")).toBe(true);
    expect(fire("page3", "mousedown")).toBe(true);
    expect(hint.mock.calls).toEqual([[" Press ↵.", "peek"]]);
  });

  it("lets drag regions, links, the focused field, plain text and dialogs through", () => {
    for (const id of ["bar", "linktext", "text", "indialog"]) expect(fire(id, "click"), id).toBe(false);
    document.getElementById("field")!.focus();
    expect(fire("field", "click")).toBe(false);
    expect(fire("field", "mousedown")).toBe(false);
    expect(reached).toHaveBeenCalledTimes(5);
    expect(hint).not.toHaveBeenCalled();
  });

  it("keeps the focus where it is when pressing outside controls", () => {
    document.getElementById("field")!.focus();
    expect(fire("text", "mousedown")).toBe(true);
    (document.activeElement as HTMLElement).blur();
    expect(fire("text", "mousedown")).toBe(false);
  });

  it("swallows the wheel, and guards nothing on the first-run screen or outside the root", () => {
    expect(fire("text", "wheel")).toBe(true);
    expect(fire("outside", "click")).toBe(false);
    mode = "firstRun";
    expect(fire("digit", "click")).toBe(false);
    expect(fire("text", "wheel")).toBe(false);
    expect(hint).not.toHaveBeenCalled();
  });

  it("removes its listeners", () => {
    unguard();
    expect(fire("digit", "click")).toBe(false);
    unguard = () => {};
  });
});
