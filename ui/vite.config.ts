import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { availableParallelism } from "node:os";

export default defineConfig({
  plugins: [react()],
  base: "/",
  clearScreen: false,
  server: { port: 1420, strictPort: true, host: "127.0.0.1" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    rollupOptions: {
      output: {
        // The shell clients keep their module names, so a look at /assets/ tells them apart.
        chunkFileNames: "assets/[name]-[hash].js",
      },
    },
  },
  test: {
    // Each browser file drives its own pages in one shared Chromium; more at once only slows them all,
    // and a file's page with its renderer takes about two cores (on two, one file at a time: four
    // there ran into the tests' time limits).
    maxWorkers: Math.max(1, Math.min(4, Math.floor(availableParallelism() / 2))),
    projects: [
      {
        extends: true,
        test: {
          name: "unit",
          include: ["tests/unit/**/*.test.ts"],
          environment: "node",
        },
      },
      {
        extends: true,
        test: {
          name: "browser",
          include: ["tests/browser/**/*.test.ts"],
          environment: "node",
          globalSetup: ["tests/browser/support/global-setup.ts"],
          testTimeout: 60_000,
          hookTimeout: 60_000,
        },
      },
    ],
  },
});
