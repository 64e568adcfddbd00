import { describe, expect, it } from "vitest";
import { arrangeLayers, clearScroll, type Box, type Kept } from "./inSight";

const box = (left: number, top: number, right: number, bottom: number): Box => ({ left, top, right, bottom });

// A 760×560 window: the sheet area's scrolling box, a cell of its last and
// of its first column at the box's foot, and what floats over the window's
// lower part there.
const W760 = { width: 760, height: 560 };
const VIEW = box(100, 90, 700, 480);
const cellAt = (left: number, right: number, top: number, bottom: number, up = 0): Kept => ({ rect: box(left, top, right, bottom), view: VIEW, up });
const D4 = cellAt(560, 700, 380, 470);
const A4 = cellAt(100, 240, 380, 470);
const PANEL = box(520, 380, 744, 544);
const NOTICE = box(60, 470, 700, 544);
const BELOW = box(100, 500, 700, 544);

describe("the least scroll that keeps a cell clear of the layers", () => {
  it.each([
    { what: "nothing over the box", kept: D4, layers: [], scroll: 0 },
    { what: "the corner panel over the cell's column", kept: D4, layers: [PANEL], scroll: 90 },
    { what: "the corner panel beside the cell's column", kept: A4, layers: [PANEL], scroll: 0 },
    { what: "the notice over the box's foot", kept: A4, layers: [NOTICE], scroll: 0 },
    { what: "the notice over a cell that reaches it", kept: cellAt(100, 240, 390, 475), layers: [NOTICE], scroll: 5 },
    { what: "a layer below the box", kept: D4, layers: [BELOW], scroll: 0 },
    { what: "a cell below the box's foot, up to the panel's top", kept: cellAt(560, 700, 470, 560), layers: [PANEL], scroll: 180 },
    { what: "a cell scrolled back down under a layer at the top", kept: cellAt(560, 700, 100, 190, 60), layers: [box(520, 40, 744, 150)], scroll: -50 },
    { what: "a layer over the whole column", kept: D4, layers: [box(520, 40, 744, 544)], scroll: null },
    { what: "a cell taller than the box", kept: cellAt(560, 700, 60, 500), layers: [], scroll: null },
  ])("$what: $scroll", ({ kept, layers, scroll }) => {
    expect(clearScroll(kept, layers)).toBe(scroll);
  });
});

// A 520×420 window: the board's box from 84 px down, D4 at its foot, the
// Postpone panel in the bottom-right corner nearly as tall as the box, and a
// notice at the bottom centre.
const W520 = { width: 520, height: 420 };
const SMALL_VIEW = box(110, 84, 480, 400);
const small = (left: number, right: number, top = 290, bottom = 395): Kept => ({ rect: box(left, top, right, bottom), view: SMALL_VIEW, up: 60 });
const POSTPONE = box(264, 84, 504, 404);
const SHORT_NOTICE = box(180, 360, 340, 404);
const WIDE_NOTICE = box(26, 360, 494, 404);

describe("where the layers stand", () => {
  it.each([
    {
      what: "a panel the cell can scroll clear of stays where it was put",
      room: W760,
      homes: [PANEL],
      kept: D4,
      at: [PANEL],
      scroll: 90,
    },
    {
      what: "a panel too tall to scroll D4 clear of stands on the other side",
      room: W520,
      homes: [POSTPONE],
      kept: small(390, 480),
      at: [box(16, 84, 256, 404)],
      scroll: 0,
    },
    {
      what: "for a cell under both sides, the panel stays and the cell goes up as far as the box lets it",
      room: W520,
      homes: [box(264, 250, 504, 404)],
      kept: small(200, 300),
      at: [box(264, 250, 504, 404)],
      scroll: 145,
    },
    {
      what: "a notice beside the panel stays where it was put",
      room: W760,
      homes: [PANEL, box(300, 500, 460, 544)],
      kept: A4,
      at: [PANEL, box(300, 500, 460, 544)],
      scroll: 0,
    },
    {
      what: "a notice under the panel stacks above it",
      room: W760,
      homes: [PANEL, NOTICE],
      kept: A4,
      at: [PANEL, box(60, 298, 700, 372)],
      scroll: 0,
    },
    {
      what: "a notice gives way to the panel on the other side, and both to the cursor",
      room: W520,
      homes: [POSTPONE, SHORT_NOTICE],
      kept: small(390, 480),
      at: [box(16, 84, 256, 404), box(180, 32, 340, 76)],
      scroll: 0,
    },
    {
      what: "with no cursor, the layers keep clear of one another",
      room: W520,
      homes: [POSTPONE, WIDE_NOTICE],
      kept: null,
      at: [POSTPONE, box(26, 32, 494, 76)],
      scroll: 0,
    },
    {
      what: "where nothing clears the cursor, the layers still keep clear of one another",
      room: W520,
      homes: [POSTPONE, WIDE_NOTICE],
      kept: small(110, 480, 84, 395),
      at: [POSTPONE, box(26, 32, 494, 76)],
      scroll: 0,
    },
  ])("$what", ({ room, homes, kept, at, scroll }) => {
    expect(arrangeLayers(room, homes, kept)).toEqual({ at, scroll });
  });

  it("leaves layers where they were put when they cannot keep clear of one another", () => {
    const huge = box(0, 0, 520, 420);
    expect(arrangeLayers(W520, [huge, SHORT_NOTICE], null)).toEqual({ at: [huge, SHORT_NOTICE], scroll: 0 });
  });
});
