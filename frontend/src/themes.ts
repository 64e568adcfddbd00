// The twelve theme colours, their defaults, and the style variables they
// become. The settings may override any colour by its exact camelCase name.

export const THEME_DEFAULTS = {
  bg: "#1d2021",
  bgSoft: "#282828",
  fg: "#ebdbb2",
  accent: "#83a598",
  selected: "#1b3956",
  outline: "#fabd2f",
  dim: "#665c54",
  resting: "#a89984",
  gridLine: "#44403c",
  warn: "#fb4934",
  brand: "#fabd2f",
  idle: "#928374",
} as const;

export type ThemeKey = keyof typeof THEME_DEFAULTS;
export type Theme = Record<ThemeKey, string>;

const KEYS = Object.keys(THEME_DEFAULTS) as ThemeKey[];

/** The colours in force: the defaults, overridden by the settings' entries
 * whose name is exactly one of the twelve keys. Values are not validated. */
export function resolveTheme(overrides?: Record<string, unknown> | null): Theme {
  const theme: Theme = { ...THEME_DEFAULTS };
  if (overrides) {
    for (const key of KEYS) {
      if (Object.hasOwn(overrides, key) && typeof overrides[key] === "string") {
        theme[key] = overrides[key] as string;
      }
    }
  }
  return theme;
}

/** The colour variables for the `main` element. While the window is in the
 * background the highlight colours fall back to `idle` and no star colour is
 * set, so rules reading `--ve-star` use their fallback. */
export function themeVariables(theme: Theme, focused: boolean): Record<string, string> {
  const vars: Record<string, string> = {
    "--ve-bg": theme.bg,
    "--ve-bg-soft": theme.bgSoft,
    "--ve-fg": theme.fg,
    "--ve-accent": theme.accent,
    "--ve-selected": theme.selected,
    "--ve-dim": theme.dim,
    "--ve-resting": theme.resting,
    "--ve-grid-line": theme.gridLine,
    "--ve-warn": theme.warn,
    "--ve-idle": theme.idle,
  };
  if (focused) {
    vars["--ve-outline"] = theme.outline;
    vars["--ve-cursor"] = theme.fg;
    vars["--ve-brand"] = theme.brand;
    vars["--ve-star"] = theme.outline;
  } else {
    vars["--ve-outline"] = theme.idle;
    vars["--ve-cursor"] = theme.idle;
    vars["--ve-brand"] = theme.idle;
  }
  return vars;
}
