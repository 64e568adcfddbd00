import { defineConfig } from "vitest/config";

// The flows in the real window. Each file starts its own display, driver and
// app, so files may run side by side; a few at a time keep a shared machine
// responsive.
export default defineConfig({
  test: {
    root: "e2e",
    include: ["**/*.flow.ts"],
    environment: "node",
    testTimeout: 60_000,
    hookTimeout: 60_000,
    maxWorkers: 3,
  },
});
