import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";

// The flows in the real window. Each file starts its own display, driver and
// app, so files may run side by side; at most one per core, and three at a
// time, keep the app's own timings within the flows' waits on a small machine.
// The harness sets the timeouts, scaled by its patience.
export default defineConfig({
  test: {
    root: "e2e",
    include: ["**/*.flow.ts"],
    environment: "node",
    maxWorkers: Math.min(3, availableParallelism()),
  },
});
