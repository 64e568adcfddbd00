import { describe, expect, it } from "vitest";
import { isTextField, keyLabel, keysLabel, matchesKey, parseKeyString, type KeyPress } from "./match";

const press = (key: string, code: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  key,
  code,
  shiftKey: false,
  altKey: false,
  ctrlKey: false,
  metaKey: false,
  ...mods,
});

const matches = (keyString: string, event: KeyPress, mac = false) => matchesKey(parseKeyString(keyString)!, event, mac);

describe("matchesKey", () => {
  it.each<[string, KeyPress, boolean]>([
    // Letters by the produced character, either case, modifiers exact.
    ["J", press("j", "KeyJ"), true],
    ["J", press("J", "KeyJ", { shiftKey: true }), false],
    ["J", press("j", "KeyJ", { ctrlKey: true }), false],
    ["H", press("h", "KeyJ"), true], // another layout: the character counts, not the key
    ["J", press("h", "KeyJ"), false],
    // Shift turns "/" into "?": the slash key still matches.
    ["Shift+/", press("?", "Slash", { shiftKey: true }), true],
    ["Shift+/", press("/", "Slash"), false],
    ["Shift+/", press("?", "Minus", { shiftKey: true }), false],
    // A Cyrillic layout: letters do not match by their key, except with Alt.
    ["J", press("о", "KeyJ"), false],
    ["Mod+K", press("л", "KeyK", { ctrlKey: true }), false],
    ["Alt+J", press("о", "KeyJ", { altKey: true }), true],
    // Alt on a Mac produces other characters; the physical key decides.
    ["Alt+J", press("∆", "KeyJ", { altKey: true }), true],
    ["Alt+J", press("Dead", "KeyJ", { altKey: true }), true],
    ["Alt+J", press("j", "KeyJ", { altKey: true }), true],
    // Named keys by name; Space is the space character.
    ["Space", press(" ", "Space"), true],
    ["Space", press(" ", "Space", { shiftKey: true }), false],
    ["Enter", press("Enter", "Enter"), true],
    ["Mod+Enter", press("Enter", "Enter", { ctrlKey: true }), true],
    ["Shift+Tab", press("Tab", "Tab", { shiftKey: true }), true],
    ["Tab", press("Tab", "Tab", { shiftKey: true }), false],
    // WebKitGTK cannot name Shift+Tab (GTK's ISO_Left_Tab): the physical key names it.
    ["Shift+Tab", press("Unidentified", "Tab", { shiftKey: true }), true],
    ["Tab", press("Unidentified", "Tab", { shiftKey: true }), false],
    ["Escape", press("Unidentified", "Tab", { shiftKey: true }), false],
    ["ArrowLeft", press("ArrowLeft", "ArrowLeft"), true],
    ["Escape", press("Escape", "Escape"), true],
    // "Mod" is Control here and Command on a Mac; Command is never Control.
    ["Mod+K", press("k", "KeyK", { ctrlKey: true }), true],
    ["Mod+K", press("k", "KeyK", { metaKey: true }), false],
    ["Mod+Shift+F", press("F", "KeyF", { ctrlKey: true, shiftKey: true }), true],
    ["Mod+=", press("=", "Equal", { ctrlKey: true }), true],
    ["Mod+-", press("-", "Minus", { ctrlKey: true }), true],
    ["Mod+0", press("0", "Digit0", { ctrlKey: true }), true],
    ["Mod+0", press("à", "Digit0", { ctrlKey: true }), false], // a letter without Alt: no
    ["Mod+0", press(")", "Digit0", { ctrlKey: true }), true],
  ])("%s against %j: %s", (keyString, event, expected) => expect(matches(keyString, event)).toBe(expected));

  it("reads Mod as Command on a Mac", () => {
    expect(matches("Mod+K", press("k", "KeyK", { metaKey: true }), true)).toBe(true);
    expect(matches("Mod+K", press("k", "KeyK", { ctrlKey: true }), true)).toBe(false);
  });
});

describe("parseKeyString", () => {
  it.each(["Mod+Shift+F", "Alt+J", "Shift+/", "Mod+=", "Mod+-", "Escape", "Space", "3", "H"])("reads %s", (text) =>
    expect(parseKeyString(text)).not.toBeNull(),
  );
  it.each(["↑", "h", "Shift+Shift+J", "Cmd+J", "Mod+", "Esc", "Mod+Shift"])("refuses %s", (text) =>
    expect(parseKeyString(text)).toBeNull(),
  );
});

describe("isTextField", () => {
  const make = (html: string) => {
    document.body.innerHTML = html;
    return document.body.querySelector("#t")!;
  };
  it.each([
    ['<input id="t">', true],
    ['<input id="t" type="checkbox">', true],
    ['<input id="t" type="button">', false],
    ['<input id="t" type="submit">', false],
    ['<input id="t" type="reset">', false],
    ['<textarea id="t"></textarea>', true],
    ['<select id="t"></select>', true],
    ['<div contenteditable="true"><p id="t">x</p></div>', true],
    ['<div contenteditable="false"><p id="t">x</p></div>', false],
    ['<button id="t">x</button>', false],
    ['<div id="t"></div>', false],
  ])("%s: %s", (html, expected) => expect(isTextField(make(html))).toBe(expected));
});

describe("keyLabel", () => {
  it.each([
    ["Shift+/", "?", "?"],
    ["H", "h", "h"],
    ["Mod+K", "Ctrl K", "⌘ K"],
    ["Mod+Shift+F", "Ctrl ⇧ F", "⇧ ⌘ F"],
    ["Alt+J", "Alt J", "⌥ J"],
    ["Mod+=", "Ctrl +", "⌘ +"],
    ["Mod+-", "Ctrl -", "⌘ -"],
    ["Shift+Tab", "⇧ ⇥", "⇧ ⇥"],
    ["Space", "space", "space"],
    ["Escape", "esc", "esc"],
    ["Enter", "↵", "↵"],
    ["Mod+Enter", "Ctrl ↵", "⌘ ↵"],
    ["ArrowDown", "↓", "↓"],
    ["3", "3", "3"],
  ])("%s reads %s (Mac: %s)", (text, linux, mac) => {
    expect(keyLabel(text, false)).toBe(linux);
    expect(keyLabel(text, true)).toBe(mac);
  });

  it("joins an entry's keys", () => {
    expect(keysLabel(["H", "ArrowLeft"], false)).toBe("h / ←");
  });
});
