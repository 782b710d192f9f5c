// Searching the installed sources for a series: every known title and the author are searched, the
// hits scored, ties broken by author and chapter count, and good answers kept; and the frame's pick of
// a source for a download nobody is asked about.
import { titleKey } from "../catalog/match";
import { planSeriesId } from "../plan/plan";
import {
  fetchChapterPages,
  fetchMangaMeta,
  listSources,
  openWebPage,
  searchSource,
  searchSourceByAuthor,
  sourcePageAddress,
} from "./suwayomi";
import { push } from "../pieces/toasts";
import {
  titleSimilarity,
  type Hit,
  type MatchSeries,
  text,
  titlesOf,
  searchTerms,
  authorSearchVariants,
  numberedChapters,
  type SourceMatch,
  type Source,
  bestSimilarity,
  sameWork,
  authorsAgree,
  matchSignature,
  storedMatch,
  MATCH_TTL_MS,
  storeMatch,
  type MatchFound,
  seriesPin,
  type SourceEntries,
  entriesOf,
  type ChapterEntry,
  pinnedSource,
  preferredSources,
  orderSources,
} from "./matching";

// ---------------------------------------------------------------------------------------------
// Searching the sources

/** How well a hit's title answers one title: like `titleSimilarity`, but a short title found
 * inside a longer one ("Moth" in "Mothman") counts for nothing. */
function pairScore(hitTitle: unknown, title: unknown): number {
  const a = titleKey(hitTitle);
  const b = titleKey(title);
  if (!a || !b) return 0;
  if (a === b) return 1;
  if ((a.includes(b) || b.includes(a)) && Math.min(a.length, b.length) < 6) return 0;
  return titleSimilarity(a, b);
}

const hitScore = (hit: Hit, against: readonly string[]) =>
  against.reduce((best, t) => Math.max(best, pairScore(hit.title, t)), 0);

const nothing = (): Hit[] => [];

/** The first search answer that holds a good hit; the author's works when no title finds one. */
export async function searchWithTitles(
  sourceId: string,
  series: MatchSeries,
  title: string = text(series.title),
): Promise<Hit[]> {
  if (!text(title).trim()) return [];
  const against = titlesOf(series, title);
  for (const term of searchTerms(title, series)) {
    const hits: Hit[] = await searchSource(sourceId, term).catch(nothing);
    if (hits.some((h) => hitScore(h, against) >= 0.6)) return hits;
  }
  for (const variant of authorSearchVariants(series.author)) {
    const hits: Hit[] = await searchSourceByAuthor(sourceId, variant).catch(nothing);
    if (hits.length > 0) return hits.filter((h) => hitScore(h, against) >= 0.85);
  }
  return [];
}

const authors = new Map<number, Promise<string>>();
const chapterCounts = new Map<number, Promise<number>>();

/** A value read once per manga while the front end runs; a failure is read again next time. */
function once<T>(cache: Map<number, Promise<T>>, id: number, read: () => Promise<T>): Promise<T> {
  let p = cache.get(id);
  if (!p) {
    p = read();
    cache.set(id, p);
    p.catch(() => cache.delete(id));
  }
  return p;
}

const authorOf = (mangaId: number) =>
  once(authors, mangaId, async () => {
    const meta = await fetchMangaMeta(mangaId, { online: false });
    return text(meta?.author) || text(meta?.artist);
  }).catch(() => "");

const chapterCountOf = (mangaId: number) =>
  once(
    chapterCounts,
    mangaId,
    async () => numberedChapters(await fetchChapterPages(mangaId, { online: false })).length,
  ).catch(() => 0);

const matchOf = (hit: Hit, strictOk: boolean): SourceMatch => ({
  mangaId: hit.id,
  matchTitle: hit.title,
  url: hit.url,
  strictOk,
});

