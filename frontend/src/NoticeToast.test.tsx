import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { NoticeToast } from "./NoticeToast";
import { notifyError, useStore } from "./store";

afterEach(() => {
  cleanup();
  useStore.getState().clearNotice();
  useStore.setState(useStore.getInitialState());
});

describe("NoticeToast", () => {
  it("shows a humanised error with a Details button that reveals the raw text", () => {
    render(<NoticeToast onUndo={() => {}} />);
    act(() => notifyError("Could not open: /x: No such file or directory (os error 2)"));
    const toast = screen.getByRole("status");
    expect(toast.hasAttribute("data-error")).toBe(true);
    expect(toast.textContent).toBe("Could not open: it isn't there any more.Details");
    fireEvent.click(screen.getByText("Details"));
    expect(screen.queryByText("Details")).toBeNull();
    expect(toast.querySelector("[data-notice-details]")?.textContent).toBe("Could not open: /x: No such file or directory (os error 2)");
  });

  it("has no Details for an unchanged error, and names the palette alias when given", () => {
    render(<NoticeToast onUndo={() => {}} />);
    act(() => notifyError("Could not sync: offline"));
    expect(screen.queryByText("Details")).toBeNull();
    act(() => useStore.getState().notify("Sync failed", { error: true, details: "raw", detailsVia: "sd" }));
    expect(screen.getByText("Details").getAttribute("data-action")).toBe("syncDetails");
    expect(screen.getByRole("status").textContent).toContain(" — or sd in the palette");
  });

  it("opens the details at once when asked for, and offers undo for an undoable notice", () => {
    const onUndo = vi.fn();
    render(<NoticeToast onUndo={onUndo} />);
    act(() => useStore.getState().notify("Deleted 2 tasks", { undoable: true, details: "why", detailsOpen: true }));
    expect(screen.getByText("why")).toBeTruthy();
    fireEvent.click(screen.getByText("undo (u)"));
    expect(onUndo).toHaveBeenCalledTimes(1);
  });
});
