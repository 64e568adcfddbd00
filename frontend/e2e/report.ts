// What every window benchmark shares: the quick mode the test suite runs it
// in, and the line that closes a comparison with its ratio, its target and
// whether the target is met.

/** Set through VELMO_BENCH_QUICK (the test suite does): a few rounds, so that
 * a change that breaks a benchmark fails the tests, timings not judged. */
export const quick = !["", "0", undefined].includes(process.env.VELMO_BENCH_QUICK);

/** `full` rounds, or `few` in the quick mode. */
export const rounds = (full: number, few: number) => (quick ? Math.min(full, few) : full);

/** "  {what} {ratio}x (target <= {target}x) met" (or "NOT met"). A missed
 * target is a finding, not a failure: the benchmark still passes. */
export function verdict(what: string, ratio: number, target: number): string {
  const met = ratio <= target ? "met" : "NOT met";
  return `  ${what} ${ratio.toFixed(2)}x (target <= ${target.toFixed(2)}x) ${met}${quick ? " (quick run, not judged)" : ""}`;
}
