import { describe, expect, it, test } from "vitest";
import { drawnRanks, keepVisible, mergeOrder, selectedSlot, slotsOf, stepSlot, visibleRanks } from "./slots";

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

// Rows of 20 px in a room of 100 px, two more drawn at each end.
describe("the ranks a list draws", () => {
  test.each([
    { offset: 0, count: 60, selected: 0, want: { first: 0, last: 7 }, why: "at the top" },
    { offset: 200, count: 60, selected: 12, want: { first: 8, last: 17 }, why: "scrolled, the selection in view" },
    { offset: 0, count: 60, selected: 6, want: { first: 0, last: 7 }, why: "the selection just past the view, already drawn" },
    { offset: 0, count: 60, selected: 7, want: { first: 1, last: 10 }, why: "one past what is drawn: as if scrolled to show it at the bottom" },
    { offset: 0, count: 384, selected: 323, want: { first: 317, last: 326 }, why: "a list opened far down" },
    { offset: 0, count: 384, selected: 383, want: { first: 377, last: 384 }, why: "the last row" },
    { offset: 7000, count: 384, selected: 0, want: { first: 0, last: 7 }, why: "far up: as if scrolled to show it at the top" },
    { offset: 200, count: 12, selected: 11, want: { first: 8, last: 12 }, why: "never past the end" },
    { offset: 0, count: 0, selected: 0, want: { first: 0, last: 0 }, why: "no rows" },
  ])("$why", ({ offset, count, selected, want }) => expect(drawnRanks(offset, 100, 20, count, selected, 2)).toEqual(want));
});

// The slot order as the Inbox sections and the Postponed list use it.
describe("slot order in the lists", () => {
  it.each([
    { order: [], ids: ["a", "b"], merged: ["a", "b"], why: "an empty order takes the list as it comes" },
    { order: ["a", "b", "c"], ids: ["a", "c"], merged: ["a", "b", "c"], why: "nothing new: gone ids stay" },
    { order: ["a", "b", "c"], ids: ["a", "b", "c", "d"], merged: ["a", "b", "c", "d"], why: "new ids go after the last present" },
    { order: ["a", "b", "c"], ids: ["a", "x"], merged: ["a", "x", "b", "c"], why: "before the run of gone ids at the end" },
    { order: ["a", "b"], ids: ["y", "x"], merged: ["y", "x", "a", "b"], why: "at the start when none is present, in the list's order" },
    { order: ["a", "b", "c"], ids: ["c", "n", "a"], merged: ["a", "b", "c", "n"], why: "after the last present, not the list's last" },
  ])("$why", ({ order, ids, merged }) => {
    expect(mergeOrder(order, ids)).toEqual(merged);
  });

  it("makes holes for gone ids and drops the holes at the end", () => {
    expect(slotsOf(["a", "b", "c", "d"], new Set(["a", "c"]))).toEqual(["a", null, "c"]);
    expect(slotsOf(["a", "b"], new Set())).toEqual([]);
  });

  it.each([
    { slots: ["a", null, "c"], index: 0, selected: 0 },
    { slots: ["a", null, "c"], index: 1, selected: 2, why: "the next row after a hole" },
    { slots: ["a", null, null], index: 2, selected: 0, why: "else the last row before it" },
    { slots: ["a", "b"], index: 5, selected: 1, why: "an index past the end" },
    { slots: [], index: 3, selected: 0, why: "no rows" },
  ])("selects slot $selected for index $index of $slots", ({ slots, index, selected }) => {
    expect(selectedSlot(slots, index)).toBe(selected);
  });

  // Filing the selected row leaves a hole: the next row takes the selection
  // and the others keep their slots.
  it("keeps the rows in place when the selected row goes", () => {
    const order = mergeOrder(["a", "b", "c"], ["a", "c"]);
    const slots = slotsOf(order, new Set(["a", "c"]));
    expect(slots).toEqual(["a", null, "c"]);
    expect(selectedSlot(slots, 1)).toBe(2);
  });

  it.each([
    { slots: ["a", "b", "c"], from: 2, step: 1, to: 0, wrapped: true, why: "J on the last row wraps with the notice" },
    { slots: ["a", "b", "c"], from: 0, step: -1, to: 2, wrapped: false, why: "K on the first row wraps silently" },
    { slots: ["a", null, "c"], from: 0, step: 1, to: 2, wrapped: false, why: "holes are skipped" },
    { slots: [null, "b"], from: 1, step: 1, to: 1, wrapped: false, why: "one row does not move" },
    { slots: ["a", null, "c"], from: 1, step: -1, to: 0, wrapped: false, why: "a step counts from the selected row" },
  ] as const)("$why", ({ slots, from, step, to, wrapped }) => {
    expect(stepSlot(slots, from, step)).toEqual({ slot: to, wrapped });
  });

  it.each([
    { offset: 0, height: 100, row: 25, count: 10, range: { first: 0, last: 3 } },
    { offset: 27, height: 100, row: 25, count: 10, range: { first: 2, last: 4 }, why: "a row scrolled out by more than 1 px" },
    { offset: 25.5, height: 100, row: 25, count: 10, range: { first: 1, last: 4 }, why: "1 px tolerance" },
    { offset: 200, height: 100, row: 25, count: 10, range: { first: 8, last: 9 }, why: "capped at the last rank" },
    { offset: 0, height: 10, row: 25, count: 10, range: { first: 0, last: 0 }, why: "last below first is first" },
    { offset: 0, height: 0, row: 25, count: 10, range: { first: 0, last: 9 }, why: "no height: every rank" },
    { offset: 0, height: 100, row: 25, count: 0, range: { first: 0, last: 0 }, why: "no rows" },
  ])("visible ranks at offset $offset: $range", ({ offset, height, row, count, range }) => {
    expect(visibleRanks(offset, height, row, count)).toEqual(range);
  });

  it("moves a selection outside the visible ranks to the nearest end", () => {
    expect(keepVisible(0, { first: 2, last: 4 })).toBe(2);
    expect(keepVisible(7, { first: 2, last: 4 })).toBe(4);
    expect(keepVisible(3, { first: 2, last: 4 })).toBe(3);
  });
});
