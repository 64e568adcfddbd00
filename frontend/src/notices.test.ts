import { describe, expect, it } from "vitest";
import { buildNotice, humaniseError } from "./notices";

describe("humaniseError", () => {
  it.each([
    [
      "Could not delete: /tmp/x/1.md: No such file or directory (os error 2)",
      "Could not delete: it isn't there any more.",
    ],
    ["No space left on device (os error 28)", "the disk is full."],
    ["write failed: PERMISSION DENIED", "write failed: Velmo isn't allowed to change it."],
    ["x: Read-only file system", "x: the disk is read-only."],
    // The first phrase of the table wins, wherever it stands in the text.
    ["a: no space left on device, permission denied", "a: Velmo isn't allowed to change it."],
    ["git failed: exit 128 (os error 5) and (OS error 12)", "git failed: exit 128 and"],
    ["nothing to change here", "nothing to change here"],
    // A program that could not be started is not a file that went away: the
    // sentence quoting the reason stays, with where to set another program.
    [
      "Could not open a terminal (No such file or directory (os error 2)). Set `terminal` in /home/a/.config/velmo/config.toml.",
      "Could not open a terminal (No such file or directory). Set `terminal` in /home/a/.config/velmo/config.toml.",
    ],
    ["(os error)", "(os error)"],
  ])("%j reads %j", (raw, plain) => expect(humaniseError(raw)).toBe(plain));
});

describe("buildNotice", () => {
  it("keeps only the options that were given", () => {
    expect(buildNotice("a")).toEqual({ text: "a", undoable: false, error: false });
    expect(buildNotice("a", { details: "", detailsOpen: false })).toEqual({ text: "a", undoable: false, error: false });
    expect(buildNotice("a", { error: true, details: "raw", detailsVia: "sd", detailsOpen: true })).toEqual({
      text: "a",
      undoable: false,
      error: true,
      details: "raw",
      detailsVia: "sd",
      detailsOpen: true,
    });
  });
});
