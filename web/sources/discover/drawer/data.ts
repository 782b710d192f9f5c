// What the drawer loads about a series once per run: the maker's volume covers, the page counts
// of the matched source entry, and the favourites it toggles.
import { anonymousGet } from "../../../app/account/client";
import { normalizeCover, type CatalogRecord } from "../../../app/catalog/match";
import { deployment, serviceOrigin } from "../../../app/bridge/deployment";
import { fetchChapterPages } from "../../../app/sources/suwayomi";
import { writeJson } from "../../../app/bridge/storage";
import { FAVORITES_KEY, readFavorites } from "../discover";

const covers = new Map<string, Promise<Map<number, string>>>();

/** The maker's per-volume covers of a series (volume number to address); empty when unknown. */
export function volumeCovers(series: CatalogRecord, vols: number): Promise<Map<number, string>> {
  const id = String(series.id ?? "");
  const known = covers.get(id);
  if (known) return known;
  const none = Promise.resolve(new Map<number, string>());
  if (!id || !deployment().serviceConfigured) return none;
  const query = new URLSearchParams({
    seriesId: id,
    title: String(series.title ?? ""),
    vols: String(Math.max(1, vols)),
    thumb: "256",
  });
  const p = anonymousGet(`${serviceOrigin()}/api/covers?${query}`, "default")
    .then((r) => (r.ok ? r.json() : null))
    .then((body: unknown) => {
      const out = new Map<number, string>();
      const list = (body as { covers?: unknown } | null)?.covers;
      if (list && typeof list === "object")
        for (const [n, address] of Object.entries(list as Record<string, unknown>))
          if (typeof address === "string" && address && Number.isFinite(Number(n)))
            out.set(Number(n), normalizeCover(address));
      return out;
    })
    .catch(() => new Map<number, string>());
  covers.set(id, p);
  return p;
}

const pageCounts = new Map<string, Promise<Map<number, number>>>();

/** Chapter number to page count of the matched entry, asked once per series and entry. */
export function chapterPageCounts(seriesId: string, mangaId: number): Promise<Map<number, number>> {
  const key = `${seriesId}:${mangaId}`;
  const known = pageCounts.get(key);
  if (known) return known;
  const p = fetchChapterPages(mangaId).then((list) => {
    const out = new Map<number, number>();
    for (const c of list) {
      const n = Number(c.number);
      if (Number.isFinite(n) && !out.has(n)) out.set(n, Number(c.page_count) || 0);
    }
    return out;
  });
  pageCounts.set(key, p);
  p.catch(() => pageCounts.delete(key));
  return p;
}

/** Adds or removes a favourite; answers whether it is one now. */
export function toggleFavorite(id: string): boolean {
  const list = readFavorites();
  const on = !list.includes(id);
  writeJson(FAVORITES_KEY, on ? [...list, id] : list.filter((x) => x !== id));
  return on;
}
