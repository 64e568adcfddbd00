import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// Tests that involve local dates run in a zone with daylight saving.
process.env.TZ = "Europe/Berlin";

// The shell embeds exactly what this build writes: the entry document, one
// script module, one style sheet and the two font files, under hashed names.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  base: "/",
  build: {
    outDir: process.env.VELMO_DIST ?? "dist",
    emptyOutDir: true,
    cssCodeSplit: false,
    modulePreload: false,
    assetsInlineLimit: 0,
    target: "safari16",
  },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.{ts,tsx}"],
    // A loaded machine (ctest runs every suite at once) can take seconds over a first import.
    testTimeout: 20_000,
  },
});
