/// <reference types="vite/client" />

// Build settings, filled in by the build (vite.config.ts).
declare const __KAVREL_SERVICE_ORIGIN__: string;
declare const __KAVREL_RELAY_ORIGIN__: string;
declare const __KAVREL_DISCORD_APP_ID__: string;
declare const __KAVREL_TOGETHER__: { origin: string; ice: string };
declare const __KAVREL_VERSION__: string;
declare const __KAVREL_SIGNIN__: { key: string; version: string; hash: string };
declare const __KAVREL_TRACKERS__: Record<string, string>;
