import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Mode } from "../modes";
import { useStore } from "../store";
import { bindKeys, type HandlerMap } from "./bind";

const ran: string[] = [];
const handler = (id: string) => () => void ran.push(id);
const handlers: HandlerMap = Object.fromEntries(
  ["navDown", "moveDown", "carryPageDown", "palette", "back", "markAll", "pageNext", "scrollDown", "moveToNextPage", "toggleHelp", "postpone", "zoomIn"].map(
    (id) => [id, handler(id)],
  ),
);
let unbind: () => void;

beforeEach(() => {
  ran.length = 0;
  useStore.setState({ mode: "normal" });
  document.body.innerHTML = `<div id="plain" tabindex="0"></div><input id="field"><div id="editable" contenteditable="true"></div>`;
  unbind = bindKeys(document, () => handlers, { traced: false, mac: false });
});
afterEach(() => unbind());

function press(key: string, code: string, mods: KeyboardEventInit = {}, from = "plain") {
  const target = document.getElementById(from)!;
  target.focus();
  const event = new KeyboardEvent("keydown", { key, code, bubbles: true, cancelable: true, ...mods });
  target.dispatchEvent(event);
  return event.defaultPrevented;
}

const inMode = (mode: Mode, fn: () => void) => {
  useStore.setState({ mode });
  fn();
  return ran.splice(0);
};

describe("bindKeys", () => {
  it("follows the mode at once", () => {
    const j = () => press("j", "KeyJ");
    expect(inMode("normal", j)).toEqual(["navDown"]);
    expect(inMode("move", j)).toEqual(["moveDown"]);
    expect(inMode("movePage", j)).toEqual(["carryPageDown"]);
    expect(inMode("create", j)).toEqual([]);
  });

  it("gives one key different meanings by mode", () => {
    const altJ = () => press("j", "KeyJ", { altKey: true });
    expect(inMode("postponed", altJ)).toEqual(["pageNext"]);
    expect(inMode("peek", altJ)).toEqual(["scrollDown"]);
    expect(inMode("move", altJ)).toEqual(["moveToNextPage"]);
  });

  it("prevents the default of a matched key only", () => {
    expect(press(" ", "Space")).toBe(true);
    expect(press("q", "KeyQ")).toBe(false);
    expect(press("i", "KeyI")).toBe(false); // live, but no handler yet
    expect(ran).toEqual(["postpone"]);
  });

  it("leaves typing to fields but Ctrl keys and Escape, and never selects all there", () => {
    for (const from of ["field", "editable"]) {
      expect(press("j", "KeyJ", {}, from)).toBe(false);
      expect(press("?", "Slash", { shiftKey: true }, from)).toBe(false);
      expect(press("a", "KeyA", { ctrlKey: true }, from)).toBe(false);
      expect(press("k", "KeyK", { ctrlKey: true }, from)).toBe(true);
      expect(press("Escape", "Escape", {}, from)).toBe(true);
    }
    expect(ran).toEqual(["palette", "back", "palette", "back"]);
    ran.length = 0;
    expect(press("a", "KeyA", { ctrlKey: true })).toBe(true);
    expect(ran).toEqual(["markAll"]);
  });

  it("fires on repeats and not while an input method composes", () => {
    press("=", "Equal", { ctrlKey: true, repeat: true });
    press("=", "Equal", { ctrlKey: true, isComposing: true });
    expect(ran).toEqual(["zoomIn"]);
  });

  it("takes a replaced handler at once and stops when unbound", () => {
    let current: HandlerMap = { back: handler("first") };
    unbind();
    unbind = bindKeys(document, () => current, { traced: false, mac: false });
    press("Escape", "Escape");
    current = { back: handler("second") };
    press("Escape", "Escape");
    unbind();
    press("Escape", "Escape");
    expect(ran).toEqual(["first", "second"]);
  });

  it("never binds the keys the @-completion menu handles itself", () => {
    unbind();
    unbind = bindKeys(document, () => ({ walkMentions: handler("walk"), completeMention: handler("complete"), navUp: handler("navUp") }), {
      traced: false,
      mac: false,
    });
    expect(press("Tab", "Tab")).toBe(false);
    press("ArrowUp", "ArrowUp");
    press("↑", "ArrowUp");
    expect(ran).toEqual(["navUp"]);
  });

  it("keeps a matched key from listeners further out", () => {
    const outer = vi.fn();
    window.addEventListener("keydown", outer);
    press("Escape", "Escape");
    press("q", "KeyQ");
    window.removeEventListener("keydown", outer);
    expect(outer).toHaveBeenCalledTimes(1);
  });
});
