import { describe, expect, it } from "vitest";
import type { Identity, InspectedView } from "../client";
import { buttonsOf, createFirstRun, type FirstRunPorts, type FirstRunState, type Press, type Step } from "./machine";

const EMPTY: InspectedView = { found: { kind: "empty", isRepo: false }, needsIdentity: false };
const EMPTY_NO_ID: InspectedView = { found: { kind: "empty", isRepo: false }, needsIdentity: true };
const OURS: InspectedView = { found: { kind: "velmoRepo", repo: "/h/tasks" }, needsIdentity: false };
const OURS_NO_ID: InspectedView = { found: { kind: "velmoRepo", repo: "/h/tasks" }, needsIdentity: true };
const INSIDE: InspectedView = { found: { kind: "insideVelmoRepo", repo: "/h/tasks" }, needsIdentity: false };
const OTHER: InspectedView = { found: { kind: "insideOtherRepo", repo: "/h/code" }, needsIdentity: false };
const FULL: InspectedView = { found: { kind: "notEmpty" }, needsIdentity: false };

type World = {
  git?: boolean | "fails";
  missing?: string | null;
  brokenSettings?: string | null;
  /** The choosers' answers, in the order they are asked. */
  dialogs?: unknown[];
  /** What each path inspects as; an Error makes the inspection fail. */
  folders?: Record<string, InspectedView | Error>;
  nameProblem?: string;
  failing?: Partial<Record<"make_repo" | "choose_repo" | "new_folder" | "install", string>>;
};

const id = (identity: Identity | null) => (identity ? ` ${identity.name}|${identity.email}` : "");

// Fake commands and choosers: each call is recorded as "command args".
function fakeWorld(world: World) {
  const calls: string[] = [];
  const handedOver: (string | undefined)[] = [];
  const dialogs = [...(world.dialogs ?? [])];
  const failing = world.failing ?? {};
  const answer = async <T>(call: string, value: T, failure?: string): Promise<T> => {
    calls.push(call);
    await Promise.resolve();
    if (failure !== undefined) throw failure;
    return value;
  };
  const ports: FirstRunPorts = {
    developerTools: async () => {
      if (world.git === "fails") throw "git hangs";
      return world.git ?? true;
    },
    installDeveloperTools: () => answer("install_developer_tools", null, failing.install),
    missingRepo: async () => world.missing ?? null,
    brokenSettings: async () => world.brokenSettings ?? null,
    chooseDirectory: () => answer("open chooser", dialogs.shift()),
    chooseNewRepo: () => answer("save chooser", dialogs.shift()),
    newFolder: (path) => answer(`new_folder ${path}`, null, failing.new_folder),
    inspectFolder: async (path) => {
      calls.push(`inspect_folder ${path}`);
      const found = world.folders?.[path];
      if (found === undefined || found instanceof Error) throw found?.message ?? `nothing at ${path}`;
      return found;
    },
    folderNameProblem: (path, name) => answer(`folder_name_problem ${path} ${name}`, world.nameProblem ?? null),
    makeRepo: (path, folder, identity) => answer(`make_repo ${path} ${folder}${id(identity)}`, null, failing.make_repo),
    chooseRepo: (path, identity) => answer(`choose_repo ${path}${id(identity)}`, null, failing.choose_repo),
    handOver: (made) => handedOver.push(made),
  };
  return { ports, calls, handedOver };
}

type Act = Press | ["edit", "folder" | "name" | "email", string];

type Case = {
  name: string;
  world: World;
  acts: Act[];
  step: Step["name"];
  calls: string[];
  handedOver?: (string | undefined)[];
  expect?: Partial<FirstRunState>;
};

