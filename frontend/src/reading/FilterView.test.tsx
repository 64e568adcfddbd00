import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, expect, test } from "vitest";
import { GRID_ORDER } from "../grid";
import { useSession } from "../folders/session";
import { useReading } from "./actions";
import { FilterView } from "./ReadingViews";

afterEach(cleanup);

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
