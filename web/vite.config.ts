/// <reference types="vitest/config" />
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

const here = fileURLToPath(new URL(".", import.meta.url));
const readJson = (name: string) => JSON.parse(readFileSync(`${here}config/${name}`, "utf8"));
const app = readJson("app.json");
const deployment = readJson("deployment.json");
// The same environment variable reaches the core's build, so both sides name one service.
const serviceOrigin: string = process.env.KAVREL_SERVICE_ORIGIN || deployment.serviceOrigin;

export default defineConfig({
  root: here,
  publicDir: "static",
  plugins: [react()],
  define: {
    __KAVREL_SERVICE_ORIGIN__: JSON.stringify(serviceOrigin),
    __KAVREL_VERSION__: JSON.stringify(app.version),
    __KAVREL_RELAY_ORIGIN__: JSON.stringify(deployment.relayOrigin ?? ""),
    __KAVREL_DISCORD_APP_ID__: JSON.stringify(deployment.discordApplicationId ?? ""),
    __KAVREL_TOGETHER__: JSON.stringify({
      origin: deployment.togetherOrigin ?? "",
      ice: deployment.iceServers ?? "",
    }),
    // The hosted sign-in script: publishable key, pinned version and its integrity hash.
    __KAVREL_SIGNIN__: JSON.stringify({
      key: deployment.signInKey ?? "",
      version: deployment.signInScriptVersion ?? "",
      hash: deployment.signInScriptHash ?? "",
    }),
    // The tracking sites' addresses and client registrations.
    __KAVREL_TRACKERS__: JSON.stringify(deployment.trackers ?? {}),
  },
  server: { host: "127.0.0.1", port: 5173, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Fonts stay files of their own (the asset table serves them), however small.
    assetsInlineLimit: (file: string) => (file.endsWith(".woff2") ? false : undefined),
    rolldownOptions: {
      // The browser tests build a page of their own (KAVREL_TEST_PAGE) into a folder of their own.
      ...(process.env.KAVREL_TEST_PAGE ? { input: `${here}${process.env.KAVREL_TEST_PAGE}` } : {}),
      output: {
        // The UI library is a module of its own, preloaded by the start document.
        codeSplitting: {
          groups: [{ name: "react", test: /node_modules[\\/](react|react-dom|scheduler)[\\/]/ }],
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    // A guard against a hung test, not a speed limit: a loaded machine renders slowly.
    testTimeout: 30000,
    include: [
      "app/**/*.test.{ts,tsx}",
      "library/**/*.test.{ts,tsx}",
      "reader/**/*.test.{ts,tsx}",
      "editor/**/*.test.{ts,tsx}",
      "tools/**/*.test.{ts,tsx}",
      "service/**/*.test.{ts,tsx}",
      "settings/**/*.test.{ts,tsx}",
      "sources/**/*.test.{ts,tsx}",
      "music/**/*.test.{ts,tsx}",
    ],
  },
});
