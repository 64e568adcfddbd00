import { defineConfig } from "vitest/config";
import flows from "./vitest.config";

// The window benchmarks, one file at a time.
export default defineConfig({ test: { ...flows.test, include: ["**/*.bench.ts"], maxWorkers: 1 } });
