import { describe, expect, it } from "vitest";
import { coveredDepth, type Box } from "./inSight";

// The sheet area of a 760×560 window, its last column, and what floats over
// the window's lower part there.
const VIEW: Box = { left: 100, top: 90, right: 700, bottom: 480 };
const COLUMN_D = { left: 560, right: 700 };
const COLUMN_A = { left: 100, right: 240 };
const PANEL: Box = { left: 520, top: 380, right: 744, bottom: 544 };
const NOTICE: Box = { left: 60, top: 470, right: 700, bottom: 544 };
const TALL_PANEL: Box = { left: 520, top: 40, right: 744, bottom: 544 };
const BELOW: Box = { left: 100, top: 500, right: 700, bottom: 544 };

describe("the room a cell kept in sight may use", () => {
  it.each([
    { what: "nothing over the box", kept: COLUMN_D, covers: [], depth: 0 },
    { what: "the corner panel over the cell's column", kept: COLUMN_D, covers: [PANEL], depth: 100 },
    { what: "the corner panel beside the cell's column", kept: COLUMN_A, covers: [PANEL], depth: 0 },
    { what: "the notice over the box's foot", kept: COLUMN_A, covers: [NOTICE], depth: 10 },
    { what: "the panel stacked above the notice", kept: COLUMN_D, covers: [NOTICE, PANEL], depth: 100 },
    { what: "a layer below the box", kept: COLUMN_D, covers: [BELOW], depth: 0 },
    { what: "a layer taller than the box", kept: COLUMN_D, covers: [TALL_PANEL], depth: 390 },
  ])("$what: $depth px of it are covered", ({ kept, covers, depth }) => {
    expect(coveredDepth(VIEW, kept, covers)).toBe(depth);
  });
});
