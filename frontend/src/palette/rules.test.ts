import { describe, expect, it } from "vitest";
import { heldHighlight, matchCommands, offeredCommands, type PaletteState } from "./rules";

const none: PaletteState = { syncProblem: false, updatesReady: false, updateInstalled: false };
const every: PaletteState = { syncProblem: true, updatesReady: true, updateInstalled: true };
const aliases = (query: string, state = none, under: Parameters<typeof offeredCommands>[0] = "normal") =>
  matchCommands(offeredCommands(under, state), query).map((entry) => entry.alias);

describe("offeredCommands", () => {
  it("offers state-bound commands only while they make sense", () => {
    expect(aliases("", none)).toEqual(["nt", "fi", "te", "fcfg", "mt", "cp", "ca", "ap", "rp", "dp", "mp", "rf", "df", "af", "at", "sy", "cfg"]);
    expect(aliases("", every)).toEqual(["nt", "fi", "te", "fcfg", "mt", "cp", "ca", "ap", "rp", "dp", "mp", "rf", "df", "af", "at", "sy", "sd", "cu", "rs", "cfg"]);
    expect(aliases("sd", none)).toEqual([]);
  });
});

describe("matchCommands", () => {
  it.each([
    ["cp", ["cp"]],
    // Exact after trimming and lower-casing; "fcfg" neither holds nor starts with it in its label or alias.
    ["  CFG ", ["cfg"]],
    // No exact alias: labels holding "c" or aliases starting with it, in table order.
    ["c", ["fi", "te", "fcfg", "mt", "cp", "ca", "rp", "dp", "mp", "sy", "cfg"]],
    ["page", ["cp", "ca", "ap", "rp", "dp", "mp"]],
    ["zzz", []],
  ])("%j lists %j", (query, expected) => expect(aliases(query)).toEqual(expected));

  it("puts an exact alias first, before label matches in table order", () => {
    expect(aliases("te", every, "peek")).toEqual(["te", "at", "cu"]);
  });

  it("matches aliases by their start", () => {
    expect(aliases("fc")).toEqual(["fcfg"]);
  });
});

describe("heldHighlight", () => {
  it.each([
    [0, 5, 0],
    [7, 3, 2],
    [-1, 3, 0],
    [2, 0, 0],
  ])("index %d in %d rows is %d", (index, length, held) => expect(heldHighlight(index, length)).toBe(held));
});
