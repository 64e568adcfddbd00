// Updates: whether the build can update itself, the checks on their timers
// (10 s after they turn on, then every 6 hours), one check at a time with its
// install, the restart notice, and the two palette commands.

import { create } from "zustand";
import { checkForUpdate, downloadAndInstall, restartApp, updatesReady, type ConfigView } from "../client";
import type { HandlerMap } from "../keys/bind";
import { keyLabel } from "../keys/match";
import { entryOf } from "../keys/table";
import { notifyError, useStore } from "../store";

export const FIRST_CHECK_MS = 10_000;
export const CHECK_PERIOD_MS = 21_600_000;

export type UpdatesState = {
  /** The answer of `updates_ready`; false until it answers and when it fails. */
  ready: boolean;
  /** The version installed in this run. */
  installed: string | null;
  checking: boolean;
};

export const useUpdates = create<UpdatesState>()(() => ({ ready: false, installed: null, checking: false }));

// The settings' `checkUpdates`; no settings record counts as on.
let settingOn = true;
let firstTimer: ReturnType<typeof setTimeout> | null = null;
let periodTimer: ReturnType<typeof setInterval> | null = null;

/** Automatic checks are on while updates are ready, the setting is not off and
 * nothing has been installed yet. */
export function automaticChecksOn(state: Pick<UpdatesState, "ready" | "installed">, settingsOn: boolean): boolean {
  return state.ready && settingsOn && state.installed === null;
}

function stopTimers(): void {
  if (firstTimer !== null) clearTimeout(firstTimer);
  if (periodTimer !== null) clearInterval(periodTimer);
  firstTimer = periodTimer = null;
}

// Starts the timers afresh when the checks turn on, cancels them when they
// turn off; a change that leaves them on or off changes nothing.
function followState(): void {
  const on = automaticChecksOn(useUpdates.getState(), settingOn);
  const running = firstTimer !== null || periodTimer !== null;
  if (on && !running) {
    firstTimer = setTimeout(() => {
      firstTimer = null;
      periodTimer = setInterval(() => void checkForUpdates(false), CHECK_PERIOD_MS);
      void checkForUpdates(false);
    }, FIRST_CHECK_MS);
  } else if (!on && running) {
    stopTimers();
  }
}

/** Asks once whether updates are set up; the returned function stops the
 * automatic checks. */
export function startUpdates(): () => void {
  let stopped = false;
  void updatesReady().then(
    (ready) => {
      if (stopped) return;
      useUpdates.setState({ ready });
      followState();
    },
    () => {},
  );
  return () => {
    stopped = true;
    stopTimers();
  };
}

/** Follows the last settings read (null: none read yet). */
export function followSettings(config: ConfigView | null): void {
  settingOn = config?.checkUpdates !== false;
  followState();
}

/** The key that opens the palette, as the user reads it. */
function paletteKey(): string {
  return keyLabel(entryOf("palette")?.keys[0] ?? "Mod+K");
}

/** One check with its install. An asked check tells its outcome; an automatic
 * one speaks only when it has installed a release. A check while another runs
 * does nothing. */
export async function checkForUpdates(asked: boolean): Promise<void> {
  if (useUpdates.getState().checking) return;
  useUpdates.setState({ checking: true });
  const { notify } = useStore.getState();
  try {
    const found = await checkForUpdate();
    if (found === null) {
      if (asked) notify("Velmo is up to date.");
      return;
    }
    if (asked) notify(`Installing Velmo ${found.version}…`);
    await downloadAndInstall(found.rid);
    useUpdates.setState({ installed: found.version });
    followState();
    notify(`Velmo ${found.version} is installed. Restart to use it: press ${paletteKey()}, then type rs.`);
  } catch (error) {
    if (asked) notify("Couldn't check for updates.", { error: true, details: String(error) });
  } finally {
    useUpdates.setState({ checking: false });
  }
}

/** What the palette offers of the updates. */
export function usePaletteUpdates(): { updatesReady: boolean; updateInstalled: boolean } {
  const updatesReady = useUpdates((s) => s.ready);
  const updateInstalled = useUpdates((s) => s.installed !== null);
  return { updatesReady, updateInstalled };
}

export function updateHandlers(): HandlerMap {
  return {
    checkUpdates: () => void checkForUpdates(true),
    restartToUpdate: () => void restartApp().catch((error: unknown) => notifyError(String(error))),
  };
}