/** The hit that is the series on this source, searched afresh. */
export async function bestSourceMatch(
  source: Pick<Source, "id">,
  series: MatchSeries,
): Promise<SourceMatch | null> {
  const title = text(series.title).trim();
  const hits = await searchWithTitles(source.id, series, title);
  if (hits.length === 0) return null;
  const against = titlesOf(series, title);
  const scored = hits
    .map((hit) => ({ hit, score: bestSimilarity(hit.title, against) }))
    .sort((a, b) => b.score - a.score);
  if (scored[0]!.score < 0.6) return null;
  const close = scored.filter((s) => s.score >= 0.85).slice(0, 8);
  if (close.length <= 1) return matchOf(scored[0]!.hit, true);

  const wanted = Number(series.chaps) > 0 ? Number(series.chaps) : 0;
  const fit = (n: number) => (wanted > 0 && n > 0 ? Math.max(0, 1 - Math.abs(n - wanted) / wanted) : 0);
  const author = text(series.author).trim();

  if (author) {
    const same = close.filter((c) => sameWork(c.hit.title, title));
    if (same.length > 0) {
      const theirs = await Promise.all(same.map((c) => authorOf(c.hit.id)));
      const agreeing = same.filter((_, i) => authorsAgree(author, theirs[i]));
      if (agreeing.length === 1) {
        const only = agreeing[0]!.hit;
        if (wanted === 0 || fit(await chapterCountOf(only.id)) >= 0.7) return matchOf(only, true);
      }
    }
  }

  const facts = await Promise.all(
    close.map(async (c) => {
      // Only what can change the totals is asked of the server.
      const [by, chapters] = await Promise.all([
        author ? authorOf(c.hit.id) : "",
        wanted > 0 ? chapterCountOf(c.hit.id) : 0,
      ]);
      const agrees = author !== "" && authorsAgree(author, by);
      return { ...c, agrees, fit: fit(chapters), total: c.score + fit(chapters) + (agrees ? 0.5 : 0) };
    }),
  );
  let winner = facts[0]!;
  for (const f of facts) if (f.total > winner.total) winner = f;
  const vouched = facts.some((f) => f.agrees) || (sameWork(winner.hit.title, title) && winner.fit >= 0.7);
  return matchOf(winner.hit, !author || vouched);
}

const automatic = new Map<string, Promise<SourceMatch | null>>();

/** `bestSourceMatch`, kept in memory for the run and stored for 30 days. */
export function cachedSourceMatch(
  series: MatchSeries,
  source: Pick<Source, "id">,
): Promise<SourceMatch | null> {
  const id = planSeriesId(series);
  const sourceId = text(source.id);
  // A series without a catalogue id has nothing to key a stored answer by.
  const key = id ? `${sourceId}:${id}` : `${sourceId}:t:${titleKey(series.title)}`;
  const cached = automatic.get(key);
  if (cached) return cached;
  const p = (async () => {
    const sig = matchSignature(series);
    const stored = id ? storedMatch(id, sourceId) : null;
    if (stored && stored.sig === sig && Date.now() - Number(stored.at) <= MATCH_TTL_MS) {
      const meta = await fetchMangaMeta(stored.mangaId, { online: false }).catch(() => null);
      if (meta && meta.title === stored.matchTitle)
        return {
          mangaId: stored.mangaId,
          matchTitle: stored.matchTitle,
          url: stored.url,
          strictOk: stored.strictOk,
        };
    }
    const found = await bestSourceMatch(source, series);
    if (id) storeMatch(id, sourceId, found && { ...found, sig, at: Date.now() });
    return found;
  })();
  automatic.set(key, p);
  p.then(
    (m) => m || automatic.delete(key),
    () => automatic.delete(key),
  );
  return p;
}

/** The series on this source: the user's pin when it names the source, else the automatic match. */
export async function matchOnSource(
  source: Pick<Source, "id">,
  series: MatchSeries,
  strict = false,
): Promise<MatchFound | null> {
  const pin = seriesPin(planSeriesId(series));
  if (pin && text(pin.sourceId) === text(source.id))
    return { mangaId: pin.mangaId, matchTitle: pin.matchTitle, url: pin.url };
  const m = await cachedSourceMatch(series, source).catch(() => null);
  if (!m || (strict && !m.strictOk)) return null;
  return { mangaId: m.mangaId, matchTitle: m.matchTitle, url: m.url };
}

const pageAddresses = new Map<string, string>();

/** Opens the series' page on the source's own site (or, failing that, on the server). */
export async function openOnSource(series: MatchSeries, source: Source): Promise<boolean> {
  const id = planSeriesId(series);
  const pin = seriesPin(id);
  const key = `${id}:${source.id}${pin && text(pin.sourceId) === text(source.id) ? `:${pin.mangaId}` : ""}`;
  let address = pageAddresses.get(key);
  if (!address) {
    const m = await matchOnSource(source, series);
    if (!m) return false;
    address = sourcePageAddress(source.base_url, m.url, m.mangaId);
    if (!address) return false;
    pageAddresses.set(key, address);
  }
  return openWebPage(address).catch(() => false);
}

