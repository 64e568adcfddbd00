// Our own key matcher: key strings of the table against keyboard events, the
// typing rule, and the labels the user sees for key strings.

export type KeyPress = Pick<KeyboardEvent, "key" | "code" | "shiftKey" | "altKey" | "ctrlKey" | "metaKey">;

export type KeyString = { mod: boolean; ctrl: boolean; alt: boolean; shift: boolean; key: string };

const MODIFIERS = ["Mod", "Ctrl", "Alt", "Shift"] as const;
const NAMED = ["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "Enter", "Escape", "Space", "Tab"];

/** Whether the browser's platform text names a Mac, where "Mod" is Command. */
export function isMac(platform: string = navigator.platform): boolean {
  return /Mac|iPhone|iPad/.test(platform);
}

/** Reads a key string ("Mod+Shift+F", "Alt+J", "Escape", "Shift+/"): known
 * modifiers first, each at most once, then one key, which is a capital
 * letter, a digit, one punctuation character or a key name. Answers null for
 * anything else. */
export function parseKeyString(text: string): KeyString | null {
  const parts = text.split("+");
  const key = parts.pop()!;
  const parsed: KeyString = { mod: false, ctrl: false, alt: false, shift: false, key };
  for (const part of parts) {
    const name = MODIFIERS.find((m) => m === part);
    const field = name === "Mod" ? "mod" : name === "Ctrl" ? "ctrl" : name === "Alt" ? "alt" : name === "Shift" ? "shift" : null;
    if (!field || parsed[field]) return null;
    parsed[field] = true;
  }
  const single = /^[A-Z0-9]$/.test(key) || /^[!-/:-@[-`{-~]$/.test(key);
  return single || NAMED.includes(key) ? parsed : null;
}

const PUNCTUATION_KEYS: Record<string, string> = {
  Slash: "/",
  Equal: "=",
  Minus: "-",
  Comma: ",",
  Period: ".",
  Semicolon: ";",
  Quote: "'",
  BracketLeft: "[",
  BracketRight: "]",
  Backslash: "\\",
  Backquote: "`",
};

/** The character a physical key carries unshifted: its letter (capital), its
 * digit, or its punctuation; null for other keys. */
function physicalCharacter(code: string): string | null {
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1];
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return digit[1];
  return PUNCTUATION_KEYS[code] ?? null;
}

const isLetter = (text: string) => /^\p{L}$/u.test(text);

/** The name of a pressed key: its `key`, or its physical `code` where the
 * browser could not name it ("Unidentified"), as WebKitGTK does for Shift+Tab,
 * which GTK turns into a key of its own (ISO_Left_Tab). */
export function keyName(press: Pick<KeyPress, "key" | "code">): string {
  return press.key === "Unidentified" ? press.code : press.key;
}

/** Whether a key press is the key string. Modifiers must match exactly ("Mod"
 * is Command on a Mac, Control elsewhere). A named key matches by
 * `keyName`, Space by the space character. A one-character key matches the
 * produced character, ignoring case, and else the physical key, but only when
 * the produced character is not a letter, is a dead key, or is a letter
 * outside A to Z typed with Alt: so "Shift+/" is Shift with the slash key,
 * while a letter of another alphabet typed without Alt matches nothing. */
export function matchesKey(want: KeyString, press: KeyPress, mac: boolean): boolean {
  const ctrl = want.ctrl || (want.mod && !mac);
  const meta = want.mod && mac;
  if (press.ctrlKey !== ctrl || press.metaKey !== meta || press.altKey !== want.alt || press.shiftKey !== want.shift)
    return false;
  if (want.key.length > 1) return keyName(press) === (want.key === "Space" ? " " : want.key);
  if (press.key.toLowerCase() === want.key.toLowerCase()) return true;
  const produced = press.key;
  const physical =
    produced === "Dead" || !isLetter(produced) || (press.altKey && !/^[a-z]$/i.test(produced));
  return physical && physicalCharacter(press.code) === want.key;
}

/** Whether an element is a text field: an input of any type but button,
 * submit and reset, a text area, a select, or an editable element. */
export function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLInputElement) return !["button", "submit", "reset"].includes(target.type);
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  return target.isContentEditable || isEditable(target);
}

// Some DOMs do not compute `isContentEditable`; the attribute decides then.
function isEditable(element: HTMLElement): boolean {
  const host = element.closest("[contenteditable]");
  return host !== null && host.getAttribute("contenteditable") !== "false";
}

/** Whether a key event belongs to typing: the focus is in a text field, or the
 * event comes from or passes through one. */
export function isTyping(event: Event, focused: Element | null = document.activeElement): boolean {
  return isTextField(focused) || event.composedPath().some(isTextField);
}

/** Whether a key of the table may fire while typing: only with Command or
 * Control held, or Escape. */
export function firesWhileTyping(want: KeyString): boolean {
  return want.mod || want.ctrl || want.key === "Escape";
}

const KEY_NAMES: Record<string, string> = {
  Space: "space",
  Escape: "esc",
  Enter: "↵",
  Tab: "⇥",
  ArrowLeft: "←",
  ArrowRight: "→",
  ArrowUp: "↑",
  ArrowDown: "↓",
  "=": "+",
};

/** The text the user sees for a key string: "?" for "Shift+/", a lone capital
 * letter in lower case, else the modifiers in a fixed order and the key, by
 * single spaces ("Mod+K" reads "Ctrl K", on a Mac "⌘ K"). */
export function keyLabel(text: string, mac: boolean = isMac()): string {
  if (text === "Shift+/") return "?";
  if (/^[A-Z]$/.test(text)) return text.toLowerCase();
  const want = parseKeyString(text);
  if (!want) return text;
  const order: [boolean, string][] = mac
    ? [
        [want.ctrl, "⌃"],
        [want.alt, "⌥"],
        [want.shift, "⇧"],
        [want.mod, "⌘"],
      ]
    : [
        [want.mod, "Ctrl"],
        [want.ctrl, "Ctrl"],
        [want.alt, "Alt"],
        [want.shift, "⇧"],
      ];
  const shown = order.filter(([held]) => held).map(([, label]) => label);
  shown.push(KEY_NAMES[want.key] ?? want.key);
  return shown.join(" ");
}

/** Several keys of one entry, each through `keyLabel`, joined with " / ". */
export function keysLabel(keys: readonly string[], mac: boolean = isMac()): string {
  return keys.map((key) => keyLabel(key, mac)).join(" / ");
}
