import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ConfigView } from "./client";
import { backEnd } from "./testing/backEnd";
import { configView as config } from "./testing/configView";

const getConfig = vi.fn<() => Promise<ConfigView>>();
vi.mock("./client", async (importOriginal) => ({
  ...(await importOriginal<typeof import("./client")>()),
  getConfig: () => getConfig(),
  traceEnabled: async () => false,
}));

// A back end that takes the page's event subscriptions and refuses the rest
// (a refused call is what the page meets without a back end at all).
backEnd(({ cmd }) => (cmd === "plugin:event|listen" ? { ok: true, value: 1 } : { ok: false, error: "no back end" }));

const { App } = await import("./App");
const { useStore } = await import("./store");
const { useEditors } = await import("./editors/actions");
const { useSession } = await import("./folders/session");
const { useInbox } = await import("./inbox/inbox");


async function mount() {
  const view = render(<App />);
  await act(async () => {});
  return view.container.querySelector("main") as HTMLElement;
}

const variable = (main: HTMLElement, name: string) => main.style.getPropertyValue(name);

describe("App", () => {
  beforeEach(() => getConfig.mockReset());
  afterEach(cleanup);

  it("starts with the default theme and applies the settings once read", async () => {
    getConfig.mockResolvedValue(config({ theme: { bgSoft: "#111111", bg_soft: "#222222" }, gridWidth: 700, fontSize: 20 }));
    const main = await mount();
    expect(variable(main, "--ve-bg-soft")).toBe("#111111");
    expect(variable(main, "--ve-bg")).toBe("#1d2021");
    expect(variable(main, "--ve-grid-width")).toBe("700px");
    expect(variable(main, "--ve-cell-font-size")).toBe("20px");
  });

  it("keeps the defaults when the first read fails, and the last settings when a later one does", async () => {
    getConfig.mockRejectedValueOnce("unreadable");
    const main = await mount();
    expect(variable(main, "--ve-bg")).toBe("#1d2021");
    expect(variable(main, "--ve-grid-width")).toBe("");

    getConfig.mockResolvedValueOnce(config({ theme: { bg: "#010101" } }));
    await act(async () => window.dispatchEvent(new Event("focus")));
    expect(variable(main, "--ve-bg")).toBe("#010101");

    getConfig.mockRejectedValueOnce("gone");
    await act(async () => window.dispatchEvent(new Event("focus")));
    expect(variable(main, "--ve-bg")).toBe("#010101");
  });

  it("says what is wrong with the settings file once each time it changes, and withdraws it once mended", async () => {
    const clamped = "/c/config.toml, line 1: font_size = 99 is more than 40, so Velmo uses 40.";
    const broken =
      "/c/config.toml does not parse: expected value (line 2, column 7). Until it does, Velmo keeps the settings it read before.";
    const notice = () => useStore.getState().notice;
    const focus = () => act(async () => window.dispatchEvent(new Event("focus")));
    useStore.getState().clearNotice();
    getConfig.mockResolvedValue(config({ fontSize: 40, problem: clamped }));
    const main = await mount();
    expect(notice()).toMatchObject({ text: clamped, error: false });

    // The same finding again is not said again.
    act(() => useStore.getState().clearNotice());
    await focus();
    expect(notice()).toBeNull();

    // Broken while running: the last settings stay, and the error stays until put away.
    getConfig.mockResolvedValue(config({ fontSize: 40, problem: broken, broken: true }));
    await focus();
    expect(notice()).toMatchObject({ text: broken, error: true });
    expect(variable(main, "--ve-cell-font-size")).toBe("40px");

    getConfig.mockResolvedValue(config({ fontSize: 18 }));
    await focus();
    expect(notice()).toBeNull();
    expect(variable(main, "--ve-cell-font-size")).toBe("18px");
  });

  it("turns the highlights idle in the background and back on focus", async () => {
    getConfig.mockResolvedValue(config());
    const main = await mount();
    expect(variable(main, "--ve-star")).toBe("#fabd2f");
    await act(async () => window.dispatchEvent(new Event("blur")));
    expect(variable(main, "--ve-outline")).toBe("#928374");
    expect(variable(main, "--ve-cursor")).toBe("#928374");
    expect(variable(main, "--ve-brand")).toBe("#928374");
    expect(variable(main, "--ve-star")).toBe("");
    await act(async () => window.dispatchEvent(new Event("focus")));
    expect(variable(main, "--ve-outline")).toBe("#fabd2f");
    expect(getConfig).toHaveBeenCalledTimes(2);
  });
});

