import { describe, expect, it } from "vitest";
import type { SyncStatusView } from "../client";
import { conflictWhat, quietEnough, syncLabel } from "./rules";

const TASK = "01HQ3K5V7X9Z2B4D6F8G0JKMNP";

describe("conflictWhat", () => {
  it.each([
    ["CONFLICT (content): Merge conflict in work/.velmo/page-3.toml", "a page in work"],
    ["CONFLICT (content): Merge conflict in .velmo/page-12.toml", "a page"],
    ["CONFLICT (content): Merge conflict in .velmo/postponed.toml", "Postponed"],
    ["CONFLICT (content): Merge conflict in Home/.velmo/postponed.toml", "Postponed in Home"],
    [`CONFLICT (content): Merge conflict in ${TASK}.md`, "a task"],
    [`CONFLICT (modify/delete): Merge conflict in Work/Side/${TASK}.md  `, "a task in Work/Side"],
    ["CONFLICT (content): Merge conflict in README.md", "the same file"],
    // Not a task file: lower case, a letter outside the alphabet, one too short.
    [`CONFLICT (content): Merge conflict in Work/${TASK.toLowerCase()}.md`, "the same file"],
    [`CONFLICT (content): Merge conflict in Work/${TASK.slice(0, 25)}U.md`, "the same file"],
    [`CONFLICT (content): Merge conflict in Work/${TASK.slice(1)}.md`, "the same file"],
    // A page file outside a ".velmo" directory, and a name that only ends like one.
    ["CONFLICT (content): Merge conflict in Work/page-3.toml", "the same file"],
    ["CONFLICT (content): Merge conflict in Work/x.velmo/page-3.toml", "the same file"],
    // The first conflict line counts, wherever it stands in the text.
    ["error: could not apply 1a2b3c\nCONFLICT (content): Merge conflict in a/.velmo/page-1.toml\nCONFLICT (content): Merge conflict in README.md", "a page in a"],
    ["Auto-merging README.md\nerror: could not apply", null],
    ["CONFLICT (content) Merge conflict in README.md", null],
    ["CONFLICT (a) b): Merge conflict in README.md", null],
  ])("%j reads %j", (failure, what) => {
    expect(conflictWhat(failure)).toBe(what);
  });
});

describe("syncLabel", () => {
  const status = (change: Partial<SyncStatusView>): SyncStatusView => ({ ahead: 0, dirty: false, conflicted: false, hasRemote: true, ...change });
  it.each([
    [null, 0, null],
    [status({ conflicted: true, hasRemote: false, dirty: true, ahead: 2 }), 1, "needs attention"],
    [status({ hasRemote: false, dirty: true, ahead: 2 }), 1, "this computer only"],
    [status({ dirty: true, ahead: 2 }), 1, "waiting for your editor"],
    [status({ dirty: true, ahead: 2 }), 0, "saving…"],
    [status({ ahead: 2 }), 1, "waiting to sync"],
    [status({}), 1, "synced"],
  ])("%j with %i editor sessions reads %j", (given, sessions, label) => {
    expect(syncLabel(given, sessions)).toBe(label);
  });
});

describe("quietEnough", () => {
  const at = (time: string) => Date.parse(`2026-03-02T${time}Z`);
  it.each([
    ["10:00:10", 0, false],
    ["10:00:15", 0, false],
    ["10:00:15.001", 0, true],
    ["10:05:00", 0, true],
    ["10:05:00", 1, false],
  ])("a change at 10:00:00, a trigger at %s with %i editor sessions: %j", (now, sessions, quiet) => {
    expect(quietEnough(at(now), at("10:00:00"), sessions)).toBe(quiet);
  });
});
