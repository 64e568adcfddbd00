import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { holdFocus } from "./focus";

// A page behind a layer that takes the keys: the rail's button and the status
// corner's button outside it; in the layer a query, a list that only the
// layer's own keys focus, and a button; a second layer on top when asked.
const PAGE = `
  <button id="rail">p</button>
  <section id="layer" data-holds-focus>
    <input id="query">
    <div id="list" tabindex="-1"><button id="row" tabindex="-1">row</button></div>
    <button id="close">close</button>
    <button id="off" disabled>off</button>
  </section>
  <button id="status">this computer only</button>`;

let unbind: () => void;
beforeEach(() => {
  unbind = holdFocus(window);
});
afterEach(() => {
  unbind();
  document.body.innerHTML = "";
});

/** Whether Tab (Shift+Tab when `back`) pressed with the focus on `at` keeps
 * the browser from moving the focus, WebKitGTK's Shift+Tab being "Unidentified"
 * with the code Tab. */
function held(at: string, back: boolean, init: KeyboardEventInit = {}): boolean {
  const target = document.getElementById(at) ?? document.body;
  target.focus();
  const event = new KeyboardEvent("keydown", {
    key: back ? "Unidentified" : "Tab",
    code: "Tab",
    shiftKey: back,
    bubbles: true,
    cancelable: true,
    ...init,
  });
  target.dispatchEvent(event);
  return event.defaultPrevented;
}

describe("the focus in a layer that takes the keys", () => {
  it.each([
    { key: "Shift+Tab", at: "query", held: true },
    { key: "Tab", at: "query", held: false },
    { key: "Shift+Tab", at: "list", held: false },
    { key: "Tab", at: "list", held: false },
    { key: "Tab", at: "close", held: true },
    { key: "Shift+Tab", at: "close", held: false },
    { key: "Tab", at: "body", held: true },
    { key: "Shift+Tab", at: "body", held: true },
    { key: "Shift+Tab", at: "status", held: true },
  ])("$key with the focus on $at keeps the focus where it is: $held", ({ key, at, held: expected }) => {
    document.body.innerHTML = PAGE;
    expect(held(at, key === "Shift+Tab")).toBe(expected);
  });

  it("follows the layer on top", () => {
    document.body.innerHTML = `${PAGE}<div id="top" data-holds-focus><input id="name"><button id="ok">ok</button></div>`;
    expect(held("name", false)).toBe(false);
    expect(held("ok", false)).toBe(true);
    expect(held("query", false)).toBe(true);
  });

  it("leaves Tab alone without a layer, or with Control, Alt or Command", () => {
    document.body.innerHTML = PAGE.replace(" data-holds-focus", "");
    expect(held("query", true)).toBe(false);
    document.body.innerHTML = PAGE;
    expect(held("query", true, { ctrlKey: true })).toBe(false);
    expect(held("query", true, { altKey: true })).toBe(false);
    expect(held("query", true, { metaKey: true })).toBe(false);
    // Another key is not a Tab.
    expect(held("query", true, { code: "KeyT" })).toBe(false);
  });
});
