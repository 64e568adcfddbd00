import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { FolderView } from "../client";
import { NO_PANELS } from "../coreActions";
import { useSession } from "../folders/session";
import { rootHandlers } from "../handlers";
import { bindKeys } from "../keys/bind";
import { createModeMemory } from "../modes";
import { useStore } from "../store";
import { PostponeEntry } from "./PostponeEntry";

const cells = ["A1", "A2", "A3", "A4", "B1", "B2", "B3", "B4", "C1", "C2", "C3", "C4", "D1", "D2", "D3", "D4"];
const view: FolderView = {
  pages: [
    {
      id: "page-1",
      name: null,
      cells: cells.map((cell) => ({ cell, id: cell === "A1" ? "T1" : null, title: cell === "A1" ? "One" : null, star: false, body: "" })),
    },
  ],
  problems: [],
  waiting: [],
  frozen: [],
};

const press = (key: string, more: KeyboardEventInit = {}) =>
  act(() => {
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...more }));
  });
const mode = () => useStore.getState().mode;

describe("the postpone entry in the window", () => {
  let unbind = () => {};
  beforeEach(() => {
    useSession.setState({ target: "/repo/Work", tabs: ["Work"], active: 0, views: { "/repo/Work": view } });
    useStore.setState({ mode: "normal", pageCount: 1, pageIndex: 0, cell: "A1", marks: new Set() });
    const memory = createModeMemory();
    const handlers = rootHandlers(memory, NO_PANELS);
    unbind = bindKeys(document, () => handlers, { traced: false });
    render(<PostponeEntry memory={memory} />);
  });
  afterEach(() => {
    unbind();
    cleanup();
  });

  it("Space opens it; a key that makes no span closes it and is not read again by the board", () => {
    press(" ");
    expect(mode()).toBe("wait");
    expect(screen.getByRole("dialog", { name: "Postpone" }).textContent).toContain("3w for three weeks");
    press(" ");
    expect(mode()).toBe("normal");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a dash turns it into date entry, and Escape leaves it through the key table", () => {
    press(" ");
    press("7");
    press("-");
    expect(screen.getByRole("dialog", { name: "Postpone until" }).textContent).toContain("month-day, or year-month-day");
    press("Escape");
    expect(mode()).toBe("normal");
  });

  it("keys with Control pass to the key table while it is open", () => {
    press(" ");
    const zoom = useStore.getState().zoom;
    press("=", { ctrlKey: true });
    expect(useStore.getState().zoom).toBeGreaterThan(zoom);
    expect(mode()).toBe("wait");
  });

  it("with no task under the cursor Space does nothing", () => {
    useStore.setState({ cell: "B2" });
    press(" ");
    expect(mode()).toBe("normal");
  });
});
