import { describe, expect, it } from "vitest";
import type { FolderView, PageView } from "./client";
import {
  arrivalCell,
  attentionCount,
  bodyKinds,
  GRID_ORDER,
  listWheel,
  neighbour,
  parseCell,
  railInputs,
  resolveLanding,
  stripTitleLine,
  restoredIndex,
  stepPage,
  wheelStep,
  type Landing,
} from "./grid";

function pageOf(id: string, occupied: string[]): PageView {
  return {
    id,
    name: null,
    cells: GRID_ORDER.map((cell) => ({ cell, id: occupied.includes(cell) ? `T${cell}` : null, title: null, star: false, body: "" })),
  };
}

const view = (pages: PageView[], more: Partial<FolderView> = {}): FolderView => ({ pages, problems: [], waiting: [], frozen: [], ...more });

describe("cell addresses", () => {
  it.each([
    ["A1", { col: 0, row: 0 }],
    ["D4", { col: 3, row: 3 }],
    ["B3", { col: 1, row: 2 }],
    ["E1", null],
    ["A0", null],
    ["A5", null],
    ["a1", null],
    ["A11", null],
    ["", null],
  ])("%s parses to %o", (text, cell) => expect(parseCell(text)).toEqual(cell));

  it("lists cells column by column", () => {
    expect(GRID_ORDER.slice(0, 6)).toEqual(["A1", "A2", "A3", "A4", "B1", "B2"]);
  });
});

describe("the cursor wraps within its row or column", () => {
  it.each([
    ["A3", "left", "D3"],
    ["D3", "right", "A3"],
    ["C1", "up", "C4"],
    ["C4", "down", "C1"],
    ["B2", "right", "C2"],
    ["B2", "down", "B3"],
    ["Z9", "left", "Z9"],
  ] as const)("%s %s is %s", (cell, direction, to) => expect(neighbour(cell, direction)).toBe(to));
});

describe("pages", () => {
  it.each([
    // index, step, page count, result
    [0, 1, 2, 1],
    [1, 1, 2, 2], // the last page steps to Postponed
    [2, 1, 2, null], // no step past Postponed
    [0, -1, 2, null], // no wrap back from page 1
    [2, -1, 2, 1],
  ] as const)("from %i by %i of %i pages: %s", (index, step, count, to) => expect(stepPage(index, step, count)).toBe(to));

  it.each([
    [[], "A1"],
    [["A1", "A2"], "A3"],
    [GRID_ORDER, "A1"],
    [["A2"], "A1"],
  ])("a page holding %j is arrived at on %s", (occupied, cell) => expect(arrivalCell(pageOf("page-1", [...occupied]))).toBe(cell));

  it.each([
    [-3, 4, 0],
    [0, 4, 0],
    [4, 4, 4], // Postponed stays
    [9, 4, 3], // beyond: the last page
  ])("a saved index %i of %i pages restores to %i", (saved, count, index) => expect(restoredIndex(saved, count)).toBe(index));

  it.each<[Landing, number | null]>([
    [{ index: 1 }, 1],
    [{ index: 7 }, 2],
    [{ index: -1 }, 0],
    [{ key: "page-5" }, 1],
    [{ key: "page-9" }, null],
    [{ postponed: true }, 3],
  ])("landing %o resolves to %s", (landing, index) => {
    expect(resolveLanding(landing, view([pageOf("page-1", []), pageOf("page-5", []), pageOf("page-2", [])]))).toBe(index);
  });
});

describe("body kinds", () => {
  it.each([
    ["# Plan\n\nword ![shot](a.png)\n", "Plan", ["text", "image"]],
    ["# Plan\n\nhttps://example.invalid/x\n", "Plan", ["link"]],
    ["First line\n", "Plan", ["text"]],
    ["# Plan\n", "Plan", []],
    ["## Plan\n\n<img src=x> and [a](b)\n", "Plan", ["text", "image", "link"]],
    ["# Plan\n\n<https://a.invalid>\n", "Plan", ["link"]],
    ["", null, []],
    // A phone app's byte-order mark before the title line.
    ["\uFEFF# Phone capture\n\nhttps://example.invalid/x\n", "Phone capture", ["link"]],
  ])("%j titled %s has %j", (body, title, kinds) => expect(bodyKinds(body, title)).toEqual(kinds));

  it.each([
    ["# Plan\n\nword\n", "Plan", "word\n"],
    ["\n  \n## Plan \n \n\nword\nmore", " Plan ", "word\nmore"],
    ["# Plan\r\n\r\nword", "Plan", "word"],
    ["# Plan", "Plan", ""],
    ["# Plan\n\n", "Plan", ""],
    ["Other\n\n# Plan\n", "Plan", "Other\n\n# Plan\n"],
    ["\n \n", "Plan", "\n \n"],
    ["# Plan\n", "", "# Plan\n"],
  ])("%j without its title line %j is %j", (body, title, rest) => expect(stripTitleLine(body, title)).toBe(rest));
});

