import { act, cleanup, render } from "@testing-library/react";
import { afterEach, expect, test } from "vitest";
import type { PageView } from "../client";
import { GRID_ORDER } from "../grid";
import { useStore } from "../store";
import { THEME_DEFAULTS, themeVariables } from "../themes";
import { Sheet } from "./Sheet";

afterEach(cleanup);

const page: PageView = {
  id: "page-1",
  name: null,
  cells: GRID_ORDER.map((cell) => ({ cell, id: cell === "A1" ? "T1" : null, title: cell === "A1" ? "Plan the week" : null, star: false, body: "" })),
};

// The web view paints on the CPU and answers a positioned element put in or
// taken out with a repaint far beyond it, so a cursor move changes styles only.
test("a cursor move moves the one cursor fill and hides the crossings' quadrants over it, taking nothing out", () => {
  useStore.setState({ cell: "A1", marks: new Set(), mode: "normal" });
  const { container } = render(<Sheet page={page} />);
  const sheet = container.querySelector("[data-sheet]")!;
  const fill = sheet.querySelector(".ve-selected-fill") as HTMLElement;
  const elements = sheet.querySelectorAll("*").length;
  const hidden = () => [...sheet.querySelectorAll(":scope > [data-crossing]")].map((crossing) => crossing.querySelectorAll("[data-quadrant].invisible").length);

  act(() => useStore.getState().setCell("B2"));
  expect(sheet.querySelector(".ve-selected-fill")).toBe(fill);
  expect([fill.style.left, fill.style.top]).toEqual(["calc(25% + 0px)", "calc(calc(1 * calc(3 * var(--ve-cell-font-size) + 60px)) + 0px)"]);
  expect(sheet.querySelectorAll("*").length).toBe(elements);
  // Each of B2's four corners opens its one quadrant over the cell.
  const open = hidden();
  expect(open.reduce((sum, n) => sum + n, 0)).toBe(4);
  expect([6, 7, 11, 12].map((i) => open[i])).toEqual([1, 1, 1, 1]);

  // A marked cell keeps a fill of its own beside the cursor's.
  act(() => useStore.getState().toggleMark("A1"));
  expect(sheet.querySelectorAll(".ve-selected-fill")).toHaveLength(2);
});

// A task being written is drawn with an empty id until the back end names it;
// a double click on it has no task to peek at, in hardcore mode's hint too.
test("only a written task's cell offers a double click", () => {
  useStore.setState({ cell: "A1", marks: new Set(), mode: "normal" });
  const cells = page.cells.map((c) => (c.cell === "B1" ? { ...c, id: "", title: "Buy milk" } : c));
  const { container } = render(<Sheet page={{ ...page, cells }} />);
  const offered = [...container.querySelectorAll("[data-dblclick-action]")].map((el) => el.textContent);
  expect(offered).toEqual(["Plan the week"]);
});

// While the window is in the background no star colour is set: the cursor's
// frame on a starred cell then takes the cursor's own colour, as on any cell.
test.each([
  [true, THEME_DEFAULTS.outline],
  [false, THEME_DEFAULTS.idle],
])("the cursor's frame on a starred cell, with the window focused %s, is %s", (focused, colour) => {
  useStore.setState({ cell: "A1", marks: new Set(), mode: "normal" });
  const cells = page.cells.map((c) => (c.cell === "A1" ? { ...c, star: true } : c));
  const { container } = render(
    <main style={themeVariables(THEME_DEFAULTS, focused)}>
      <Sheet page={{ ...page, cells }} />
    </main>,
  );
  const frame = [...container.querySelectorAll<HTMLElement>("[data-sheet] div")].find((el) => el.style.border.startsWith("2px solid"))!;
  expect(getComputedStyle(frame).borderTopColor).toBe(colour);
});
