// Move mode's settle against a back end that answers from a table, so that
// its writes can be held back while keys go on.

import { beforeEach, describe, expect, it, vi } from "vitest";
import type { FolderView } from "../client";
import { GRID_ORDER } from "../grid";
import { useSession } from "../folders/session";
import { createModeMemory } from "../modes";
import { onScreen } from "../screen";
import { useStore } from "../store";

const fake = vi.hoisted(() => ({
  calls: [] as string[],
  answers: {} as Record<string, () => unknown>,
}));

vi.mock("../client", async (importOriginal) => {
  const command =
    (name: string) =>
    async (): Promise<unknown> => {
      fake.calls.push(name);
      return fake.answers[name]?.();
    };
  return {
    ...(await importOriginal<typeof import("../client")>()),
    swapCells: command("swap_cells"),
    loadFolder: command("load_folder"),
    folderFingerprint: command("folder_fingerprint"),
  };
});

// The grid answers what is on screen.
await import("../board/actions");
const { moveHandlers } = await import("./actions");

const view = (tasks: Record<string, string>): FolderView => ({
  pages: [{ id: "page-1", name: null, cells: GRID_ORDER.map((cell) => ({ cell, id: tasks[cell] ?? null, title: tasks[cell] ?? null, star: false, body: "" })) }],
  problems: [],
  waiting: [],
  frozen: [],
});

const store = useStore.getState;

beforeEach(() => {
  fake.calls = [];
  fake.answers = { folder_fingerprint: () => "f" };
  useSession.setState({ target: "/r/Work", tabs: ["Work"], active: 0, views: { "/r/Work": view({ B2: "PB2", D4: "PD4" }) } });
  useStore.setState({ mode: "normal", pageIndex: 0, pageCount: 1, cell: "D4", notice: null, errorsBehind: [] });
});

describe("settling a carried task", () => {
  it("a key pressed before the swaps are written acts on the tasks where they are drawn", async () => {
    // The writes and the reload wait, as on a busy machine.
    fake.answers.swap_cells = () => new Promise(() => {});
    fake.answers.load_folder = () => new Promise(() => {});
    const memory = createModeMemory();
    const handlers = moveHandlers(memory);
    handlers.enterMove!();
    for (const step of ["moveLeft", "moveUp", "moveUp", "moveLeft"] as const) handlers[step]!();
    expect(store().cell).toBe("B2");
    handlers.settleMove!();
    expect(store().mode).toBe("normal");
    expect(fake.calls).toContain("swap_cells");
    // The carried task stands in B2, the one that was there in the free cell
    // nearest, before the back end has written either.
    expect(onScreen(memory).selected?.id).toBe("PD4");
    const page = useSession.getState().views["/r/Work"].pages[0];
    expect(page.cells.filter((c) => c.id !== null).map((c) => [c.cell, c.id])).toEqual([
      ["B1", "PB2"],
      ["B2", "PD4"],
    ]);
  });
});
