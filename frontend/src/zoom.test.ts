import { describe, expect, it } from "vitest";
import { parseZoom, readZoom, stepZoom, writeZoom, ZOOM_KEY } from "./zoom";

function memoryStorage(initial: Record<string, string> = {}): Storage {
  const items = new Map(Object.entries(initial));
  return {
    getItem: (key) => items.get(key) ?? null,
    setItem: (key, value) => void items.set(key, value),
  } as Storage;
}

const throwing = (): Storage => {
  throw new Error("storage is off");
};

describe("parseZoom", () => {
  it.each([
    ["1.25", 1.25],
    ["0.67", 0.67],
    ["3", 3],
    ["1.3", 1],
    ["", 1],
    ["abc", 1],
    ["4", 1],
    [null, 1],
  ])("%j gives %d", (stored, zoom) => expect(parseZoom(stored)).toBe(zoom));
});

describe("stepZoom", () => {
  it.each([
    [1, 1, 1.1],
    [1.1, 1, 1.25],
    [1, -1, 0.9],
    [3, 1, 3],
    [0.5, -1, 0.5],
    [0.67, -1, 0.5],
    // Off the steps: from the nearest, the smaller on a tie.
    [1.05, 1, 1.1],
    [1.3, 1, 1.5],
    [7, 1, 3],
    [0.1, -1, 0.5],
  ] as const)("from %d by %d gives %d", (from, direction, to) => expect(stepZoom(from, direction)).toBe(to));
});

describe("stored zoom", () => {
  it("reads a stored step, and 1 for anything else or a failing storage", () => {
    expect(readZoom(() => memoryStorage({ [ZOOM_KEY]: "1.25" }))).toBe(1.25);
    expect(readZoom(() => memoryStorage({ [ZOOM_KEY]: "1.3" }))).toBe(1);
    expect(readZoom(() => memoryStorage())).toBe(1);
    expect(readZoom(throwing)).toBe(1);
  });

  it("writes the shortest decimal text and ignores a failing write", () => {
    const storage = memoryStorage();
    for (const [zoom, text] of [[1.25, "1.25"], [0.67, "0.67"], [1, "1"]] as const) {
      writeZoom(() => storage, zoom);
      expect(storage.getItem(ZOOM_KEY)).toBe(text);
    }
    expect(() => writeZoom(throwing, 2)).not.toThrow();
  });
});
