import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";

// The flows in the real window. Each file starts its own display, driver and
// app, so files may run side by side: one per core but one, which the apps'
// web processes need, and three at most, keep the app's own timings within
// the flows' waits; on two cores the files run one at a time.
// The harness sets the timeouts, scaled by its patience.
export default defineConfig({
  test: {
    root: "e2e",
    include: ["**/*.flow.ts"],
    environment: "node",
    maxWorkers: Math.max(1, Math.min(3, availableParallelism() - 1)),
  },
});
