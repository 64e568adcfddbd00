// Page commands in the real window, each run from the palette, with the page
// files on disk checked after each.

import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, test } from "vitest";
import { read, until, useApp, type Running } from "./harness";

const tid = (tag: string) => tag.toUpperCase().padEnd(26, "0");

const files = {
  "Work/.velmo/page-1.toml": `[cells]\nA1 = { id = "${tid("a")}" }\nC3 = { id = "${tid("b")}" }\n`,
  [`Work/${tid("a")}.md`]: "# One\n",
  [`Work/${tid("b")}.md`]: "# Two\n",
  "Work/.velmo/page-2.toml": "[cells]\n",
};

const pageFiles = (running: Running) =>
  readdirSync(join(running.world.repo, "Work/.velmo"))
    .filter((f) => /^page-\d+\.toml$/.test(f))
    .sort();
const pageText = (running: Running, n: number) => read(join(running.world.repo, "Work/.velmo", `page-${n}.toml`));

describe("pages", () => {
  const running = useApp({ files });
  const app = () => running.app;
  const heading = () => app().browser.$("[data-page-title]").getText();
  // The notice's own text, without its Undo button.
  const notice = () => app().browser.$("[data-notice] > span").getText();
  const command = (alias: string) => app().command(alias);
  const says = (text: string) => until(async () => (await app().browser.$("[data-notice]").isExisting()) && (await notice()) === text, `"${text}"`);

  test("adding a page shows the page just added", async () => {
    await until(async () => (await heading()) === "Page 1", "the board");
    await command("ap");
    await says("Added page 3");
    await until(async () => (await heading()) === "Page 3", "page 3 shown");
    expect(pageFiles(running)).toEqual(["page-1.toml", "page-2.toml", "page-3.toml"]);
  });

  test("renaming the current page names it on disk; blanks clear the name", async () => {
    await command("rp");
    const field = app().browser.$('[role="dialog"][aria-label="Rename current page"] input');
    await until(() => field.isExisting(), "the name dialog");
    await app().type("Later");
    await app().press("Enter");
    await says("Renamed page 3 to Later");
    expect(pageText(running, 3)).toMatch(/^name = "Later"$/m);
    await until(async () => (await heading()) === "Later", "the new title");

    // The field starts with the name, all of it selected: blanks replace it.
    await command("rp");
    await until(() => field.isExisting(), "the name dialog");
    await app().type("  ");
    await app().press("Enter");
    await says("Cleared the name of page 3");
    expect(pageText(running, 3)).not.toMatch(/^name =/m);
    await until(async () => (await heading()) === "Page 3", "the plain title");

    await command("rp");
    await until(() => field.isExisting(), "the name dialog");
    await app().type("Later");
    await app().press("Enter");
    await says("Renamed page 3 to Later");
  });

  test("moving the current page carries it up the rail", async () => {
    await command("mp");
    await until(() => app().browser.$('[role="dialog"][aria-label="Moving a page"]').isExisting(), "the panel");
    await app().press("k");
    await app().press("Enter");
    await says("Moved page 3 to 2");
    await until(async () => (await heading()) === "Later", "the moved page shown");
    expect(pageText(running, 2)).toMatch(/^name = "Later"$/m);
  });

  test("deleting the current page lands on the page that took its place", async () => {
    await command("dp");
    await says("Deleted Later page");
    await until(async () => (await heading()) === "Page 2", "the next page");
    expect(pageFiles(running)).toEqual(["page-1.toml", "page-2.toml"]);
    expect(existsSync(join(running.world.repo, "Work/.velmo/page-3.toml"))).toBe(false);
  });

  test("compacting closes the gaps of the page", async () => {
    await app().press("1");
    await command("cp");
    // C3 slides to the top of its column: one task changed its cell.
    await says("1 moved");
    expect(pageText(running, 1)).toMatch(new RegExp(`^C1 = \\{ id = "${tid("b")}"`, "m"));
  });
});
