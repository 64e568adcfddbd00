import { describe, expect, it } from "vitest";
import readme from "../../../README.md?raw";
import { keyLabel } from "./match";
import { KEY_TABLE, shownKeys } from "./table";

// The README tells a new user the keys: each key it names must be one the
// app binds, named as the hotkeys screen names it, and each row of its key
// tables must say what that key does there.

const kbd = (text: string) => [...text.matchAll(/<kbd>([^<]+)<\/kbd>/g)].map((m) => m[1]);
const label = (key: string) => keyLabel(key, false);

describe("the README's keys", () => {
  it("are all keys of the key table, as the hotkeys screen names them", () => {
    const named = kbd(readme);
    expect(named.length).toBeGreaterThan(20);
    const known = new Set(KEY_TABLE.filter((entry) => !entry.documentsOnly).flatMap((entry) => entry.keys.map(label)));
    expect(named.filter((key) => !known.has(key))).toEqual([]);
  });

  it("do in each table row what the key table says", () => {
    const rows = readme.split("\n").filter((line) => line.startsWith("| <kbd>"));
    expect(rows.length).toBeGreaterThan(20);
    const wrong = rows.filter((row) => {
      const [keys, does] = row.split(/\s*\|\s*/).slice(1, 3);
      const wanted = kbd(keys);
      return !KEY_TABLE.some((entry) => entry.label === does && wanted.every((key) => shownKeys(entry).map(label).includes(key)));
    });
    expect(wrong).toEqual([]);
  });
});