const CASES: Case[] = [
  {
    name: "git runs: the welcome, naming the configured repository that is gone",
    world: { missing: "/h/old" },
    acts: [],
    step: "welcome",
    calls: [],
    expect: { missing: "/h/old", error: null },
  },
  {
    name: "git runs: the welcome, saying first that the settings file does not parse",
    world: { brokenSettings: "/c/config.toml does not parse: expected value (line 2, column 7)." },
    acts: [],
    step: "welcome",
    calls: [],
    expect: { brokenSettings: "/c/config.toml does not parse: expected value (line 2, column 7).", missing: null },
  },
  { name: "git is missing: the tools step", world: { git: false }, acts: [], step: "tools", calls: [] },
  {
    name: "a failing git check: the tools step with the failure",
    world: { git: "fails" },
    acts: [],
    step: "tools",
    calls: [],
    expect: { error: "git hangs" },
  },
  {
    name: "installing git fails with its explanation",
    world: { git: false, failing: { install: "Install it with your package manager" } },
    acts: ["install"],
    step: "tools",
    calls: ["install_developer_tools"],
    expect: { error: "Install it with your package manager" },
  },
  {
    name: "a new repository: trash and make the folder, make the repo, adopt it, hand over with its path",
    world: { dialogs: ["/h/tasks"], folders: { "/h/tasks": EMPTY } },
    acts: ["makeNew", ["edit", "folder", "  Home "], "submit"],
    step: "opening",
    calls: [
      "save chooser",
      "new_folder /h/tasks",
      "inspect_folder /h/tasks",
      "folder_name_problem /h/tasks   Home ",
      "make_repo /h/tasks Home",
      "choose_repo /h/tasks",
    ],
    handedOver: ["/h/tasks"],
  },
  {
    name: "a new repository without an identity sends the identity as typed, then adopts without it",
    world: { dialogs: ["/h/tasks"], folders: { "/h/tasks": EMPTY_NO_ID } },
    acts: ["makeNew", ["edit", "name", " Ada "], ["edit", "email", "ada@x.org"], "submit"],
    step: "opening",
    calls: [
      "save chooser",
      "new_folder /h/tasks",
      "inspect_folder /h/tasks",
      "folder_name_problem /h/tasks work",
      "make_repo /h/tasks work  Ada |ada@x.org",
      "choose_repo /h/tasks",
    ],
    handedOver: ["/h/tasks"],
  },
  {
    name: "a blank identity is refused and nothing is sent",
    world: { dialogs: ["/h/tasks"], folders: { "/h/tasks": EMPTY_NO_ID } },
    acts: ["makeNew", ["edit", "name", "Ada"], ["edit", "email", "  "], "submit"],
    step: "found",
    calls: ["save chooser", "new_folder /h/tasks", "inspect_folder /h/tasks"],
    expect: { identityMissing: true },
  },
  {
    name: "the refusal goes once a later submission has the identity",
    world: { dialogs: ["/h/tasks"], folders: { "/h/tasks": EMPTY_NO_ID }, failing: { make_repo: "disk full" } },
    acts: ["makeNew", "submit", ["edit", "name", "Ada"], ["edit", "email", "a@x"], "submit"],
    step: "found",
    calls: [
      "save chooser",
      "new_folder /h/tasks",
      "inspect_folder /h/tasks",
      "folder_name_problem /h/tasks work",
      "make_repo /h/tasks work Ada|a@x",
    ],
    expect: { identityMissing: false, error: "disk full" },
  },
  {
    name: "a refused folder name shows under the field and keeps what was typed",
    world: {
      dialogs: ["/h/tasks"],
      folders: { "/h/tasks": EMPTY_NO_ID },
      nameProblem: "assets is where Velmo keeps images. Pick another name.",
    },
    acts: ["makeNew", ["edit", "folder", "assets"], ["edit", "name", "Ada"], ["edit", "email", "a@x"], "submit"],
    step: "found",
    calls: ["save chooser", "new_folder /h/tasks", "inspect_folder /h/tasks", "folder_name_problem /h/tasks assets"],
    expect: { nameProblem: "assets is where Velmo keeps images. Pick another name.", folder: "assets", name: "Ada", error: null },
  },
  {
    name: "cancelling the save chooser goes back to the welcome without an error",
    world: { dialogs: [null], failing: { new_folder: "no" } },
    acts: ["makeNew"],
    step: "welcome",
    calls: ["save chooser"],
    expect: { error: null },
  },
  {
    name: "a chooser answer that is not a text counts as a cancel, and clears an earlier error",
    world: { dialogs: ["/h/nowhere", ["/h/a"]] },
    acts: ["pick", "pick"],
    step: "welcome",
    calls: ["open chooser", "inspect_folder /h/nowhere", "open chooser"],
    expect: { error: null },
  },
  {
    name: "a folder that cannot go in the Trash: back to the welcome with the failure",
    world: { dialogs: ["/h/tasks"], failing: { new_folder: "tasks could not go in the Trash: busy" } },
    acts: ["makeNew"],
    step: "welcome",
    calls: ["save chooser", "new_folder /h/tasks"],
    expect: { error: "tasks could not go in the Trash: busy" },
  },
  {
    name: "a repository of ours with an identity opens without a click",
    world: { dialogs: ["/h/tasks"], folders: { "/h/tasks": OURS } },
    acts: ["pick"],
    step: "opening",
    calls: ["open chooser", "inspect_folder /h/tasks", "choose_repo /h/tasks"],
    handedOver: [undefined],
  },
  {
    name: "a repository of ours without an identity opens with the one typed",
    world: { dialogs: ["/h/tasks"], folders: { "/h/tasks": OURS_NO_ID } },
    acts: ["pick", ["edit", "name", "Ada"], ["edit", "email", "a@x"], "submit"],
    step: "opening",
    calls: ["open chooser", "inspect_folder /h/tasks", "choose_repo /h/tasks Ada|a@x"],
    handedOver: [undefined],
  },
  {
    name: "a folder inside a repository of ours offers it, and opening shows its own inspection",
    world: { dialogs: ["/h/tasks/Work"], folders: { "/h/tasks/Work": INSIDE, "/h/tasks": OURS_NO_ID } },
    acts: ["pick", "openInside"],
    step: "found",
    calls: ["open chooser", "inspect_folder /h/tasks/Work", "inspect_folder /h/tasks"],
    expect: { step: { name: "found", path: "/h/tasks", inspected: OURS_NO_ID } },
  },
  {
    name: "a folder inside another repository can only be swapped for another",
    world: { dialogs: ["/h/code/notes", "/h/empty"], folders: { "/h/code/notes": OTHER, "/h/empty": EMPTY } },
    acts: ["pick", "pick"],
    step: "found",
    calls: ["open chooser", "inspect_folder /h/code/notes", "open chooser", "inspect_folder /h/empty"],
  },
  {
    name: "adopting fails: back to the welcome with the failure",
    world: { dialogs: ["/h/tasks"], folders: { "/h/tasks": OURS }, failing: { choose_repo: "config.toml does not parse: x" } },
    acts: ["pick"],
    step: "welcome",
    calls: ["open chooser", "inspect_folder /h/tasks", "choose_repo /h/tasks"],
    expect: { error: "config.toml does not parse: x" },
  },
];

