import { describe, expect, test } from "vitest";
import { mergeOrder, selectedSlot, slotsOf, stepSlot, visibleRanks } from "./slots";

describe("slot order", () => {
  test.each([
    [[], ["a", "b"], ["a", "b"]],
    // Nothing new: the order stays, gone ids and all.
    [["a", "b", "c"], ["c", "a"], ["a", "b", "c"]],
    // New ids go after the last one still there, before the gone run at the end.
    [["a", "b", "c"], ["a", "d"], ["a", "d", "b", "c"]],
    [["a", "b"], ["e", "d"], ["e", "d", "a", "b"]],
  ])("%j merged with %j", (order, ids, want) => expect(mergeOrder(order, ids)).toEqual(want));

  test("holes stay inside the list and go at its end", () => {
    expect(slotsOf(["a", "b", "c", "d"], new Set(["a", "c"]))).toEqual(["a", null, "c"]);
  });

  test.each([
    [["a", null, "c"], 1, 2],
    [["a", null, null], 2, 0],
    [["a", "b"], 5, 1],
    [[], 3, 0],
  ])("selection in %j at %d", (slots, index, want) => expect(selectedSlot(slots, index)).toBe(want));

  test.each([
    [["a", null, "c"], 0, 1, { slot: 2, wrapped: false }],
    [["a", null, "c"], 2, 1, { slot: 0, wrapped: true }],
    [["a", null, "c"], 0, -1, { slot: 2, wrapped: false }],
    [["a"], 0, 1, { slot: 0, wrapped: false }],
  ] as const)("stepping in %j from %d by %d", (slots, index, step, want) => expect(stepSlot(slots, index, step)).toEqual(want));

  test.each([
    [0, 100, 20, 10, { first: 0, last: 4 }],
    [30, 100, 20, 10, { first: 2, last: 5 }],
    [41, 100, 20, 10, { first: 2, last: 6 }],
    [0, 100, 20, 3, { first: 0, last: 2 }],
    [0, 0, 20, 3, { first: 0, last: 2 }],
  ])("visible ranks at offset %d, height %d", (offset, height, row, count, want) =>
    expect(visibleRanks(offset, height, row, count)).toEqual(want),
  );
});
