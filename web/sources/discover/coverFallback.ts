// Covers for catalogue series without one (or whose cover fails): the maker's per-volume covers,
// the lowest-numbered volume's image. Three look-ups at most at once; each series asked once a run.
import { useEffect, useState } from "react";

import { anonymousGet } from "../../app/account/client";
import type { CatalogRecord } from "../../app/catalog/match";
import { deployment, serviceOrigin } from "../../app/bridge/deployment";

export const MAX_LOOKUPS = 3;

type Get = (url: string) => Promise<Response>;

/** The lowest-numbered volume's image of an answer, or "". */
export function firstVolumeCover(body: unknown): string {
  const covers = body && typeof body === "object" ? (body as { covers?: unknown }).covers : null;
  if (!covers || typeof covers !== "object") return "";
  let best: [number, string] | null = null;
  for (const [k, v] of Object.entries(covers as Record<string, unknown>)) {
    const n = Number(k);
    if (typeof v !== "string" || !v || !Number.isFinite(n)) continue;
    if (!best || n < best[0]) best = [n, v];
  }
  return best ? best[1] : "";
}

export class CoverLookups {
  private known = new Map<string, string>();
  private asked = new Set<string>();
  private waiting: (() => void)[] = [];
  private running = 0;
  private listeners = new Set<() => void>();

  constructor(
    private get: Get,
    private base: () => string,
  ) {}

  cover(id: string): string | undefined {
    return this.known.get(id);
  }

  subscribe(l: () => void): () => void {
    this.listeners.add(l);
    return () => void this.listeners.delete(l);
  }

  /** Asks for a series' volume covers, once per run. */
  ask(r: CatalogRecord): void {
    const id = String(r.id ?? "");
    if (!id || this.asked.has(id)) return;
    this.asked.add(id);
    const plan = Array.isArray(r.volumePlan) ? r.volumePlan.length : 0;
    const vols = Number(r.vols) > 0 ? Number(r.vols) : plan > 0 ? plan : 1;
    const query = new URLSearchParams({
      seriesId: id,
      title: String(r.title ?? ""),
      vols: String(vols),
      thumb: "256",
    });
    const run = async () => {
      this.running += 1;
      try {
        const res = await this.get(`${this.base()}/api/covers?${query}`);
        const cover = res.ok ? firstVolumeCover(await res.json()) : "";
        this.known.set(id, cover);
        for (const l of this.listeners) l();
      } catch {
        this.known.set(id, "");
      } finally {
        this.running -= 1;
        this.waiting.shift()?.();
      }
    };
    if (this.running < MAX_LOOKUPS) void run();
    else this.waiting.push(() => void run());
  }
}

const lookups = new CoverLookups(
  (url) =>
    deployment().serviceConfigured ? anonymousGet(url, "default") : Promise.reject(new Error("no service")),
  serviceOrigin,
);

/** The fallback cover of a series once `wanted` (it has no cover, or its cover failed). */
export function useFallbackCover(r: CatalogRecord, wanted: boolean): string {
  const id = String(r.id ?? "");
  const [, setTick] = useState(0);
  useEffect(() => {
    if (!wanted) return;
    const stop = lookups.subscribe(() => setTick((t) => t + 1));
    lookups.ask(r);
    return stop;
  }, [wanted, r]);
  return wanted ? (lookups.cover(id) ?? "") : "";
}