async function play(world: World, acts: Act[]) {
  const fake = fakeWorld(world);
  const run = createFirstRun(fake.ports);
  await run.check();
  for (const act of acts) {
    if (typeof act === "string") await run.press(act);
    else run.edit(act[1], act[2]);
  }
  return { run, ...fake };
}

describe("the first-run steps", () => {
  it.each(CASES)("$name", async ({ world, acts, step, calls, handedOver = [], expect: more }) => {
    const { run, calls: sent, handedOver: handed } = await play(world, acts);
    expect(run.getState().step.name).toBe(step);
    expect(sent).toEqual(calls);
    expect(handed).toEqual(handedOver);
    if (more) expect(run.getState()).toMatchObject(more);
    expect(run.getState().busy).toBe(false);
  });

  it("runs one action at a time: a second press while one runs is ignored", async () => {
    const fake = fakeWorld({ dialogs: [null, null] });
    const run = createFirstRun(fake.ports);
    await run.check();
    await Promise.all([run.press("pick"), run.press("makeNew"), run.press("pick")]);
    expect(fake.calls).toEqual(["open chooser"]);
    await run.press("makeNew");
    expect(fake.calls).toEqual(["open chooser", "save chooser"]);
  });

  it("checks git again when asked, also while an action runs", async () => {
    const world: World = { git: false };
    const fake = fakeWorld(world);
    const run = createFirstRun(fake.ports);
    await run.check();
    expect(run.getState().step.name).toBe("tools");
    world.git = true;
    await run.press("check");
    expect(run.getState().step.name).toBe("welcome");
  });
});

describe("the buttons of each step", () => {
  const found = (inspected: InspectedView): Step => ({ name: "found", path: "/p", inspected });
  it.each<[string, Step, string[]]>([
    ["welcome", { name: "welcome" }, ["Make a new repo", "Use a git repo I have"]],
    ["tools", { name: "tools" }, ["Install git", "Check again"]],
    ["a full folder", found(FULL), ["Pick another folder"]],
    ["inside another repository", found(OTHER), ["Pick another folder"]],
    ["inside one of ours", found(INSIDE), ["Open tasks"]],
    ["an empty folder", found(EMPTY), ["Create"]],
    ["ours without an identity", found(OURS_NO_ID), ["Open"]],
    ["ours with an identity", found(OURS), []],
    ["making", { name: "making", path: "/p", inspected: EMPTY }, []],
    ["checking", { name: "checking" }, []],
  ])("%s", (_, step, labels) => {
    expect(buttonsOf(step).map((b) => b.label)).toEqual(labels);
  });
});
