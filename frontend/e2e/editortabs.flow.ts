// Tab and Shift+Tab in the editors of the real window: the caret stays in
// the field, with and without the mention list open, and what is typed next
// lands in the text.

import { describe, expect, test } from "vitest";
import { until, useApp } from "./harness";
import { backToNormal, cursorTo, EDITOR_FIELD, editorText, mode } from "./views";

const tid = (tag: string) => tag.toUpperCase().padEnd(26, "0");

const files = {
  "Work/.velmo/page-1.toml": `[cells]\nA1 = { id = "${tid("a")}" }\nA2 = { id = "${tid("b")}" }\n`,
  [`Work/${tid("a")}.md`]: "# Call @alice\n\nabout @alan\n",
  [`Work/${tid("b")}.md`]: "# Ask @alice\n",
};

const panel = '[data-testid="editor-panel"]';
const sheet = '[data-testid="sheet-editor"]';

const EDITORS = [
  { name: "the sheet", scope: sheet, cell: "A2", keys: ["Control", "Enter"] },
  { name: "the cell editor of a new task", scope: panel, cell: "B3", keys: ["i"] },
  { name: "the cell editor over a task", scope: panel, cell: "A1", keys: ["i"] },
];
const KEYS = [["Tab"], ["Shift", "Tab"]];

describe("Tab in the editors", () => {
  const running = useApp({ files });
  const app = () => running.app;
  const focusedInField = (scope: string) =>
    app().browser.execute((s: string) => document.activeElement !== null && document.activeElement === document.querySelector(s), `${scope} ${EDITOR_FIELD}`);

  for (const editor of EDITORS)
    for (const key of KEYS)
      for (const listOpen of [false, true])
        test(`${key.join("+")} in ${editor.name}${listOpen ? " with the mention list open" : ""} keeps the caret in the field`, async () => {
          await backToNormal(running);
          await until(async () => (await app().browser.$$('[role="gridcell"]').length) === 16, "the board");
          await cursorTo(running, editor.cell);
          await app().press(...editor.keys);
          await until(() => focusedInField(editor.scope), `${editor.name} focused`);
          const before = (await editorText(app().browser, editor.scope)) ?? "";
          await app().type(listOpen ? " @al" : " go");
          let typed = listOpen ? " @al" : " go";
          if (listOpen) {
            await until(() => app().browser.$('[data-testid="mentions"]').isExisting(), "the mention list");
            const first = await app().browser.$('[data-testid="mentions"] [aria-selected="true"]').getAttribute("data-testid");
            // Tab takes the highlighted name; Shift+Tab takes nothing.
            if (key.length === 1) typed = ` @${first!.replace("mention-", "")}`;
          }
          await app().press(...key);
          await app().type("xy");
          await until(async () => (await editorText(app().browser, editor.scope)) === `${before}${typed}xy`, "the typed text in the field");
          expect(await focusedInField(editor.scope)).toBe(true);
          expect(await mode(running)).toBe("create");

          // Out without a trace: the text goes, the editor closes.
          for (let i = 0; i < typed.length + 2; i++) await app().press("Backspace");
          await app().press("Escape");
          await until(async () => (await mode(running)) === "normal", "the editor closed");
        });
});
