// The maker's news: fetched from "/api/news", cleaned (text only, https links only), kept in local
// storage and filtered for display by time, version and audience.
import { useEffect, useState } from "react";

import { apiFetchReady } from "../bridge/apiFetch";
import { dispatchAppEvent, onAppEvent } from "../bridge/appEvents";
import { inDesktop } from "../bridge/bridge";
import { deployment } from "../bridge/deployment";
import { readJson, writeJson } from "../bridge/storage";

// The build's own version, so the Settings page and the news rules follow each release.
export const APP_VERSION: string = __KAVREL_VERSION__;

export type Tone = "info" | "promo" | "warning";
export type Audience = "all" | "signed-in" | "signed-out";

export interface NewsItem {
  id: string;
  title: string;
  body: string;
  url: string;
  cta: string;
  date: string;
  starts: string;
  ends: string;
  banner: boolean;
  news: boolean;
  tone: Tone;
  audience: Audience;
  minVersion: string;
  maxVersion: string;
}

const CACHE_KEY = "kavrel.news.cache";
const READ_KEY = "kavrel.news.read";
const HIDDEN_KEY = "kavrel.news.hiddenBanners";
const LIST_LIMIT = 300;
const MINUTE = 60_000;

const text = (v: unknown, max: number) => (typeof v === "string" ? v.trim().slice(0, max) : "");

export function cleanNewsItem(raw: unknown): NewsItem | null {
  if (!raw || typeof raw !== "object") return null;
  const r = raw as Record<string, unknown>;
  const id = text(r.id, 80);
  const title = text(r.title, 140);
  if (!id || !title) return null;
  const url = text(r.url, 500);
  const starts = text(r.starts, 30);
  const tone = text(r.tone, 30);
  const audience = text(r.audience, 30);
  return {
    id,
    title,
    body: text(r.body, 400),
    url: /^https:\/\//i.test(url) ? url : "",
    cta: text(r.cta, 30),
    date: text(r.date, 30) || starts,
    starts,
    ends: text(r.ends, 30),
    banner: r.banner === true,
    news: r.news !== false,
    tone: tone === "promo" || tone === "warning" ? tone : "info",
    audience: audience === "signed-in" || audience === "signed-out" ? audience : "all",
    minVersion: text(r.min_version, 20),
    maxVersion: text(r.max_version, 20),
  };
}

/** The service's answer (a list, or an object with a list `items`) as news items. */
export function cleanNews(body: unknown): NewsItem[] {
  const list = Array.isArray(body)
    ? body
    : body && typeof body === "object" && Array.isArray((body as { items?: unknown }).items)
      ? (body as { items: unknown[] }).items
      : [];
  const seen = new Set<string>();
  const out: NewsItem[] = [];
  for (const raw of list) {
    const item = cleanNewsItem(raw);
    if (!item || seen.has(item.id)) continue;
    seen.add(item.id);
    out.push(item);
  }
  return out;
}

/** Part by part after splitting at "." and "-", each as an integer (anything else 0). */
export function compareVersions(a: string, b: string): number {
  const pa = a.split(/[.-]/);
  const pb = b.split(/[.-]/);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = parseInt(pa[i] ?? "0", 10) || 0;
    const y = parseInt(pb[i] ?? "0", 10) || 0;
    if (x !== y) return x < y ? -1 : 1;
  }
  return 0;
}

const time = (s: string) => {
  const t = s ? Date.parse(s) : NaN;
  return Number.isFinite(t) ? t : null;
};

export interface Viewer {
  now: number;
  signedIn: boolean;
  version?: string;
}

