// The first-run screen's steps: make sure git runs, then make a repository or
// adopt one, ask for a git identity where the repository has none, name the
// first folder, and hand over to the board. The commands and the two choosers
// come in as ports, so the steps run the same against the real back end and
// against the fakes of the tests.

import { createStore, type StoreApi } from "zustand/vanilla";
import type { Identity, InspectedView } from "../client";

export type Step =
  | { name: "checking" }
  | { name: "welcome" }
  | { name: "tools" }
  | { name: "found"; path: string; inspected: InspectedView }
  | { name: "making"; path: string; inspected: InspectedView }
  | { name: "opening" };

export type FirstRunState = {
  step: Step;
  /** The configured repository that is no longer there. */
  missing: string | null;
  /** What is wrong with a settings file that does not parse: it may name a
   * repository Velmo cannot read now. */
  brokenSettings: string | null;
  /** The text of the last failure. */
  error: string | null;
  /** The first folder's name as typed. */
  folder: string;
  /** What is wrong with that name, shown under its field. */
  nameProblem: string | null;
  name: string;
  email: string;
  /** The last submission lacked an identity that was needed. */
  identityMissing: boolean;
  /** One action runs; another is ignored until it ends. */
  busy: boolean;
};

export type FirstRunPorts = {
  developerTools(): Promise<boolean>;
  installDeveloperTools(): Promise<unknown>;
  missingRepo(): Promise<string | null>;
  /** What is wrong with the settings file when it does not parse, else null. */
  brokenSettings(): Promise<string | null>;
  /** The directory chooser; a path text, or anything else for none. */
  chooseDirectory(): Promise<unknown>;
  /** The save chooser for a new repository; as `chooseDirectory`. */
  chooseNewRepo(): Promise<unknown>;
  newFolder(path: string): Promise<unknown>;
  inspectFolder(path: string): Promise<InspectedView>;
  folderNameProblem(path: string, name: string): Promise<string | null>;
  makeRepo(path: string, folder: string, identity: Identity | null): Promise<unknown>;
  chooseRepo(path: string, identity: Identity | null): Promise<unknown>;
  /** Starts the board; `made` is the path of a repository made here. */
  handOver(made?: string): void;
};

/** What the screen's buttons do. */
export type Press = "makeNew" | "pick" | "install" | "check" | "openInside" | "submit";
export type Button = { label: string; press: Press };

export type FirstRun = StoreApi<FirstRunState> & {
  /** Checks for git: `welcome` when it runs, else `tools`. */
  check(): Promise<void>;
  press(press: Press): Promise<void>;
  edit(field: "folder" | "name" | "email", text: string): void;
};

/** The last component of a path. */
export function lastComponent(path: string): string {
  const parts = path.split("/").filter((part) => part !== "");
  return parts[parts.length - 1] ?? path;
}

/** The buttons of the screen in their order; the first is the one Enter
 * presses when no button has the focus. */
export function buttonsOf(step: Step): Button[] {
  switch (step.name) {
    case "welcome":
      return [
        { label: "Make a new repo", press: "makeNew" },
        { label: "Use a git repo I have", press: "pick" },
      ];
    case "tools":
      return [
        { label: "Install git", press: "install" },
        { label: "Check again", press: "check" },
      ];
    case "found": {
      const { found, needsIdentity } = step.inspected;
      switch (found.kind) {
        case "notEmpty":
        case "insideOtherRepo":
          return [{ label: "Pick another folder", press: "pick" }];
        case "insideVelmoRepo":
          return [{ label: `Open ${lastComponent(found.repo)}`, press: "openInside" }];
        case "empty":
          return [{ label: "Create", press: "submit" }];
        case "velmoRepo":
          return needsIdentity ? [{ label: "Open", press: "submit" }] : [];
      }
    }
  }
  return [];
}

const isText = (answer: unknown): answer is string => typeof answer === "string";

