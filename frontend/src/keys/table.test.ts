import { describe, expect, it } from "vitest";
import { MODES } from "../modes";
import { parseKeyString } from "./match";
import { KEY_TABLE, entryOf, liveIn, paletteCommandsIn, shownKeys } from "./table";

describe("the key table", () => {
  it("has 76 unique ids, 21 palette commands with unique aliases", () => {
    const ids = KEY_TABLE.map((entry) => entry.id);
    expect(ids.length).toBe(76);
    expect(new Set(ids).size).toBe(76);
    const aliases = KEY_TABLE.flatMap((entry) => (entry.alias ? [entry.alias] : []));
    expect(aliases.length).toBe(21);
    expect(new Set(aliases).size).toBe(21);
    for (const entry of KEY_TABLE) expect(Boolean(entry.alias)).toBe(Boolean(entry.command));
  });

  it("writes every bound key in the key-string syntax", () => {
    for (const entry of KEY_TABLE) {
      if (entry.documentsOnly) continue;
      for (const key of entry.keys) expect(parseKeyString(key), `${entry.id}: ${key}`).not.toBeNull();
    }
  });

  it("never gives one key to two bound entries within a mode", () => {
    for (const mode of MODES) {
      const owner = new Map<string, string>();
      for (const entry of liveIn(mode)) {
        if (entry.documentsOnly) continue;
        for (const key of entry.keys) {
          expect(owner.get(key), `${key} in ${mode}`).toBeUndefined();
          owner.set(key, entry.id);
        }
      }
    }
  });

  it("points keysFrom at an entry with keys and gives every non-command a key", () => {
    for (const entry of KEY_TABLE) {
      if (entry.keysFrom) expect(entryOf(entry.keysFrom)?.keys.length).toBeGreaterThan(0);
      if (!entry.command) expect(shownKeys(entry).length, entry.id).toBeGreaterThan(0);
    }
  });

  it("marks as unavailable only modes where the entry is not live", () => {
    for (const entry of KEY_TABLE) for (const mode of entry.unavailable ?? []) expect(entry.modes).not.toContain(mode);
  });

  it("offers the palette commands of a mode in table order", () => {
    expect(paletteCommandsIn("peek").map((entry) => entry.alias)).toEqual(["nt", "fi", "te", "af", "at", "sy", "sd", "cu", "rs"]);
    expect(paletteCommandsIn("move").map((entry) => entry.alias)).toEqual(["mf"]);
    expect(paletteCommandsIn("create")).toEqual([]);
  });
});