export type RankedHit = Hit & { score: number };

/** The likeliest entries for a series on a source, for the user to choose from. */
export async function rankedSourceHits(
  source: Pick<Source, "id">,
  series: MatchSeries,
): Promise<RankedHit[]> {
  const against = titlesOf(series);
  const hits = await searchWithTitles(source.id, series).catch(nothing);
  return hits
    .map((hit) => ({ ...hit, score: Math.max(0, bestSimilarity(hit.title, against)) }))
    .sort((a, b) => b.score - a.score)
    .slice(0, 8);
}

export async function searchSourceByName(source: Pick<Source, "id">, query: string): Promise<Hit[]> {
  const q = text(query).trim();
  if (!q) return [];
  const hits: Hit[] = await searchSource(source.id, q).catch(nothing);
  return hits.slice(0, 12);
}

/** What a source lists for a manga; a list that cannot be read is empty. */
export async function sourceEntries(mangaId: number): Promise<SourceEntries> {
  return entriesOf(await fetchChapterPages(mangaId).catch((): ChapterEntry[] => []));
}

// ---------------------------------------------------------------------------------------------
// The frame's pick: a source for a download nobody is asked about

export interface PickedSource {
  src: Source;
  manga: { id: number; title: string };
  chapters: number | null;
  moreChaptersAt: { src: Source; chapters: number; chosenChapters: number; chosenSrc: Source } | null;
}

export async function pickSource(
  seriesOrTitle: MatchSeries | string | null | undefined,
  { compare = false }: { compare?: boolean } = {},
): Promise<PickedSource | null> {
  const series: MatchSeries =
    typeof seriesOrTitle === "string" ? { title: seriesOrTitle } : (seriesOrTitle ?? {});
  const title = text(series.title).trim();
  if (!title) return null;
  const sources: Source[] = await listSources().catch((): Source[] => []);
  if (sources.length === 0) return null;
  const pinned = pinnedSource(planSeriesId(series), sources);
  if (pinned)
    return {
      src: pinned.src,
      manga: { id: pinned.mangaId, title: pinned.matchTitle },
      chapters: null,
      moreChaptersAt: null,
    };
  const preferred = preferredSources();
  const wanted = compare ? Math.min(3, Math.max(1, preferred.length)) : 1;
  const found: Omit<PickedSource, "moreChaptersAt">[] = [];
  for (const src of orderSources(sources, preferred)) {
    if (found.length >= wanted) break;
    const hits = await searchWithTitles(src.id, series, title).catch(nothing);
    if (hits.length === 0) continue;
    let best = hits[0]!;
    let bestScore = titleSimilarity(best.title, title);
    for (const h of hits) {
      const s = titleSimilarity(h.title, title);
      if (s > bestScore) [best, bestScore] = [h, s];
    }
    const chapters = compare
      ? await fetchChapterPages(best.id).then(
          (l) => numberedChapters(l).length,
          () => null,
        )
      : null;
    found.push({ src, manga: { id: best.id, title: best.title }, chapters });
  }
  if (found.length === 0) return null;
  const answer: PickedSource = { ...found[0]!, moreChaptersAt: null };
  if (compare && answer.chapters !== null) {
    let most: (typeof found)[number] | null = null;
    for (const f of found) if (f.chapters !== null && (!most || f.chapters > most.chapters!)) most = f;
    if (most && text(most.src.id) !== text(answer.src.id) && most.chapters! > answer.chapters + 2)
      answer.moreChaptersAt = {
        src: most.src,
        chapters: most.chapters!,
        chosenChapters: answer.chapters,
        chosenSrc: answer.src,
      };
  }
  return answer;
}

const hintName = (s: Partial<Source>) => s.display_name || s.name || "another source";

/** The hint that another source has clearly more chapters than the one picked. */
export function moreChaptersHint(pick: PickedSource | null, title: string): string | null {
  const more = pick?.moreChaptersAt;
  if (!more) return null;
  return (
    `“${hintName(more.src)}” has ${more.chapters} chapters for ${title} — ` +
    `${more.chapters - more.chosenChapters} more than “${hintName(more.chosenSrc)}”. ` +
    "You can set it as a preferred source in Settings → Downloads."
  );
}

export function showMoreChaptersHint(pick: PickedSource | null, title: string): void {
  const hint = moreChaptersHint(pick, title);
  if (hint) push(hint, { kind: "info", duration: 7000 });
}
