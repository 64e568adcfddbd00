import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { useStore } from "../store";
import { FirstRunScreen } from "./FirstRunScreen";
import { backEnd } from "../testing/backEnd";
import { configView } from "../testing/configView";

// The back end behind the page's channel: git runs and nothing is missing;
// the settings read as `settings` says.
let settings: unknown = null;
backEnd(({ cmd }) => ({ ok: true, value: cmd === "developer_tools" ? true : cmd === "get_config" ? settings : null }));

afterEach(() => {
  cleanup();
  settings = null;
});

async function welcome() {
  useStore.getState().setMode("firstRun");
  render(
    <>
      <button type="button">outside</button>
      <FirstRunScreen />
    </>,
  );
  const make = await screen.findByRole("button", { name: "Make a new repo" });
  const use = screen.getByRole("button", { name: "Use a git repo I have" });
  const box = screen.getByLabelText("First run");
  const [before, after] = [box.firstElementChild as HTMLElement, box.lastElementChild as HTMLElement];
  return { make, use, before, after };
}

const key = (k: string) => act(() => void fireEvent.keyDown(document.activeElement ?? document.body, { key: k }));

describe("the first-run screen's focus", () => {
  it("starts on the step's first button; l and h move between the buttons and stop at the ends", async () => {
    const { make, use } = await welcome();
    expect(document.activeElement).toBe(make);
    await key("h");
    expect(document.activeElement).toBe(make);
    await key("l");
    await key("ArrowRight");
    expect(document.activeElement).toBe(use);
  });

  it("wraps at the focus stops and comes back when focus leaves the screen", async () => {
    const { make, use, before, after } = await welcome();
    act(() => after.focus());
    expect(document.activeElement).toBe(make);
    act(() => before.focus());
    expect(document.activeElement).toBe(use);
    act(() => screen.getByRole("button", { name: "outside" }).focus());
    expect(document.activeElement).toBe(use);
  });
});

describe("the first-run screen over a settings file that does not parse", () => {
  it("says so above the welcome, naming the file and the line", async () => {
    const problem = "/c/config.toml does not parse: expected value (line 2, column 7). Until it does, Velmo uses its default settings.";
    settings = configView({ problem, broken: true });
    await welcome();
    const note = (await screen.findByText(problem)).closest("[data-broken-settings]")!;
    expect(note.textContent).toContain("its settings file does not parse, so it cannot tell which repo is yours");
    const welcomeText = screen.getByText("Your tasks live in a git repo of their own, as markdown files.");
    expect(note.compareDocumentPosition(welcomeText) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });

  it("says nothing of a font size out of bounds", async () => {
    settings = configView({ fontSize: 40, problem: "/c/config.toml, line 1: font_size = 99 is more than 40, so Velmo uses 40." });
    await welcome();
    await act(async () => {});
    expect(screen.getByLabelText("First run").querySelector("[data-broken-settings]")).toBeNull();
  });
});