describe("App keys", () => {
  beforeEach(() => {
    getConfig.mockReset();
    getConfig.mockResolvedValue(config());
    useStore.setState(useStore.getInitialState());
  });
  afterEach(cleanup);

  const key = (init: KeyboardEventInit) =>
    act(() => void document.body.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init })));

  it("runs the root's handlers by key and opens the Hotkeys on the menu's event", async () => {
    await mount();
    key({ key: "k", code: "KeyK", ctrlKey: true });
    expect(useStore.getState().mode).toBe("palette");
    expect(document.querySelector("main")?.dataset.mode).toBe("palette");
    key({ key: "Escape", code: "Escape" });
    expect(useStore.getState().mode).toBe("normal");

    act(() => window.__velmoEvent?.("show-hotkeys", null));
    expect(useStore.getState().mode).toBe("help");
    act(() => window.__velmoEvent?.("show-hotkeys", null));
    expect(useStore.getState().mode).toBe("help");
    key({ key: "?", code: "Slash", shiftKey: true });
    expect(useStore.getState().mode).toBe("normal");

    useStore.setState({ mode: "firstRun" });
    act(() => window.__velmoEvent?.("show-hotkeys", null));
    expect(useStore.getState().mode).toBe("firstRun");
  });

  it("lists the keys of the mode under the Hotkeys overlay", async () => {
    const view = render(<App />);
    await act(async () => {});
    useStore.setState({ mode: "inbox" });
    act(() => window.__velmoEvent?.("show-hotkeys", null));
    const dialog = view.getByRole("dialog", { name: "Shortcuts" });
    const row = (label: string) => [...dialog.querySelectorAll("[data-row]")].find((r) => r.textContent?.endsWith(label));
    expect(row("Go to section")?.textContent).toBe("1 … 9Go to section");
    expect(row("Left")?.hasAttribute("data-unavailable")).toBe(true);
    expect(row("Go to Inbox")).toBeUndefined();
    key({ key: "Escape", code: "Escape" });
    expect(view.queryByRole("dialog")).toBeNull();
    expect(useStore.getState().mode).toBe("inbox");
  });

  it("runs a palette command by its alias and returns to the mode under", async () => {
    const view = render(<App />);
    await act(async () => {});
    key({ key: "k", code: "KeyK", ctrlKey: true });
    const field = view.getByRole("textbox", { name: "Run a command" });
    fireEvent.change(field, { target: { value: "cp" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(useStore.getState().mode).toBe("normal");
    expect(view.queryByRole("dialog", { name: "Commands" })).toBeNull();
  });

  it("answers clicks with a hint in hardcore mode, and takes them again once it is off", async () => {
    getConfig.mockResolvedValue(config({ hardcore: true }));
    const view = render(<App />);
    await act(async () => {});
    key({ key: "k", code: "KeyK", ctrlKey: true });
    const compact = view.getAllByRole("option").find((row) => row.getAttribute("data-action") === "compactPage")!;
    fireEvent.click(compact);
    expect(useStore.getState().mode).toBe("palette");
    expect(useStore.getState().notice?.text).toBe("Hardcore mode is on: the mouse is off. Type cp, then press ↵.");

    getConfig.mockResolvedValue(config({ hardcore: false }));
    await act(async () => window.dispatchEvent(new Event("focus")));
    fireEvent.click(compact);
    expect(useStore.getState().mode).toBe("normal");
  });

  it("hands only Escape and the zoom keys to their commands while the New task dialog is open", async () => {
    await mount();
    act(() => useEditors.setState({ dialog: { folder: "Work", title: "", picking: null } }));
    const palette = new KeyboardEvent("keydown", { key: "k", code: "KeyK", ctrlKey: true, bubbles: true, cancelable: true });
    act(() => void document.body.dispatchEvent(palette));
    expect(palette.defaultPrevented).toBe(false);
    expect(useStore.getState().mode).toBe("normal");
    key({ key: "=", code: "Equal", ctrlKey: true });
    expect(useStore.getState().zoom).toBe(1.1);
    key({ key: "0", code: "Digit0", ctrlKey: true });
    key({ key: "Escape", code: "Escape" });
    expect(useEditors.getState().dialog).toBeNull();
    key({ key: "k", code: "KeyK", ctrlKey: true });
    expect(useStore.getState().mode).toBe("palette");
  });

  it("goes to a page by its digit", async () => {
    await mount();
    useStore.setState({ pageCount: 3, pageIndex: 0 });
    key({ key: "3", code: "Digit3" });
    expect(useStore.getState().pageIndex).toBe(2);
    key({ key: "4", code: "Digit4" });
    expect(useStore.getState().pageIndex).toBe(2);
  });
});

describe("App drawing", () => {
  afterEach(cleanup);

  it("draws the margin rule beside the board, not across the Inbox's sections", async () => {
    const main = await mount();
    const rule = () => main.querySelector("[data-margin-rule]");
    expect(rule()).toBeNull();
    act(() => useSession.setState({ target: "/home/me/tasks" }));
    expect(rule()).not.toBeNull();
    act(() => useInbox.setState({ shown: true }));
    expect(rule()).toBeNull();
    act(() => useInbox.setState({ shown: false }));
    expect(rule()).not.toBeNull();
  });
});
