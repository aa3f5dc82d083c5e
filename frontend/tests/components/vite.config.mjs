// Builds the component page the Chromium checks open (never shipped).
import { defineConfig } from "vite";
import preact from "@preact/preset-vite";

export default defineConfig({
  plugins: [preact()],
  root: import.meta.dirname,
  base: "./",
  logLevel: "warn",
  build: { emptyOutDir: true, modulePreload: { polyfill: false } },
});
