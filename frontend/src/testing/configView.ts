// For tests: the settings as `get_config` answers them.

import type { ConfigView } from "../client";

/** The answer for a settings file holding only what `over` changes. */
export const configView = (over: Partial<ConfigView> = {}): ConfigView => ({
  gridWidth: 960,
  fontSize: 15,
  repo: null,
  theme: {},
  hasEditor: false,
  hardcore: false,
  checkUpdates: true,
  problem: null,
  broken: false,
  ...over,
});