describe("the rail", () => {
  it("counts tasks, marks empty and frozen pages, and counts waiting tasks not yet due", () => {
    const folder = view([pageOf("page-1", ["A1", "B2"]), pageOf("page-2", []), pageOf("page-3", [])], {
      frozen: ["page-3"],
      waiting: [
        { id: "W1", title: "", date: "2020-01-01", star: false, bumped: false, body: "", exact: false },
        { id: "W2", title: "", date: "2999-01-01", star: false, bumped: false, body: "", exact: false },
      ],
    });
    const inputs = railInputs(folder, (date) => date < "2100");
    expect(inputs.counts).toEqual([2, 0, 0, 1]);
    expect([...inputs.empty]).toEqual([1]);
    expect([...inputs.frozen]).toEqual([2]);
  });

  it("counts Postponed empty when nothing waits that is not due", () => {
    expect([...railInputs(view([pageOf("page-1", ["A1"])]), () => true).empty]).toEqual([1]);
  });
});

describe("the wheel", () => {
  // Each row: the events (delta, time) and the turns they give.
  it.each([
    ["two events of 50 turn once", [[50, 1000], [50, 1010]], [0, 1]],
    ["80 px gathered inside the dead time are dropped", [[50, 1000], [50, 1010], [50, 1050], [50, 1100], [50, 1300], [50, 1310]], [0, 1, 0, 0, 0, 1]],
    ["reversing restarts from the new event", [[60, 1000], [-50, 1010], [-40, 1020]], [0, 0, -1]],
    ["one large event turns at once", [[-120, 1000]], [-1]],
  ])("%s", (_, events, turns) => {
    let acc = { carried: 0, lastTurn: 0 };
    const got = events.map(([delta, now]) => {
      const step = wheelStep(acc, delta, now);
      acc = step.acc;
      return step.turn;
    });
    expect(got).toEqual(turns);
  });
});

describe("the wheel over a list", () => {
  // Each row: the events (delta, time, whether the list can still scroll
  // that way) and what each does.
  it.each([
    ["a gesture that scrolls to the end turns no page", [[60, 1000, true], [60, 1050, false], [60, 1100, false], [60, 1140, false]], ["scroll", 0, 0, 0]],
    [
      "a new gesture at the end turns once; the rest of it is spent",
      [[60, 1000, true], [60, 1200, false], [60, 1240, false], [60, 1280, false], [60, 1380, false], [60, 1480, false]],
      ["scroll", 0, 1, 0, 0, 0],
    ],
    ["after more than 150 ms a gesture starts over", [[100, 1000, false], [100, 1151, false]], [1, 1]],
    ["scrolling the list starts the page count afresh", [[70, 1000, false], [-30, 1200, true], [70, 1400, false]], [0, "scroll", 0]],
  ])("%s", (_, events, steps) => {
    let g = { last: null as number | null, scrolled: false, spent: false };
    let acc = { carried: 0, lastTurn: 0 };
    const got = events.map(([delta, now, canScroll]) => {
      const out = listWheel(g, acc, delta as number, now as number, canScroll as boolean);
      g = out.g;
      acc = out.acc;
      return out.step;
    });
    expect(got).toEqual(steps);
  });
});

it("counts attention by distinct folders", () => {
  expect(
    attentionCount([
      { key: "missing:Work", folder: "Work", text: "" },
      { key: "rescued:Home:1", folder: "Home", text: "" },
      { key: "rescued:Home:3", folder: "Home", text: "" },
    ]),
  ).toBe(2);
});
