import { cleanup, fireEvent, render, waitFor } from "@testing-library/react";
import { afterEach, expect, test, vi } from "vitest";
import { TaskView, type TaskViewProps } from "./TaskView";

afterEach(cleanup);

function view(over: Partial<TaskViewProps> = {}) {
  const addImages = vi.fn<(files: File[]) => void>();
  const props: TaskViewProps = { title: "Plan", star: false, body: "# Plan\n\nAsk @Ana and @BOB, then @ana.\n", bodyTitle: "Plan", folder: "/repo/work", addImages, openLink: () => {}, ...over };
  const { getByTestId, queryByTestId } = render(<TaskView {...props} />);
  return { getByTestId, queryByTestId, addImages };
}

/** A transfer holding these files, as a paste or a drop carries them. */
function transfer(files: File[]) {
  return {
    files,
    items: files.map((file) => ({ kind: "file", type: file.type, getAsFile: () => file })),
    types: ["Files"],
  };
}

test("the title line is not repeated, the mentions are listed once, and the column takes the focus", () => {
  const { getByTestId } = view();
  expect(getByTestId("peek-title").textContent).toBe("Plan");
  expect(getByTestId("peek-body").querySelector("h1")).toBeNull();
  expect(getByTestId("peek-mentions").textContent).toBe("@ana @bob");
  expect(document.activeElement).toBe(getByTestId("peek-column"));
});

test("an empty cell shows its own text and no mentions; a star shows before the title", () => {
  const { getByTestId, queryByTestId } = view({ title: null, bodyTitle: null, body: null, star: true });
  expect(getByTestId("peek-body").textContent).toBe("Empty cell.");
  expect(queryByTestId("peek-mentions")).toBeNull();
  expect(getByTestId("peek-star").getAttribute("aria-label")).toBe("starred");
  expect(getByTestId("peek-title").getAttribute("data-star")).toBe("true");
});

test("pasted or dropped images are added in their order; other pastes and drops are left alone", () => {
  const { getByTestId, addImages } = view();
  const column = getByTestId("peek-column");
  const a = new File(["a"], "a.png", { type: "image/png" });
  const b = new File(["b"], "", { type: "image/jpeg" });
  const text = new File(["t"], "t.txt", { type: "text/plain" });

  expect(fireEvent.paste(column, { clipboardData: transfer([text]) })).toBe(true);
  expect(fireEvent.paste(column, { clipboardData: transfer([text, a]) })).toBe(false);
  expect(fireEvent.drop(column, { dataTransfer: transfer([a, text, b]) })).toBe(false);
  fireEvent.drop(column, { dataTransfer: transfer([text]) });
  expect(addImages.mock.calls).toEqual([[[a]], [[a, b]]]);
  expect(fireEvent.dragOver(column, { dataTransfer: transfer([a]) })).toBe(false);
});

test("a body past the Markdown limit shows as the text it is, all of it in the end", async () => {
  const lines = "A **plain** line of the long note, with [no link](x) in it, to fill the view.\n".repeat(3000);
  const { getByTestId } = view({ body: `# Plan\n\n${lines}` });
  const body = getByTestId("peek-body");
  expect(body.querySelector("strong, a")).toBeNull();
  await waitFor(() => expect(getByTestId("peek-plain").textContent).toBe(lines));
});
