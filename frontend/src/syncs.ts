// The syncs in flight and the current folder's last change time. The sync
// loop counts its syncs and reads the time for its quiet rule; the folder
// session notes each change and holds a reload back until the syncs are
// answered.

let inFlight = 0;

/** The `sync_now` calls sent and not yet answered. */
export function syncsInFlight(): number {
  return inFlight;
}

export function syncSent(): void {
  inFlight += 1;
}

export function syncAnswered(): void {
  inFlight -= 1;
  if (inFlight > 0) return;
  const waiting = settled;
  settled = [];
  for (const then of waiting) then();
}

let settled: (() => void)[] = [];

/** Runs `then` once no sync is in flight: now, or when the last one is answered. */
export function afterSyncs(then: () => void): void {
  if (inFlight === 0) then();
  else settled.push(then);
}

let lastChange = Date.now();

/** Notes that the current folder changed, or that another became current. */
export function noteFolderChange(): void {
  lastChange = Date.now();
}

/** When the current folder last changed, in milliseconds since the epoch. */
export function lastFolderChange(): number {
  return lastChange;
}
