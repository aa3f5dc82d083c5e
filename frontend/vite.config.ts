import { defineConfig } from "vite";
import preact from "@preact/preset-vite";
import { resolve } from "node:path";

// Three pages, one shared module, content-hashed names, and nothing inlined:
// the page policy admits scripts by hash only, so every script must be a file.
export default defineConfig({
  plugins: [preact()],
  base: "/",
  build: {
    outDir: process.env.PARLAVO_FRONTEND_DIST ?? "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    rolldownOptions: {
      input: {
        main: resolve(import.meta.dirname, "index.html"),
        overlay: resolve(import.meta.dirname, "src/overlay/index.html"),
        notice: resolve(import.meta.dirname, "src/notice/index.html"),
      },
      output: {
        // The module every page shares: runtime, texts, theme and Preact.
        // The Markdown renderer and its sanitiser serve the main window only.
        codeSplitting: {
          groups: [{ name: "theme", test: /node_modules[\\/](?!marked|dompurify)|src[\\/]lib|src[\\/]bindings|locales/ }],
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/setup.ts"],
    // The tests wait for what they check; the limit only ends a hung test,
    // and a loaded machine must not reach it.
    testTimeout: 30_000,
  },
});