export function createFirstRun(ports: FirstRunPorts): FirstRun {
  const store = createStore<FirstRunState>()(() => ({
    step: { name: "checking" },
    missing: null,
    brokenSettings: null,
    error: null,
    folder: "work",
    nameProblem: null,
    name: "",
    email: "",
    identityMissing: false,
    busy: false,
  }));
  const { getState: get, setState: set } = store;

  const check = async () => {
    set({ step: { name: "checking" } });
    ports.missingRepo().then(
      (missing) => set({ missing }),
      () => {},
    );
    ports.brokenSettings().then(
      (brokenSettings) => set({ brokenSettings }),
      () => {},
    );
    try {
      set({ step: { name: (await ports.developerTools()) ? "welcome" : "tools" } });
    } catch (error) {
      set({ step: { name: "tools" }, error: String(error) });
    }
  };

  // Runs one action under the busy flag; a second one meanwhile is ignored.
  const busy = async (action: () => Promise<void>) => {
    if (get().busy) return;
    set({ busy: true });
    try {
      await action();
    } finally {
      set({ busy: false });
    }
  };

  const open = async (path: string, identity: Identity | null, made: boolean) => {
    set({ step: { name: "opening" } });
    try {
      await ports.chooseRepo(path, identity);
    } catch (error) {
      set({ step: { name: "welcome" }, error: String(error) });
      return;
    }
    ports.handOver(made ? path : undefined);
  };

  // Shows what the folder is; a repository of ours that needs nothing opens at once.
  const show = async (path: string) => {
    const inspected = await ports.inspectFolder(path);
    set({ step: { name: "found", path, inspected } });
    if (inspected.found.kind === "velmoRepo" && !inspected.needsIdentity) await open(inspected.found.repo, null, false);
  };

  const choose = async (chooser: () => Promise<unknown>, prepare?: (path: string) => Promise<unknown>) => {
    set({ error: null });
    try {
      const path = await chooser();
      if (!isText(path)) {
        set({ step: { name: "welcome" } });
        return;
      }
      await prepare?.(path);
      await show(path);
    } catch (error) {
      set({ step: { name: "welcome" }, error: String(error) });
    }
  };

  const submit = async () => {
    const { step, name, email } = get();
    if (step.name !== "found") return;
    const { found, needsIdentity } = step.inspected;
    set({ error: null });
    if (needsIdentity && (name.trim() === "" || email.trim() === "")) {
      set({ identityMissing: true });
      return;
    }
    set({ identityMissing: false });
    const identity = needsIdentity ? { name, email } : null;
    if (found.kind === "velmoRepo") return open(found.repo, identity, false);
    if (found.kind !== "empty") return;
    set({ step: { ...step, name: "making" } });
    try {
      const problem = await ports.folderNameProblem(step.path, get().folder);
      set({ nameProblem: problem });
      if (problem !== null) {
        set({ step });
        return;
      }
      await ports.makeRepo(step.path, get().folder.trim(), identity);
    } catch (error) {
      set({ step, error: String(error) });
      return;
    }
    await open(step.path, null, true);
  };

  const actions: Record<Press, () => Promise<void>> = {
    makeNew: () => choose(ports.chooseNewRepo, ports.newFolder),
    pick: () => choose(ports.chooseDirectory),
    openInside: async () => {
      const { step } = get();
      if (step.name !== "found" || step.inspected.found.kind !== "insideVelmoRepo") return;
      const { repo } = step.inspected.found;
      set({ error: null });
      await show(repo).catch((error) => set({ step: { name: "welcome" }, error: String(error) }));
    },
    install: () => ports.installDeveloperTools().then(
      () => {},
      (error) => set({ error: String(error) }),
    ),
    check,
    submit,
  };

  return {
    ...store,
    check,
    // The git check runs whenever asked; every other press waits its turn.
    press: (press) => (press === "check" ? check() : busy(actions[press])),
    edit: (field, text) => set({ [field]: text }),
  };
}
