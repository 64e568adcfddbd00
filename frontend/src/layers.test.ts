import { describe, expect, it } from "vitest";

// The front end's layers, from the bottom up. A layer is a feature folder or
// a module at the top of src/. A module imports from its own layer and from
// layers listed before it, never from one listed after: no feature reaches
// back up into another, and no two features can import each other round a
// circle. Reactions that must run upwards go through the hooks each view
// registers in screen.ts, or the higher layer registers with the lower one.
const LAYERS = [
  // What every feature stands on: the back end's calls, the stores, the grid
  // model, the keys and the small pieces more than one feature draws.
  "startup",
  "frames",
  "inSight",
  "client",
  "boot",
  "trace",
  "zoom",
  "notices",
  "modes",
  "store",
  "screen",
  "themes",
  "drag",
  "grid",
  "SheetFrame",
  "editorSessions",
  "syncs",
  "keys",
  "coreActions",
  "NoticeToast",
  "lists",
  // The features, each on those before it.
  "help",
  "palette",
  "updates",
  "folders",
  "syncloop",
  "postpone",
  "moves",
  "editors",
  "reading",
  "inbox",
  "tabs",
  "actions",
  "firstrun",
  "board",
  // What puts them together.
  "handlers",
  "App",
  "main",
  "testing",
];

const sources = import.meta.glob(["./**/*.{ts,tsx}", "!./**/*.test.{ts,tsx}"], {
  query: "?raw",
  import: "default",
  eager: true,
}) as Record<string, string>;

type Import = { file: string; spec: string; from: string; to: string };

/** The layer of a path below src/ ("board/Sheet.tsx" → "board", "store.ts" → "store"). */
function layerOf(path: string): string {
  const [first, ...rest] = path.split("/");
  return rest.length > 0 ? first : first.replace(/\.tsx?$/, "");
}

/** `spec` resolved against the folder of `file`, both below src/. */
function resolve(file: string, spec: string): string {
  const parts = file.split("/").slice(0, -1);
  for (const part of spec.split("/")) {
    if (part === "..") parts.pop();
    else if (part !== ".") parts.push(part);
  }
  return parts.join("/");
}

/** Every relative import between two layers: static, re-exported and dynamic. */
function importsBetweenLayers(files: Record<string, string>): Import[] {
  const found: Import[] = [];
  for (const [key, text] of Object.entries(files)) {
    const file = key.replace(/^\.\//, "");
    for (const match of text.matchAll(/(?:\bfrom\s*|\bimport\s*\(?\s*)["'](\.{1,2}\/[^"']+)["']/g)) {
      const spec = match[1];
      const from = layerOf(file);
      const to = layerOf(resolve(file, spec));
      if (from !== to) found.push({ file, spec, from, to });
    }
  }
  return found;
}

/** Each circle of layers, as "a → b → … → a": for every import a → b that
 * b can follow back to a, the shortest way back; a circle is named once. */
function circles(imports: readonly Import[]): string[] {
  const next = new Map<string, Set<string>>();
  for (const { from, to } of imports) next.set(from, (next.get(from) ?? new Set()).add(to));
  const named = new Map<string, string>();
  for (const [from, targets] of next) {
    for (const to of targets) {
      // Breadth first from `to` back to `from`.
      const cameFrom = new Map<string, string>([[to, to]]);
      const queue = [to];
      while (queue.length > 0 && !cameFrom.has(from)) {
        const at = queue.shift()!;
        for (const step of next.get(at) ?? []) {
          if (cameFrom.has(step)) continue;
          cameFrom.set(step, at);
          queue.push(step);
        }
      }
      if (!cameFrom.has(from)) continue;
      const path = [from];
      for (let at = from; at !== to; at = cameFrom.get(at)!) path.unshift(cameFrom.get(at)!);
      const circle = [from, ...path.slice(0, -1)];
      // One name per circle, whichever layer it is found from.
      const start = circle.indexOf([...circle].sort()[0]);
      const turned = [...circle.slice(start), ...circle.slice(0, start)];
      named.set(turned.join(" → "), `${turned.join(" → ")} → ${turned[0]}`);
    }
  }
  return [...named.values()].sort();
}

const imports = importsBetweenLayers(sources);

describe("the layers of the front end", () => {
  it("finds the modules and their imports", () => {
    expect(Object.keys(sources).length).toBeGreaterThan(50);
    expect(imports).toContainEqual({ file: "App.tsx", spec: "./store", from: "App", to: "store" });
  });

  it("are all placed in the order", () => {
    const layers = new Set(Object.keys(sources).map((key) => layerOf(key.replace(/^\.\//, ""))));
    expect([...layers].filter((layer) => !LAYERS.includes(layer)).sort()).toEqual([]);
    expect(LAYERS.filter((layer) => !layers.has(layer))).toEqual([]);
  });

  it("import nothing round a circle", () => {
    expect(circles(imports)).toEqual([]);
  });

  it("import nothing from a layer above", () => {
    const upwards = imports
      .filter(({ from, to }) => LAYERS.indexOf(to) > LAYERS.indexOf(from))
      .map(({ file, spec, from, to }) => `${file} imports ${spec}: ${from} is below ${to}`);
    expect(upwards).toEqual([]);
  });
});

describe("the circle finder", () => {
  const edge = (from: string, to: string): Import => ({ file: `${from}/x.ts`, spec: `../${to}/y`, from, to });

  it.each([
    { name: "no circle", edges: [edge("a", "b"), edge("b", "c")], found: [] },
    { name: "two layers", edges: [edge("b", "a"), edge("a", "b")], found: ["a → b → a"] },
    { name: "three layers", edges: [edge("a", "b"), edge("b", "c"), edge("c", "a")], found: ["a → b → c → a"] },
    {
      name: "two circles through one layer",
      edges: [edge("a", "b"), edge("b", "a"), edge("a", "c"), edge("c", "a")],
      found: ["a → b → a", "a → c → a"],
    },
  ])("names $name", ({ edges, found }) => {
    expect(circles(edges)).toEqual(found);
  });

  it("reads static, re-exported, dynamic and multi-line imports", () => {
    const files = {
      "./a/one.ts": 'import { x } from "../b/two";\nexport { y } from "../c/three";\nconst z = () => import("../d/four");',
      "./a/two.tsx": 'import {\n  p,\n  q,\n} from "../e";\nimport "../f";\nimport { own } from "./one";',
    };
    expect(importsBetweenLayers(files).map(({ from, to }) => `${from}>${to}`)).toEqual(["a>b", "a>c", "a>d", "a>e", "a>f"]);
  });
});
