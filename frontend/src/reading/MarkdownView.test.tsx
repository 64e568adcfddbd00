import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, test, vi } from "vitest";
import { MarkdownView } from "./MarkdownView";
import imageRefs from "../../../testing/image_refs.json?raw";

afterEach(cleanup);

function view(source: string, folder: string | null = "/repo/work") {
  const openLink = vi.fn<(url: string) => void>();
  const { container } = render(<MarkdownView source={source} folder={folder} openLink={openLink} />);
  return { container, openLink };
}

describe("links", () => {
  test.each([
    ["click", "[site](https://example.org/a)", "https://example.org/a"],
    ["auxclick", "[site](https://example.org/a)", "https://example.org/a"],
    ["click", "<https://example.org/auto>", "https://example.org/auto"],
    ["click", "see https://example.org/bare here", "https://example.org/bare"],
    ["click", "[mail](mailto:me@example.org)", "mailto:me@example.org"],
    ["click", "[run](javascript:alert(1))", null],
    ["auxclick", "[run](javascript:alert(1))", null],
  ] as const)("a %s on %s opens %s through us and nothing else", (kind, source, want) => {
    const { container, openLink } = view(source);
    const link = container.querySelector("a")!;
    const event = new MouseEvent(kind, { bubbles: true, cancelable: true, button: kind === "auxclick" ? 1 : 0 });
    link.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(openLink.mock.calls).toEqual(want === null ? [] : [[want]]);
  });

  test("an in-page target behaves as usual, and links have no context menu", () => {
    const { container, openLink } = view("Text[^1]\n\n[^1]: note");
    const ref = container.querySelector('a[href^="#"]')!;
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    ref.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(false);
    expect(openLink).not.toHaveBeenCalled();
    expect(fireEvent.contextMenu(ref)).toBe(false);
  });
});

test("raw HTML is shown as text", () => {
  const { container } = view('Some <b>bold</b> and <img src="x" onerror="alert(1)">\n\n<div>block</div>');
  expect(container.querySelector(".ve-prose b, .ve-prose img, .ve-prose div")).toBeNull();
  expect(container.textContent).toContain("<b>bold</b>");
  expect(container.textContent).toContain("<div>block</div>");
});

test("images load from the task's folder through the asset scheme, GitHub extensions render", () => {
  const { container } = view("![a](assets/caf%C3%A9.png)\n![b](./assets/my%20photo.png)\n\n| a |\n|---|\n| 1 |\n\n- [x] done\n\n~~gone~~");
  expect([...container.querySelectorAll("img")].map((img) => img.getAttribute("src"))).toEqual([
    "velmo-asset://localhost/repo/work/assets/caf%C3%A9.png",
    "velmo-asset://localhost/repo/work/assets/my%20photo.png",
  ]);
  expect(container.querySelector("table")).not.toBeNull();
  expect(container.querySelector('input[type="checkbox"]')).not.toBeNull();
  expect(container.querySelector("del")?.textContent).toBe("gone");
});

// The table the back end's reference reader is checked against as well: what the
// view loads from the folder's assets must be what the sweep keeps.
describe("images of the folder's assets, as the sweep reads them", () => {
  const cases = JSON.parse(imageRefs) as { text: string; shown: string[] }[];
  test.each(cases.map((c) => [c.text, c.shown] as const))("%j shows %j", (text, shown) => {
    const { container } = view(text, "/r/Work");
    const names = [...container.querySelectorAll("img")].flatMap((img) => {
      const url = img.getAttribute("src") ?? "";
      if (!url.startsWith("velmo-asset://localhost/")) return [];
      // The path as the shell opens it: each component decoded, "." and ".." resolved.
      const parts: string[] = [];
      for (const part of url.slice("velmo-asset://localhost".length).split("/").map(decodeURIComponent)) {
        if (part === "" || part === ".") continue;
        if (part === "..") parts.pop();
        else parts.push(part);
      }
      return parts.length === 4 && parts.slice(0, 3).join("/") === "r/Work/assets" ? [parts[3]] : [];
    });
    expect(new Set(names)).toEqual(new Set(shown));
  });
});
