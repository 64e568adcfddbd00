// The page zoom: twelve steps, stored in local storage under "velmo:zoom" and
// applied as the root element's CSS zoom, so the whole interface scales.

export const ZOOM_STEPS = [0.5, 0.67, 0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2, 2.5, 3] as const;
export const ZOOM_KEY = "velmo:zoom";

/** The zoom a stored text stands for: the number when it is exactly one of
 * the steps, else 1 (also for a missing value). */
export function parseZoom(stored: string | null): number {
  if (stored === null || stored.trim() === "") return 1;
  const value = Number(stored);
  return (ZOOM_STEPS as readonly number[]).includes(value) ? value : 1;
}

/** One step up (+1) or down (-1) from the step nearest to `current` (the
 * smaller on a tie); at either end of the list it stays on the nearest step. */
export function stepZoom(current: number, direction: 1 | -1): number {
  let nearest = 0;
  for (let i = 1; i < ZOOM_STEPS.length; i++) {
    if (Math.abs(ZOOM_STEPS[i] - current) < Math.abs(ZOOM_STEPS[nearest] - current)) nearest = i;
  }
  const next = nearest + direction;
  return ZOOM_STEPS[next < 0 || next >= ZOOM_STEPS.length ? nearest : next];
}

/** The zoom stored in `storage`; 1 when the value is missing or not a step, or
 * when the storage cannot be read. */
export function readZoom(storage: () => Storage): number {
  try {
    return parseZoom(storage().getItem(ZOOM_KEY));
  } catch {
    return 1;
  }
}

/** Stores the zoom as its shortest decimal text ("0.67", "1.25", "1"); a
 * failing write is ignored, so the zoom then lasts for this run only. */
export function writeZoom(storage: () => Storage, zoom: number): void {
  try {
    storage().setItem(ZOOM_KEY, String(zoom));
  } catch {
    // Nothing to tell the user: the zoom still applies to this run.
  }
}

/** Scales the whole document. */
export function applyZoom(zoom: number): void {
  document.documentElement.style.setProperty("zoom", String(zoom));
}
