// The window, the command bridge and the shell's guards, in the real app.

import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { PNG } from "pngjs";
import { describe, expect, test } from "vitest";
import { WAIT, artifactsDir, read, until, useApp, write } from "./harness";

// A 2×2 PNG.
const pixel = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4tVcfiBggFAA4YgeZr29f4QAAAABJRU5ErkJggg==",
  "base64",
);

const running = useApp({
  config: 'grid_width = 700\nfont_size = 20\n\n[theme]\nbg = "#102030"\nbg_soft = "#ff0000"\n',
  files: { "Work/assets/shot one.png": pixel },
});

const page = () => running.app.browser;

/** Keeps everything a URL path may hold as it is, encodes the rest. */
function percentEncode(path: string): string {
  return path.replace(/[^A-Za-z0-9/_.-]/g, (c) =>
    [...Buffer.from(c)].map((b) => `%${b.toString(16).toUpperCase().padStart(2, "0")}`).join(""),
  );
}

/** Loads `src` in an image: "load" or "error". */
function loadImage(src: string): Promise<string> {
  return page().executeAsync((src: string, done: (r: string) => void) => {
    const img = new Image();
    img.onload = () => done("load");
    img.onerror = () => done("error");
    img.src = src;
  }, src);
}

describe("the window", () => {
  test("shows the entry document once the front end asks", async () => {
    expect(await page().getUrl()).toBe("velmo://localhost/index.html");
    expect(await page().execute(() => document.visibilityState)).toBe("visible");
    expect(await page().getTitle()).toBe("Velmo");
  });

  test("commands round-trip through the bridge", async () => {
    const config = await running.app.call("get_config");
    expect(config.ok).toBe(true);
    expect(config.value).toMatchObject({
      gridWidth: 700,
      theme: { bg: "#102030" },
      repo: running.world.repo,
    });

    const refused: [string, object, string][] = [
      ["nope", {}, "Command nope not found"],
      ["Get_config", {}, "Command Get_config not found"],
      ["startup_report", { origin: 1 },
        "invalid args `marks` for command `startup_report`: command startup_report missing required key marks"],
      ["startup_report", { origin: "1", marks: [] },
        'invalid args `origin` for command `startup_report`: invalid type: string "1", expected f64'],
      ["plugin:window|set_size", {}, "Command plugin:window|set_size not allowed by ACL"],
    ];
    for (const [command, args, error] of refused)
      expect(await running.app.call(command, args), command).toEqual({ ok: false, error });
  });

  test("refuses navigation away and new windows", async () => {
    await page().execute(() => {
      location.href = "http://127.0.0.1:9/elsewhere";
    });
    await page().execute(() => {
      location.href = "velmo://localhost.evil/index.html";
    });
    await page().execute(() => {
      window.open("velmo://localhost/index.html");
    });
    await new Promise((done) => setTimeout(done, 500));
    expect(await page().getUrl()).toBe("velmo://localhost/index.html");
    expect(await page().getWindowHandles()).toHaveLength(1);
  });

  test("draws the document shell with the theme's variables", async () => {
    const shell = await page().execute(() => {
      const root = getComputedStyle(document.getElementById("root")!);
      const main = document.querySelector("main")!;
      const row = document.createElement("div");
      row.style.height = "var(--ve-list-row)";
      main.appendChild(row);
      const rowHeight = getComputedStyle(row).height;
      row.remove();
      return {
        rootBg: root.backgroundColor,
        radius: root.borderTopLeftRadius,
        htmlBg: getComputedStyle(document.documentElement).backgroundColor,
        scheme: getComputedStyle(document.documentElement).colorScheme,
        spellcheck: document.body.getAttribute("spellcheck"),
        autocapitalize: document.body.getAttribute("autocapitalize"),
        mainBg: getComputedStyle(main).backgroundColor,
        bgSoft: main.style.getPropertyValue("--ve-bg-soft"),
        gridWidth: main.style.getPropertyValue("--ve-grid-width"),
        fontSize: getComputedStyle(document.documentElement).fontSize,
        rowHeight,
      };
    });
    expect(shell).toEqual({
      rootBg: "rgb(29, 32, 33)",
      radius: "10px",
      htmlBg: "rgba(0, 0, 0, 0)",
      scheme: "dark",
      spellcheck: "false",
      autocapitalize: "off",
      mainBg: "rgb(16, 32, 48)", // the settings' bg
      bgSoft: "#282828", // bg_soft is not a theme key
      gridWidth: "700px",
      fontSize: "20px",
      rowHeight: "40px", // font_size 20: 20 × 1.5 + 0.5rem
    });

    expect(
      await page().executeAsync((done: (ok: boolean) => void) => {
        document.fonts.load("20px InterVariable").then(
          () => done(document.fonts.check("20px InterVariable")),
          () => done(false),
        );
      }),
    ).toBe(true);

    // The screenshot shows the themed shell. On a busy machine the web view
    // may take a few frames to paint it, so look again for a while.
    let width = 0;
    let seen: number[] = [];
    await until(async () => {
      const png = Buffer.from(await page().takeScreenshot(), "base64");
      write(join(artifactsDir, "document-shell.png"), png);
      const image = PNG.sync.read(png);
      width = image.width;
      const at = (400 * image.width + 600) * 4;
      seen = [...image.data.subarray(at, at + 3)];
      return seen.join() === "16,32,48";
    }, "the themed shell on screen").catch(() => {});
    expect(width).toBe(1100);
    expect(seen).toEqual([0x10, 0x20, 0x30]);
  });

  test("the content security policy blocks web images but not inline styles", async () => {
    const violated = await page().executeAsync((wait: number, done: (d: string) => void) => {
      document.addEventListener("securitypolicyviolation", (e) => done(e.effectiveDirective), { once: true });
      const img = new Image();
      img.src = "http://127.0.0.1:9/x.png";
      setTimeout(() => done("no violation"), wait);
    }, WAIT);
    expect(violated).toBe("img-src");
    expect(
      await page().execute(() => {
        const d = document.createElement("div");
        d.style.width = "123px";
        document.body.appendChild(d);
        const w = getComputedStyle(d).width;
        d.remove();
        return w;
      }),
    ).toBe("123px");
  });

  test("the asset scheme serves only files of the repository", async () => {
    const { repo, root } = running.world;
    write(join(repo, ".git/secret.png"), pixel);
    write(join(root, "outside/shot.png"), pixel);
    const base = "velmo-asset://localhost";
    const cases: [string, string][] = [
      [percentEncode(`${repo}/Work/assets/shot one.png`), "load"],
      [percentEncode(`${repo}/Work/assets/../assets/shot one.png`), "load"],
      [percentEncode(`${root}/outside/shot.png`), "error"],
      [percentEncode(`${repo}/Work/../../outside/shot.png`), "error"],
      [percentEncode(`${repo}/.git/secret.png`), "error"],
      [`${percentEncode(repo)}%2FWork%2Fassets%2Fshot%20one.png`, "error"],
      [`${percentEncode(`${repo}/Work/assets/shot one.png`)}%00`, "error"],
    ];
    for (const [path, outcome] of cases) expect(await loadImage(base + path), path).toBe(outcome);
  });

  test("the clipboard takes the text other programs then read", async () => {
    const text = 'Pay rent — 12 €\nthen call "Mo"';
    expect(await running.app.call("plugin:clipboard|write_text", { text })).toEqual({ ok: true, value: null });
    const xclip = spawnSync("xclip", ["-o", "-selection", "clipboard"], {
      env: { ...process.env, DISPLAY: running.display },
      encoding: "utf8",
      timeout: WAIT,
    });
    expect(xclip.status).toBe(0);
    expect(xclip.stdout).toBe(text);
  });

  test("notifications answer without a notification server", async () => {
    const call = running.app.call.bind(running.app);
    expect(await call("plugin:notification|is_permission_granted")).toEqual({ ok: true, value: true });
    expect(await call("plugin:notification|request_permission")).toEqual({ ok: true, value: "granted" });
    expect(await call("plugin:notification|notify", { options: { title: "Due today", body: "Pay rent" } })).toEqual({
      ok: true,
      value: null,
    });
    expect(await call("plugin:dialog|open", { options: { multiple: 1 } })).toEqual({
      ok: false,
      error: "invalid args `options` for command `plugin:dialog|open`: invalid type: integer `1`, expected a boolean",
    });
  });

  // Last: the front end sends its marks 15 s after it starts.
  test("the start-up report shows set-up before load and a hidden window until asked", async () => {
    const log = join(running.world.configDir, "startup.log");
    await until(() => existsSync(log), "startup.log", 15_000);
    const text = read(log);
    for (const mark of ["native: run() entered", "native: setup", "webview: page load started",
      "webview: page load finished", "ui: bundle running", "native: window shown", "invoke get_config"])
      expect(text, mark).toContain(mark);
    expect(text.indexOf("native: setup")).toBeLessThan(text.indexOf("webview: page load started"));
    // A hidden window runs no animation frames, so the front end showed it on
    // its timer or with the first folder drawn, whichever came first; had the
    // window been visible, the first frame would have won.
    const shown = ["ui: shown on the timer, no frames while hidden", "ui: shown with the folder, no frames while hidden"].find((mark) =>
      text.includes(mark),
    );
    expect(shown).toBeDefined();
    expect(text).not.toContain("ui: first frame");
    expect(text.indexOf(shown!)).toBeLessThan(text.indexOf("native: window shown"));
  });
});
