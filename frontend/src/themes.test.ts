import { describe, expect, it } from "vitest";
import { THEME_DEFAULTS, resolveTheme, themeVariables } from "./themes";

describe("resolveTheme", () => {
  it("gives the defaults without settings", () => {
    expect(resolveTheme(undefined)).toEqual(THEME_DEFAULTS);
    expect(resolveTheme({})).toEqual(THEME_DEFAULTS);
  });

  it("takes only exact camelCase names, values unchecked", () => {
    const theme = resolveTheme({ bgSoft: "#111", bg_soft: "#222", fg: "not a colour", nope: "#333" });
    expect(theme.bgSoft).toBe("#111");
    expect(theme.fg).toBe("not a colour");
    expect(Object.keys(theme)).toEqual(Object.keys(THEME_DEFAULTS));
  });

  it("ignores inherited names and non-text values", () => {
    const theme = resolveTheme({ toString: "#444", bg: 12 } as Record<string, unknown>);
    expect(theme.bg).toBe(THEME_DEFAULTS.bg);
  });
});

describe("themeVariables", () => {
  const theme = resolveTheme({ outline: "#010101", brand: "#020202", idle: "#030303", fg: "#040404" });

  it("uses the highlight colours while focused", () => {
    const vars = themeVariables(theme, true);
    expect(vars["--ve-outline"]).toBe("#010101");
    expect(vars["--ve-cursor"]).toBe("#040404");
    expect(vars["--ve-brand"]).toBe("#020202");
    expect(vars["--ve-star"]).toBe("#010101");
    expect(vars["--ve-bg"]).toBe(THEME_DEFAULTS.bg);
    expect(vars["--ve-grid-line"]).toBe(THEME_DEFAULTS.gridLine);
  });

  it("turns outline, cursor and logo idle and drops the star in the background", () => {
    const vars = themeVariables(theme, false);
    expect(vars["--ve-outline"]).toBe("#030303");
    expect(vars["--ve-cursor"]).toBe("#030303");
    expect(vars["--ve-brand"]).toBe("#030303");
    expect(vars).not.toHaveProperty("--ve-star");
  });
});
