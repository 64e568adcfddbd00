import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, expect, test, vi } from "vitest";
import { GRID_ORDER } from "../grid";
import { useSession } from "../folders/session";
import { useReading } from "./actions";
import { FilterView } from "./ReadingViews";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

test("the query field completes @words of the current folder; Tab takes one, then Tab shows the results", () => {
  const bodies: Record<string, string> = { A1: "ask @alice", A2: "and @alice again", B1: "@bob too" };
  const cells = GRID_ORDER.map((cell) => ({ cell, id: bodies[cell] ? cell : null, title: bodies[cell] ? `task ${cell}` : null, star: false, body: bodies[cell] ?? "" }));
  useSession.setState({ target: "/r/Work", tabs: ["Work"], active: 0, views: { "/r/Work": { pages: [{ id: "page-1", name: null, cells }], problems: [], waiting: [], frozen: [] } } });
  useReading.setState({ query: "", typing: true, scope: "folder", repo: null, selected: 0 });
  const { getByLabelText, queryByTestId } = render(<FilterView />);
  const field = getByLabelText("Filter tasks") as HTMLInputElement;
  fireEvent.change(field, { target: { value: "@al", selectionStart: 3 } });
  expect(queryByTestId("mention-alice")).not.toBeNull();
  expect(queryByTestId("mention-bob")).toBeNull();
  fireEvent.keyDown(field, { key: "Tab" });
  expect(useReading.getState()).toMatchObject({ query: "@alice", typing: true });
  expect(queryByTestId("mentions")).toBeNull();
  act(() => fireEvent.keyDown(field, { key: "Tab" }));
  expect(useReading.getState().typing).toBe(false);
});

test("typing a query with no @word measures nothing: the mention list looks for the field only while it shows", () => {
  useSession.setState({ target: "/r/Work", tabs: ["Work"], active: 0, views: { "/r/Work": { pages: [], problems: [], waiting: [], frozen: [] } } });
  useReading.setState({ query: "", typing: true, scope: "folder", repo: null, selected: 0 });
  const { getByLabelText } = render(<FilterView />);
  const field = getByLabelText("Filter tasks") as HTMLInputElement;
  const measured = vi.spyOn(field, "getBoundingClientRect");
  for (const value of ["r", "re", "rev"]) fireEvent.change(field, { target: { value, selectionStart: value.length } });
  expect(useReading.getState().query).toBe("rev");
  expect(measured).not.toHaveBeenCalled();
});

test("the results draw the rows in sight around the selection, the rows above it standing in as padding", () => {
  // A room 300 px high shows ten rows of 30 px, eleven with one cut at each end.
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(300);
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockReturnValue({ height: 30 } as DOMRect);
  const repo = Array.from({ length: 300 }, (_, i) => ({
    folder: "Work", id: `T${String(i).padStart(25, "0")}`, title: `Task ${i}`, body: "", page: "page-1", cell: "A1", star: false, due: false,
  }));
  useSession.setState({ target: "/r/Work", tabs: ["Work"], active: 0, views: {} });
  useReading.setState({ query: "task", typing: false, scope: "repo", repo, selected: 150 });
  const { getAllByRole, getByRole } = render(<FilterView />);
  const rows = getAllByRole("option");
  expect(rows.map((row) => row.firstElementChild?.textContent)).toEqual(Array.from({ length: 22 }, (_, i) => `Task ${139 + i}`));
  expect(rows.filter((row) => row.getAttribute("aria-selected") === "true").map((row) => row.firstElementChild?.textContent)).toEqual(["Task 150"]);
  expect(getByRole("listbox", { name: "Results" }).style.paddingTop).toBe(`${139 * 30}px`);
});
