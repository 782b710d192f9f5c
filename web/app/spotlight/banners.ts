// Banner images of the spotlight's slides, asked of AniList for covers it hosts and kept for a week
// in "kavrel.anilistBanners" (media id → {url, at}; url null when AniList has none).
import { useEffect, useMemo, useState } from "react";

import { deployment } from "../bridge/deployment";
import { readJson, writeJson } from "../bridge/storage";

export const BANNERS_KEY = "kavrel.anilistBanners";
export const BANNER_FRESH_MS = 168 * 3600 * 1000;

export interface BannerEntry {
  url: string | null;
  at: number;
}
type BannerCache = Record<string, BannerEntry>;

/** AniList's media id in a cover address: "/media/manga/cover/{size}/{letters}{id}-…". */
export function anilistMediaId(cover: string | null | undefined): string | null {
  if (!cover) return null;
  let path: string;
  try {
    const url = new URL(cover, "http://relative.invalid");
    // A proxied cover carries the original address.
    const inner = url.searchParams.get("url");
    path = inner ? new URL(inner).pathname : url.pathname;
  } catch {
    return null;
  }
  const m = /\/media\/manga\/cover\/[^/]+\/[a-z]*(\d+)-/i.exec(path);
  return m ? m[1]! : null;
}

const readCache = (): BannerCache => readJson<BannerCache>(BANNERS_KEY, {}, "object");

const QUERY =
  "query ($ids: [Int]) { Page(perPage: 50) { media(id_in: $ids, type: MANGA) { id bannerImage } } }";

const running = new Map<string, Promise<void>>();
const listeners = new Set<() => void>();

export interface BannerDeps {
  post(url: string, body: string): Promise<Response>;
  now(): number;
  endpoint(): string;
}

const realDeps: BannerDeps = {
  post: (url, body) =>
    fetch(url, {
      method: "POST",
      headers: { "Content-Type": "application/json", Accept: "application/json" },
      body,
    }),
  now: () => Date.now(),
  endpoint: () => deployment().trackers.anilistApi ?? "",
};

/**
 * Asks for the ids whose entry is missing or stale, in one request; an id already being asked for
 * waits for that request. A failed answer leaves the cache as it was.
 */
export async function fetchBanners(ids: readonly string[], deps: BannerDeps = realDeps): Promise<void> {
  const now = deps.now();
  const cache = readCache();
  const wanted = [...new Set(ids)].filter((id) => {
    const e = cache[id];
    return !running.has(id) && !(e && typeof e.at === "number" && now - e.at < BANNER_FRESH_MS);
  });
  const waits = [...new Set(ids)].map((id) => running.get(id)).filter((p): p is Promise<void> => !!p);
  const endpoint = deps.endpoint();
  if (wanted.length > 0 && endpoint) {
    const ask = (async () => {
      try {
        const res = await deps.post(
          endpoint,
          JSON.stringify({ query: QUERY, variables: { ids: wanted.map(Number) } }),
        );
        if (!res.ok) return;
        const body = (await res.json()) as {
          data?: { Page?: { media?: { id?: unknown; bannerImage?: unknown }[] } };
        };
        const next = readCache();
        for (const id of wanted) next[id] = { url: null, at: now };
        for (const m of body?.data?.Page?.media ?? []) {
          if (!m || m.id === undefined) continue;
          const id = String(m.id);
          if (id in next)
            next[id] = {
              url: typeof m.bannerImage === "string" && m.bannerImage ? m.bannerImage : null,
              at: now,
            };
        }
        writeJson(BANNERS_KEY, next);
        for (const l of listeners) l();
      } catch {
        // unreachable or not JSON: asked again with the next slides
      } finally {
        for (const id of wanted) running.delete(id);
      }
    })();
    for (const id of wanted) running.set(id, ask);
    waits.push(ask);
  }
  await Promise.all(waits);
}

/** The banner of each cover that has one (cover address → banner address). */
export function useBanners(covers: readonly string[]): ReadonlyMap<string, string> {
  const [tick, setTick] = useState(0);
  useEffect(() => {
    const l = () => setTick((t) => t + 1);
    listeners.add(l);
    return () => void listeners.delete(l);
  }, []);
  const key = covers.join("\n");
  useEffect(() => {
    const ids = key
      .split("\n")
      .map(anilistMediaId)
      .filter((id): id is string => !!id);
    if (ids.length > 0) void fetchBanners(ids);
  }, [key]);
  return useMemo(() => {
    void tick; // a new answer was stored
    const cache = readCache();
    const map = new Map<string, string>();
    for (const c of key.split("\n")) {
      const id = anilistMediaId(c);
      const url = id ? cache[id]?.url : null;
      if (url) map.set(c, url);
    }
    return map;
  }, [key, tick]);
}
