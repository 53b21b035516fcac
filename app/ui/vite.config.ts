import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { fileURLToPath } from "node:url";
import { splashFirst } from "./vite/splashFirst";

export default defineConfig({
  base: "/",
  plugins: [react(), tailwindcss(), splashFirst()],
  resolve: {
    alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) },
  },
  build: {
    outDir: "dist",
    // The shell's build may point --outDir outside this folder; it must still start clean.
    emptyOutDir: true,
    target: "es2022",
    // The interface ships as one main chunk plus screens loaded on demand; only the main chunk's
    // compressed size matters.
    chunkSizeWarningLimit: 4096,
    // The marks of providers and models are small enough to be inlined, but as data addresses they
    // would all sit in the main chunk, which is fetched and parsed on the way to the first screen,
    // while only the few marks on screen are drawn.
    assetsInlineLimit: (file) => (file.includes("/@lobehub/icons-static-svg/") ? false : undefined),
    rollupOptions: {
      output: {
        // "index" stays the name of the main chunk alone: a shared on-demand chunk named after a
        // package's index module is called "shared" instead.
        chunkFileNames: (chunk) => `assets/${chunk.name === "index" ? "shared" : "[name]"}-[hash].js`,
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}", "tests/unit/**/*.test.{ts,tsx}"],
    setupFiles: ["./src/test/setup.ts"],
    restoreMocks: true,
    // A safety net, not a measure: the first render loads the whole interface, and a transcript test
    // draws 250 messages; on two cores busy with native builds and fuzzers one took over 30 s.
    testTimeout: 120_000,
    // A zone far from UTC, so local-date and UTC-date mistakes show up.
    env: { TZ: "Asia/Shanghai" },
  },
});
