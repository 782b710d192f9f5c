// What the user's Discord profile shows: the activity built from the view and the reading
// position, the presence settings, the idle watch, the debounced send and the first-connect notice.
import { useEffect, useState } from "react";

import { inDesktop } from "../bridge/bridge";
import { discordPresenceSet, discordPresenceStatus, type PresenceStatus } from "../bridge/mediaCommands";
import { serviceOrigin } from "../bridge/deployment";
import { readJson, readText, writeJson, writeText } from "../bridge/storage";

export interface PresenceSettings {
  on: boolean;
  title: boolean;
  progress: boolean;
  progressFormat: "pages" | "percent";
  cover: boolean;
  button: boolean;
  timer: "series" | "chapter" | "off";
  activityType: "playing" | "listening" | "watching";
  statusShows: "app" | "state" | "details";
  browsing: boolean;
  browsingText: string;
  idle: boolean;
  idleMinutes: number;
  hideCollection: string;
}

export const PRESENCE_DEFAULTS: PresenceSettings = {
  on: true,
  title: true,
  progress: true,
  progressFormat: "pages",
  cover: true,
  button: true,
  timer: "series",
  activityType: "playing",
  statusShows: "app",
  browsing: true,
  browsingText: "",
  idle: true,
  idleMinutes: 5,
  hideCollection: "",
};

export const IDLE_CHOICES = [2, 5, 10, 15, 30] as const;
const KEY = "kavrel.discord";
const ANNOUNCED = "kavrel.discord.announced";

export function presenceSettings(): PresenceSettings {
  return { ...PRESENCE_DEFAULTS, ...readJson<Partial<PresenceSettings>>(KEY, {}, "object") };
}

/** Presence was turned on by the user (not just left at its default). */
export function presenceChosen(): boolean {
  return readJson<Partial<PresenceSettings>>(KEY, {}, "object").on === true;
}

export function savePresenceSettings(changes: Partial<PresenceSettings>): PresenceSettings {
  const next = { ...presenceSettings(), ...changes };
  writeJson(KEY, next);
  window.dispatchEvent(new Event("kavrel:discord-changed"));
  return next;
}

export function useLivePresenceSettings(): PresenceSettings {
  const [s, setS] = useState(presenceSettings);
  useEffect(() => {
    const read = () => setS(presenceSettings());
    window.addEventListener("kavrel:discord-changed", read);
    return () => window.removeEventListener("kavrel:discord-changed", read);
  }, []);
  return s;
}