export function shownNews(
  items: readonly NewsItem[],
  { now, signedIn, version = APP_VERSION }: Viewer,
): NewsItem[] {
  const shown = items.filter((n) => {
    const starts = time(n.starts);
    const ends = time(n.ends);
    if (starts !== null && now < starts) return false;
    if (ends !== null && now >= ends) return false;
    if (n.minVersion && compareVersions(version, n.minVersion) < 0) return false;
    if (n.maxVersion && compareVersions(version, n.maxVersion) > 0) return false;
    if (n.audience === "signed-in" && !signedIn) return false;
    if (n.audience === "signed-out" && signedIn) return false;
    return true;
  });
  const key = (n: NewsItem) => time(n.date) ?? -Infinity;
  return shown.sort((a, b) => key(b) - key(a));
}

/** The stored items, checked again as they are read (the cache holds cleaned items). */
export const newsCache = (): NewsItem[] =>
  cleanNews(
    readJson<unknown[]>(CACHE_KEY, [], "array").map((r) =>
      r && typeof r === "object"
        ? { ...r, min_version: (r as NewsItem).minVersion, max_version: (r as NewsItem).maxVersion }
        : r,
    ),
  );
const readIds = (key: string) =>
  readJson<unknown[]>(key, [], "array").filter((x): x is string => typeof x === "string");

export interface NewsState {
  items: (NewsItem & { unread: boolean })[];
  banners: NewsItem[];
  unread: number;
}

export function newsState({ signedIn, now = Date.now() }: { signedIn: boolean; now?: number }): NewsState {
  const shown = shownNews(newsCache(), { now, signedIn });
  const read = new Set(readIds(READ_KEY));
  const hidden = new Set(readIds(HIDDEN_KEY));
  const items = shown.filter((n) => n.news).map((n) => ({ ...n, unread: !read.has(n.id) }));
  return {
    items,
    banners: shown.filter((n) => n.banner && !hidden.has(n.id)),
    unread: items.filter((n) => n.unread).length,
  };
}

function addIds(key: string, ids: readonly string[]): void {
  const list = readIds(key);
  const fresh = ids.filter((id) => !list.includes(id));
  if (fresh.length === 0) return;
  writeJson(key, [...list, ...fresh].slice(-LIST_LIMIT));
  dispatchAppEvent("kavrel:news");
}

export const markNewsRead = (ids: readonly string[]) => addIds(READ_KEY, ids);
export const hideNewsBanner = (id: string) => addIds(HIDDEN_KEY, [id]);

let lastAttempt = 0;

/** Fetches the news; a failure of any kind keeps the cache as it is. */
export async function refreshNews(now = Date.now()): Promise<void> {
  lastAttempt = now;
  // A build whose service is left at its placeholder has no news to ask for.
  if (inDesktop() && !deployment().serviceConfigured) return;
  try {
    await apiFetchReady();
    const res = await fetch("/api/news", { headers: { Accept: "application/json" } });
    if (!res.ok) return;
    const items = cleanNews(await res.json());
    writeJson(CACHE_KEY, items);
    dispatchAppEvent("kavrel:news");
  } catch {
    // tried again on the next trigger
  }
}

/** Refreshes when the last attempt is over five minutes old. */
export function refreshNewsIfStale(now = Date.now()): Promise<void> | null {
  return now - lastAttempt > 5 * MINUTE ? refreshNews(now) : null;
}

export function resetNewsForTests(): void {
  lastAttempt = 0;
}

/** The news state, kept current: fetched on first use, every 30 minutes and on window focus. */
export function useNewsState(signedIn = false): NewsState {
  const [tick, setTick] = useState(0);
  useEffect(() => {
    void refreshNewsIfStale();
    const bump = () => setTick((t) => t + 1);
    const fetchTimer = setInterval(() => void refreshNews(), 30 * MINUTE);
    // Start and end times take effect without a fetch.
    const clock = setInterval(bump, MINUTE);
    const onFocus = () => void refreshNewsIfStale();
    window.addEventListener("focus", onFocus);
    const stop = onAppEvent("kavrel:news", bump);
    return () => {
      clearInterval(fetchTimer);
      clearInterval(clock);
      window.removeEventListener("focus", onFocus);
      stop();
    };
  }, []);
  void tick; // each tick re-reads the stored state
  return newsState({ signedIn });
}
