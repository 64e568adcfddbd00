import { describe, expect, it } from "vitest";
import { arrangeLayers, clearScroll, type Box, type Kept } from "./inSight";

const box = (left: number, top: number, right: number, bottom: number): Box => ({ left, top, right, bottom });
const NO_MARGIN = { top: 0, bottom: 0 };

// A 760×560 window: the sheet area's scrolling box, a cell of its last and
// of its first column at the box's foot, and what floats over the window's
// lower part there.
const W760 = { width: 760, height: 560 };
const VIEW = box(100, 90, 700, 480);
const cellAt = (left: number, right: number, top: number, bottom: number, up = 0): Kept => ({ rect: box(left, top, right, bottom), margin: NO_MARGIN, view: VIEW, up });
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
const small = (left: number, right: number, top = 290, bottom = 395): Kept => ({ rect: box(left, top, right, bottom), margin: NO_MARGIN, view: SMALL_VIEW, up: 60 });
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
    // The last layer of two is a notice.
    expect(arrangeLayers(room, homes, homes.length - 1, kept)).toEqual({ at, scroll });
  });

  it.each([
    { what: "the notice, too tall to scroll D4 clear of, stands at the left", cell: [390, 480], at: box(20, 190, 300, 400) },
    { what: "the notice, too tall to scroll A4 clear of, stands at the right", cell: [120, 210], at: box(220, 190, 500, 400) },
  ])("at 520×420, $what", ({ cell: [left, right], at }) => {
    const kept: Kept = { rect: box(left, 209, right, 314), margin: { top: 13, bottom: 13 }, view: box(107, 115, 493, 326), up: 286 };
    expect(arrangeLayers(W520, [box(120, 190, 400, 400)], 1, kept)).toEqual({ at: [at], scroll: 1 });
  });

  it("where no side of the window is clear of A4's column, the Postpone panel stands just beside the cell", () => {
    const kept: Kept = { rect: box(120, 209, 210, 314), margin: { top: 13, bottom: 13 }, view: box(107, 115, 493, 326), up: 286 };
    expect(arrangeLayers(W520, [box(200, 164, 500, 400)], 0, kept)).toEqual({ at: [box(218, 164, 518, 400)], scroll: 1 });
  });

  it("gives up the cell's scroll margins before a wide panel covers it: the panel goes to the top", () => {
    const kept: Kept = { rect: box(390, 209, 480, 314), margin: { top: 13, bottom: 13 }, view: box(107, 115, 493, 326), up: 286 };
    expect(arrangeLayers(W520, [box(47, 211, 500, 400)], 0, kept)).toEqual({ at: [box(47, 20, 500, 209)], scroll: 0 });
  });

  it("keeps the cursor's scroll margin inside its box, not clear of the layers", () => {
    const kept: Kept = { rect: box(560, 440, 700, 470), margin: { top: 0, bottom: 20 }, view: VIEW, up: 0 };
    expect(arrangeLayers(W760, [box(520, 470, 744, 544)], 0, kept)).toEqual({ at: [box(520, 470, 744, 544)], scroll: 10 });
    expect(arrangeLayers(W760, [box(520, 450, 744, 544)], 0, kept)).toEqual({ at: [box(520, 450, 744, 544)], scroll: 20 });
  });

  // At 520×420, D4 under the Postpone panel and a notice of many lines: the
  // panel goes to the left, and the notice finds no room beside it.
  const D4_SMALL: Kept = { rect: box(390, 209, 480, 314), margin: { top: 13, bottom: 13 }, view: box(107, 115, 493, 326), up: 286 };
  const TALL_NOTICE = box(122, 190, 397, 400);
  const TALL_POSTPONE = box(200, 164, 500, 400);

  it.each([
    { what: "a notice with no room beside a panel waits unseen", homes: [TALL_POSTPONE, TALL_NOTICE], notices: 1, at: [box(20, 164, 320, 400), null], scroll: 1 },
    { what: "a lone notice with no room clear of the cursor still shows", homes: [box(40, 100, 480, 400)], notices: 1, at: [box(40, 100, 480, 400)], scroll: 0 },
    { what: "a panel with no room clear of the cursor stays where it was put", homes: [box(0, 0, 520, 420)], notices: 0, at: [box(0, 0, 520, 420)], scroll: 0 },
  ])("$what", ({ homes, notices, at, scroll }) => {
    expect(arrangeLayers(W520, homes, notices, D4_SMALL)).toEqual({ at, scroll });
  });
});
