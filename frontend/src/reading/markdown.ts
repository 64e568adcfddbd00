// The rules of the Markdown view: which URLs a rendered task may carry, how an
// image reference becomes a file of the repository, and the names of images
// pasted or dropped onto a task.

import { mentionWords } from "../editors/rules";

/** The asset scheme's origin, as the shell registers it. */
const ASSET_ORIGIN = "velmo-asset://localhost";

const SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:/;
const SAFE_SCHEMES = new Set(["http", "https", "irc", "ircs", "mailto", "xmpp"]);

/** The asset URL of an absolute file path: each component percent-encoded,
 * so names with blanks, "#", "?" or non-ASCII letters reach the shell whole. */
export function assetUrl(path: string): string {
  return ASSET_ORIGIN + path.split("/").map(encodeURIComponent).join("/");
}

/** A reference as written in the task, from the renderer's percent-encoded
 * form: every run of escapes that decodes to UTF-8 is decoded, a malformed
 * escape is left as it stands. */
export function decodeReference(reference: string): string {
  return reference.replace(/(?:%[0-9A-Fa-f]{2})+/g, (run) => {
    try {
      return decodeURIComponent(run);
    } catch {
      return decodeByteRuns(run);
    }
  });
}

// A run of escapes that is not UTF-8 as a whole: the longest decodable
// prefix at each place, one escape kept where nothing decodes.
function decodeByteRuns(run: string): string {
  const escapes = run.match(/%[0-9A-Fa-f]{2}/g)!;
  let out = "";
  for (let at = 0; at < escapes.length; ) {
    let taken = 0;
    for (let end = Math.min(escapes.length, at + 4); end > at && taken === 0; end--) {
      try {
        out += decodeURIComponent(escapes.slice(at, end).join(""));
        taken = end - at;
      } catch {
        // a shorter prefix may decode
      }
    }
    if (taken === 0) {
      out += escapes[at];
      taken = 1;
    }
    at += taken;
  }
  return out;
}

/** An image source as the view loads it: unchanged without a folder, with a
 * scheme or from "//"; otherwise the decoded reference (less a leading "./")
 * joined to the folder and turned into an asset URL. */
export function imageSource(src: string, folder: string | null): string {
  if (folder === null || SCHEME.test(src) || src.startsWith("//")) return src;
  const base = folder.replace(/\/+$/, "");
  return assetUrl(`${base}/${decodeReference(src.replace(/^\.\//, ""))}`);
}

/** Any other URL of the rendered text: kept when it has no scheme (no ":"
 * before the first "/", "?" or "#") or a scheme of the safe list, else "". */
export function safeUrl(url: string): string {
  const colon = url.indexOf(":");
  const cut = url.search(/[/?#]/);
  if (colon < 0 || (cut >= 0 && cut < colon)) return url;
  return SAFE_SCHEMES.has(url.slice(0, colon).toLowerCase()) ? url : "";
}

/** The name an image is stored under: its own, else "pasted-{UTC stamp}.{ext}". */
export function imageFileName(file: { name: string; type: string }, now: Date): string {
  if (file.name !== "") return file.name;
  const stamp = now.toISOString().slice(0, 19).replace("T", "_").replaceAll(":", "-");
  const ext = file.type.slice(file.type.indexOf("/") + 1) || "png";
  return `pasted-${stamp}.${ext}`;
}

/** The image files among a paste's or drop's items, in their order. */
export function imageFiles(transfer: Pick<DataTransfer, "files" | "items"> | null, fromFiles: boolean): File[] {
  if (!transfer) return [];
  const isImage = (file: File | null): file is File => file !== null && file.type.startsWith("image/");
  if (fromFiles) {
    const files = [...transfer.files].filter(isImage);
    if (files.length > 0) return files;
  }
  return [...transfer.items]
    .filter((item) => item.kind === "file" && item.type.startsWith("image/"))
    .map((item) => item.getAsFile())
    .filter(isImage);
}

/** The @words of a title and body, lower-cased, each once in order. */
export function mentionsOf(title: string, body: string): string[] {
  return [...new Set(mentionWords(`${title}\n${body}`).map((word) => word.toLowerCase()))];
}

/** The longest body shown as Markdown, in characters. The renderer takes
 * about 10 ms a kilobyte, so a longer body shows as plain text. */
export const MARKDOWN_LIMIT = 16 * 1024;

/** `text` cut into pieces of at most `size` characters (`size` > 1), each
 * ending at a line's end where a line's end falls within it; a longer line
 * is cut at the size, never inside a surrogate pair. Joined they give
 * `text` again; an empty text gives no piece. */
export function textPieces(text: string, size: number): string[] {
  const pieces: string[] = [];
  for (let start = 0; start < text.length; ) {
    let end = start + size;
    if (end < text.length) {
      const lineEnd = text.lastIndexOf("\n", end - 1);
      if (lineEnd >= start) end = lineEnd + 1;
      else if (/[\uD800-\uDBFF]/.test(text[end - 1])) end--;
    }
    pieces.push(text.slice(start, end));
    start = end;
  }
  return pieces;
}
