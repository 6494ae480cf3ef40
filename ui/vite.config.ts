import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The build output is embedded into the korbel executable, which serves it from its own origin.
// Every file keeps its own name with a content hash under /assets/ (nothing is inlined), the
// settings screens and the PDF viewer are chunks of their own.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.{ts,tsx}"],
    // The suite runs beside the C++ tests and the browser tests on a busy machine: a first render that loads
    // its modules may take longer than vitest's default of five seconds there.
    testTimeout: 30000,
    hookTimeout: 30000,
  },
});