export function usePresenceStatus(): PresenceStatus {
  const [status, setStatus] = useState<PresenceStatus>({ configured: inDesktop(), connected: false });
  useEffect(() => {
    if (!inDesktop()) return;
    let live = true;
    const ask = () =>
      discordPresenceStatus().then(
        (s) => live && s && setStatus({ configured: !!s.configured, connected: !!s.connected }),
        () => {},
      );
    void ask();
    const timer = setInterval(ask, 3000);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, []);
  return status;
}

// ---------------------------------------------------------------------------------------------
// Building the activity

/** Trimmed; over 128 characters cut to 127 and "…"; under 2 padded with a blank braille cell. */
export function fitText(text: string | null | undefined): string | undefined {
  const t = (text ?? "").trim();
  if (!t) return undefined;
  const chars = [...t];
  if (chars.length > 128) return chars.slice(0, 127).join("") + "…";
  if (chars.length < 2) return t.padEnd(2, "\u2800");
  return t;
}

const VIEW_TEXT: Record<string, string> = {
  library: "Browsing the library",
  series: "Browsing the library",
  discover: "Discovering new manga",
  downloads: "Managing downloads",
  collections: "Sorting collections",
  organize: "Organizing the library",
  optimize: "Optimizing images",
  duplicates: "Cleaning up duplicates",
  pages: "Editing pages",
  flows: "Automating with flows",
  plugins: "Setting up plugins",
  profile: "Checking out a profile",
  requests: "Requesting manga",
  settings: "Tweaking settings",
  share: "Sharing manga between devices",
};
export const viewPresenceText = (view: string) => VIEW_TEXT[view] ?? "In Kavrel";

const ANILIST_HOST = "s4.anilist.co";
const MANGADEX_COVERS = "uploads.mangadex.org";

/** The cover address Discord can load, at most 256 characters; undefined for none. */
export function coverForDiscord(
  cover: string | null | undefined,
  site = serviceOrigin(),
): string | undefined {
  const text = (cover ?? "").trim();
  if (!text.startsWith("https://") && !/^\/(?!\/)/.test(text)) return undefined;
  let url: URL;
  try {
    url = new URL(text, site);
    if (url.origin === new URL(site).origin && url.pathname === "/api/covers/image") {
      const inner = url.searchParams.get("url");
      if (inner) url = new URL(inner);
    }
  } catch {
    return undefined;
  }
  const onCoverHost =
    (url.hostname === ANILIST_HOST && url.pathname.startsWith("/file/anilistcdn/")) ||
    (url.hostname === MANGADEX_COVERS && url.pathname.startsWith("/covers/"));
  if (onCoverHost) {
    const square = `${site}/api/covers/square?url=${encodeURIComponent(url.href)}`;
    if (square.length <= 256) return square;
  }
  return url.href.length <= 256 ? url.href : undefined;
}

export interface PresenceSeries {
  title?: string;
  id?: string | null;
  path?: string | null;
  catalogId?: string | null;
  cover?: string | null;
}

export interface ReaderPosition {
  chapter_index: number;
  chapter_label?: string;
  page_index: number;
  total_pages: number;
}

export interface PresenceInput {
  view: string;
  series: PresenceSeries | null;
  reader: ReaderPosition | null;
  volume: number | null;
  activeDownloads: number;
  collections: readonly { id: string; ids: readonly unknown[] }[];
}

export interface Clocks {
  app: number;
  series: number;
  chapter: number;
  idleSince: number | null;
}

export type Activity = Record<string, unknown>;

const TYPES: Record<string, number> = { playing: 0, listening: 2, watching: 3 };
const DISPLAY: Record<string, number> = { app: 0, state: 1, details: 2 };

export function isPrivate(
  settings: PresenceSettings,
  series: PresenceSeries | null,
  collections: PresenceInput["collections"],
): boolean {
  if (!settings.hideCollection || !series?.catalogId) return false;
  const c = collections.find((x) => x.id === settings.hideCollection);
  return !!c && c.ids.map(String).includes(String(series.catalogId));
}

/** The activity to show, or null to clear it. */
export function buildActivity(
  settings: PresenceSettings,
  input: PresenceInput,
  clocks: Clocks,
  visible = true,
  site = serviceOrigin(),
): Activity | null {
  if (!settings.on || !visible) return null;
  const reading = input.view === "reader" && !!input.series;
  if (!reading && !settings.browsing) return null;
  const showTitle = settings.title && !isPrivate(settings, input.series, input.collections);
  const title = input.series?.title ?? "";
  let details: string | undefined;
  let state: string | undefined;
  let start = clocks.app;
  let assets: Record<string, string> = { large_image: "kavrel", large_text: "Kavrel" };
  if (reading) {
    details = showTitle && title ? `Reading ${title}` : "Reading manga";
    const r = input.reader;
    if (settings.progress && r) {
      const parts: string[] = [];
      const label = (r.chapter_label ?? "").trim();
      if (input.volume !== null && input.volume !== undefined && !/\b(vol|volume)\b/i.test(label))
        parts.push(`Vol. ${input.volume}`);
      if (label) parts.push(label);
      if (r.total_pages > 0) {
        const page = r.page_index + 1;
        parts.push(
          settings.progressFormat === "percent"
            ? `${Math.round((page / r.total_pages) * 100)}%`
            : `Page ${page}/${r.total_pages}`,
        );
      }
      if (parts.length) state = parts.join(" · ");
    }
    start = settings.timer === "chapter" ? clocks.chapter : clocks.series;
    const cover = settings.cover && showTitle ? coverForDiscord(input.series?.cover, site) : undefined;
    if (cover)
      assets = {
        large_image: cover,
        large_text: fitText(title) ?? "Kavrel",
        small_image: "kavrel",
        small_text: "Kavrel",
      };
  } else {
    const custom = settings.browsingText.trim();
    details = custom || viewPresenceText(input.view);
    if (!custom && input.view === "series" && input.series && showTitle && title)
      details = `Looking at ${title}`;
    const n = input.activeDownloads;
    if (input.view === "downloads" && n > 0) state = `${n} ${n === 1 ? "download" : "downloads"} in progress`;
  }
  if (settings.idle && clocks.idleSince !== null) {
    details = "Idle";
    state = reading ? (showTitle && title ? `Paused on ${title}` : "Paused reading") : undefined;
    start = clocks.idleSince;
  }
  const activity: Activity = {};
  const d = fitText(details);
  const st = fitText(state);
  if (d) activity.details = d;
  if (st) activity.state = st;
  if (settings.timer !== "off") activity.timestamps = { start };
  activity.assets = assets;
  activity.type = TYPES[settings.activityType] ?? 0;
  activity.status_display_type = DISPLAY[settings.statusShows] ?? 0;
  if (settings.button) activity.buttons = [{ label: "Get Kavrel", url: site }];
  return activity;
}

// ---------------------------------------------------------------------------------------------
// The tracker the frame drives

const nowS = () => Math.floor(Date.now() / 1000);

export interface PresenceTracker {
  track(input: PresenceInput & { onFirstConnect?: () => void }): void;
  stop(): void;
}

export function createPresenceTracker(
  send: (a: Activity | null) => void = (a) => void discordPresenceSet(a),
): PresenceTracker {
  const clocks: Clocks = { app: nowS(), series: nowS(), chapter: nowS(), idleSince: null };
  let seriesKey: string | null = null;
  let chapter: number | null = null;
  let lastInput = Date.now();
  let lastSent: string | undefined;
  let pending: ReturnType<typeof setTimeout> | null = null;
  let visible = typeof document === "undefined" || document.visibilityState !== "hidden";
  let latest: (PresenceInput & { onFirstConnect?: () => void }) | null = null;
  let moment = "";
  let poll: ReturnType<typeof setInterval> | null = null;

  const activity = () => (latest ? buildActivity(presenceSettings(), latest, clocks, visible) : null);
  const consider = () => {
    const a = activity();
    const text = JSON.stringify(a);
    if (text === lastSent) {
      if (pending) clearTimeout(pending);
      pending = null;
      return;
    }
    if (pending) clearTimeout(pending);
    pending = null;
    const go = () => {
      pending = null;
      lastSent = text;
      if (inDesktop()) send(a);
    };
    if (a === null) go();
    else pending = setTimeout(go, 1500);
    watchFirstConnect(a !== null);
  };
  const watchFirstConnect = (shown: boolean) => {
    if (!inDesktop() || !shown || readText(ANNOUNCED) === "1" || poll) return;
    poll = setInterval(() => {
      void discordPresenceStatus().then(
        (s) => {
          if (!s?.connected || readText(ANNOUNCED) === "1") return;
          writeText(ANNOUNCED, "1");
          if (poll) clearInterval(poll);
          poll = null;
          latest?.onFirstConnect?.();
        },
        () => {},
      );
    }, 4000);
  };
  const active = () => {
    lastInput = Date.now();
    if (clocks.idleSince !== null) {
      clocks.idleSince = null;
      consider();
    }
  };
  const events = ["pointermove", "pointerdown", "keydown", "wheel", "touchstart"] as const;
  const opts = { capture: true, passive: true };
  for (const e of events) window.addEventListener(e, active, opts);
  const onVisibility = () => {
    visible = document.visibilityState !== "hidden";
    consider();
  };
  document.addEventListener("visibilitychange", onVisibility);
  window.addEventListener("focus", onVisibility);
  window.addEventListener("kavrel:discord-changed", consider);
  const idleTimer = setInterval(() => {
    const minutes = Number(presenceSettings().idleMinutes);
    const limit = (Number.isFinite(minutes) ? minutes : 5) * 60_000;
    if (clocks.idleSince === null && Date.now() - lastInput >= limit) {
      clocks.idleSince = Math.floor(lastInput / 1000);
      consider();
    }
  }, 15_000);

  return {
    track(input) {
      const key = input.series
        ? String(input.series.id || input.series.path || input.series.title || "")
        : null;
      const ch = input.reader?.chapter_index ?? null;
      if (input.view === "reader" && key !== seriesKey) {
        seriesKey = key;
        clocks.series = nowS();
        clocks.chapter = nowS();
        chapter = ch;
      } else if (input.view === "reader" && ch !== chapter) {
        chapter = ch;
        clocks.chapter = nowS();
      }
      const m = `${input.view}|${ch}|${input.reader?.page_index ?? ""}`;
      if (m !== moment) {
        moment = m;
        lastInput = Date.now();
        clocks.idleSince = null;
      }
      latest = input;
      consider();
    },
    stop() {
      for (const e of events) window.removeEventListener(e, active, opts);
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("focus", onVisibility);
      window.removeEventListener("kavrel:discord-changed", consider);
      clearInterval(idleTimer);
      if (pending) clearTimeout(pending);
      if (poll) clearInterval(poll);
    },
  };
}

let shared: PresenceTracker | null = null;

/** Called by the frame on every render with the current view and reading position. */
export function trackPresence(input: PresenceInput & { onFirstConnect?: () => void }): void {
  shared ??= createPresenceTracker();
  shared.track(input);
}
