import { describe, expect, test } from "vitest";
import { decodeReference, imageFileName, imageSource, mentionsOf, safeUrl, textPieces } from "./markdown";

describe("image references", () => {
  test.each([
    ["assets/caf%C3%A9.png", "assets/café.png"],
    ["assets/my%20photo.png", "assets/my photo.png"],
    ["assets/100%.png", "assets/100%.png"],
    ["assets/%zz.png", "assets/%zz.png"],
    ["assets/%C3.png", "assets/%C3.png"],
    ["assets/%FF%C3%A9.png", "assets/%FFé.png"],
    ["assets/a%2Bb.png", "assets/a+b.png"],
  ])("%s is decoded to %s", (given, want) => {
    expect(decodeReference(given)).toBe(want);
  });

  test.each([
    ["assets/photo.png", "/repo/work", "velmo-asset://localhost/repo/work/assets/photo.png"],
    ["./assets/photo.png", "/repo/work/", "velmo-asset://localhost/repo/work/assets/photo.png"],
    ["assets/caf%C3%A9.png", "/repo/my work", "velmo-asset://localhost/repo/my%20work/assets/caf%C3%A9.png"],
    ["assets/a%23b.png", "/repo/w", "velmo-asset://localhost/repo/w/assets/a%23b.png"],
    ["https://example.org/a.png", "/repo/w", "https://example.org/a.png"],
    ["data:image/png;base64,AAAA", "/repo/w", "data:image/png;base64,AAAA"],
    ["HTTP://x/a.png", "/repo/w", "HTTP://x/a.png"],
    ["//cdn.example.org/a.png", "/repo/w", "//cdn.example.org/a.png"],
    ["assets/photo.png", null, "assets/photo.png"],
  ])("%s in %s loads %s", (src, folder, want) => {
    expect(imageSource(src, folder)).toBe(want);
  });
});

describe("link targets", () => {
  test.each([
    ["https://example.org", "https://example.org"],
    ["MAILTO:me@example.org", "MAILTO:me@example.org"],
    ["xmpp:me@example.org", "xmpp:me@example.org"],
    ["#fn-1", "#fn-1"],
    ["notes/plan.md", "notes/plan.md"],
    ["a/b:c", "a/b:c"],
    ["?q=a:b", "?q=a:b"],
    ["javascript:alert(1)", ""],
    ["JavaScript:alert(1)", ""],
    ["file:///etc/passwd", ""],
    ["vbscript:x", ""],
  ])("%s becomes %j", (url, want) => {
    expect(safeUrl(url)).toBe(want);
  });
});

describe("image file names", () => {
  const at = new Date(Date.UTC(2026, 2, 4, 5, 6, 7, 890));
  test.each([
    [{ name: "café.png", type: "image/png" }, "café.png"],
    [{ name: "", type: "image/png" }, "pasted-2026-03-04_05-06-07.png"],
    [{ name: "", type: "image/jpeg" }, "pasted-2026-03-04_05-06-07.jpeg"],
    [{ name: "", type: "image/" }, "pasted-2026-03-04_05-06-07.png"],
  ])("%j is stored as %s", (file, want) => {
    expect(imageFileName(file, at)).toBe(want);
  });
});

test("mentions are lower-cased, each once, in order, without a trailing hyphen", () => {
  expect(mentionsOf("Call @Ana", "with @bob- and @ana, @x_y-z and @-no")).toEqual(["ana", "bob", "x_y-z"]);
});

describe("a long text in pieces", () => {
  test.each([
    ["", 4, []],
    ["ab\ncd\n", 10, ["ab\ncd\n"]],
    ["ab\ncd\nef\n", 6, ["ab\ncd\n", "ef\n"]],
    ["ab\ncdef\ngh", 5, ["ab\n", "cdef\n", "gh"]],
    ["abcdefgh\nij", 3, ["abc", "def", "gh\n", "ij"]],
    ["ab\uD83D\uDE00cd", 3, ["ab", "\uD83D\uDE00c", "d"]],
  ])("%j by %i", (text, size, pieces) => {
    expect(textPieces(text, size)).toEqual(pieces);
    expect(textPieces(text, size).join("")).toBe(text);
  });
});
