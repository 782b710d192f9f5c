// The contribution form's catalogue search and its genres.
import { sanitizeText } from "../../app/account/contrib";
import type { CatalogRecord } from "../../app/catalog/match";
import { titleKey } from "../../app/catalog/match";
import { GENRE_MAX, numberList } from "./form";

/** Up to 8 series whose titles contain the typed key, in catalogue order. */
export function searchCatalog(query: string, list: readonly CatalogRecord[]): CatalogRecord[] | null {
  const key = titleKey(query);
  if (key.length < 2) return null;
  const out: CatalogRecord[] = [];
  for (const r of list) {
    const titles = [r.title, r.titleRomaji, ...(Array.isArray(r.altTitles) ? r.altTitles : [])];
    if (titles.some((t) => titleKey(t).includes(key))) out.push(r);
    if (out.length >= 8) break;
  }
  return out;
}

/** The catalogue's genres, most frequent first. */
export function knownGenres(list: readonly CatalogRecord[]): string[] {
  const counts = new Map<string, { name: string; n: number }>();
  for (const r of list) {
    const gs = Array.isArray(r.genres) ? r.genres : typeof r.genre === "string" ? r.genre.split(",") : [];
    for (const g of gs) {
      const name = String(g).trim();
      if (!name) continue;
      const e = counts.get(name.toLowerCase()) ?? { name, n: 0 };
      e.n++;
      counts.set(name.toLowerCase(), e);
    }
  }
  return [...counts.values()].sort((a, b) => b.n - a.n).map((e) => e.name);
}

/** The chosen genres with one more: spelled as the catalogue knows it, never twice. */
export function addGenre(chosen: readonly string[], typed: string, known: readonly string[]): string[] {
  const t = sanitizeText(typed).trim().slice(0, GENRE_MAX);
  if (!t) return [...chosen];
  const name = known.find((k) => k.toLowerCase() === t.toLowerCase()) ?? t;
  return chosen.some((c) => c.toLowerCase() === name.toLowerCase()) ? [...chosen] : [...chosen, name];
}

export function genreSuggestions(
  typed: string,
  chosen: readonly string[],
  known: readonly string[],
): string[] {
  const t = typed.trim().toLowerCase();
  const taken = new Set(chosen.map((c) => c.toLowerCase()));
  return known.filter((k) => !taken.has(k.toLowerCase()) && k.toLowerCase().includes(t)).slice(0, 6);
}

export function unknownGenresLine(chosen: readonly string[], known: readonly string[]): string {
  const k = new Set(known.map((g) => g.toLowerCase()));
  const unknown = chosen.filter((c) => !k.has(c.toLowerCase()));
  if (unknown.length === 0 || known.length === 0) return "";
  return `${numberList(unknown)} ${unknown.length === 1 ? "isn't a genre" : "aren't genres"} in the catalog yet. Check the spelling.`;
}
