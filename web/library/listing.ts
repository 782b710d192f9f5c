// What the library page lists: the shown series (one card per title across roots), the reading,
// status and genre filters with their counts, the search, the three sort orders and the continue
// list, plus the labels each card shows.
import { compareText, countOf } from "../app/pieces/format";
import type { SeriesCard } from "../app/Frame";

export type ReadingFilter = "all" | "progress" | "unread" | "completed" | "excluded";
export type SortOrder = "title" | "progress" | "chapters";

export interface LibraryCard extends SeriesCard {
  author?: string;
  genre?: string;
  genres?: string[];
  status?: string;
  chapters?: number;
  vols?: number;
  volumes?: number;
  read?: number;
  kanji?: string;
  bg?: string;
  rootPath?: string;
  chaptersPending?: boolean;
  volumeArchives?: boolean;
  volumesEstimated?: boolean;
  altTitles?: string[];
  lastChapterIndex?: number;
  /** The catalogue's score, when the series is matched. */
  score?: number;
}

const n = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
export const chaptersOf = (s: LibraryCard) => n(s.chapters);
export const readOf = (s: LibraryCard) => n(s.read);

const PLAIN = /^[ -~]*$/;

/** Lower case, accents dropped, only a to z and 0 to 9. */
export function titleKey(title: string): string {
  // Printable ASCII has no accents to drop; the decomposition is the costly part over a large library.
  if (PLAIN.test(title)) return title.toLowerCase().replace(/[^a-z0-9]/g, "");
  return title
    .toLowerCase()
    .normalize("NFKD")
    .replace(/\p{M}/gu, "")
    .replace(/[^a-z0-9]/g, "");
}

/** One root's series, or every series with equal titles folded into the one with most chapters. */
export function shownSeries(cards: readonly LibraryCard[], selectedRoot: string | null): LibraryCard[] {
  if (selectedRoot) return cards.filter((c) => c.rootPath === selectedRoot);
  const best = new Map<string, number>();
  const out: LibraryCard[] = [];
  for (const c of cards) {
    const key = titleKey(c.title ?? "") || `id:${c.id}`;
    const at = best.get(key);
    if (at === undefined) {
      best.set(key, out.length);
      out.push(c);
    } else if (chaptersOf(c) > chaptersOf(out[at]!)) out[at] = c;
  }
  return out;
}

export function passesReading(s: LibraryCard, f: ReadingFilter): boolean {
  const read = readOf(s);
  const ch = chaptersOf(s);
  if (f === "progress") return read > 0 && read < ch;
  if (f === "unread") return read === 0;
  if (f === "completed") return read >= ch;
  return true;
}

export const genresOf = (s: LibraryCard): string[] =>
  Array.isArray(s.genres) && s.genres.length > 0 ? s.genres : s.genre ? [s.genre] : [];

export interface Filters {
  reading: ReadingFilter;
  status: string;
  genre: string;
  search: string;
  sort: SortOrder;
  reversed: boolean;
}

export const SORT_LABELS: Record<SortOrder, [string, string]> = {
  title: ["A–Z", "Z–A"],
  progress: ["Reading progress", "Least read"],
  chapters: ["Most chapters", "Fewest chapters"],
};

function compare(sort: SortOrder) {
  const byTitle = (a: LibraryCard, b: LibraryCard) => compareText(a.title, b.title);
  if (sort === "progress") return (a: LibraryCard, b: LibraryCard) => readOf(b) - readOf(a) || byTitle(a, b);
  if (sort === "chapters")
    return (a: LibraryCard, b: LibraryCard) => chaptersOf(b) - chaptersOf(a) || byTitle(a, b);
  return byTitle;
}

export function listSeries(
  shown: readonly LibraryCard[],
  excluded: ReadonlySet<string>,
  f: Filters,
): LibraryCard[] {
  const isExcluded = (s: LibraryCard) => !!s.path && excluded.has(s.path);
  let list =
    f.reading === "excluded"
      ? shown.filter(isExcluded)
      : shown.filter((s) => !isExcluded(s) && passesReading(s, f.reading));
  if (f.status !== "all") list = list.filter((s) => s.status === f.status);
  if (f.genre !== "all") list = list.filter((s) => genresOf(s).includes(f.genre));
  const q = f.search.trim().toLowerCase();
  if (q)
    list = list.filter((s) =>
      [s.title, s.author, s.genre, ...(s.altTitles ?? [])].some(
        (t) => typeof t === "string" && t.toLowerCase().includes(q),
      ),
    );
  list = [...list].sort(compare(f.sort));
  if (f.reversed) {
    if (f.sort === "chapters") {
      const withCh = list.filter((s) => chaptersOf(s) > 0).reverse();
      list = [...withCh, ...list.filter((s) => chaptersOf(s) === 0)];
    } else list.reverse();
  }
  return list;
}

export interface Counts {
  all: number;
  progress: number;
  unread: number;
  completed: number;
  excluded: number;
}

export function readingCounts(shown: readonly LibraryCard[], excluded: ReadonlySet<string>): Counts {
  const kept = shown.filter((s) => !(s.path && excluded.has(s.path)));
  return {
    all: kept.length,
    progress: kept.filter((s) => passesReading(s, "progress")).length,
    unread: kept.filter((s) => passesReading(s, "unread")).length,
    completed: kept.filter((s) => passesReading(s, "completed")).length,
    excluded: shown.length - kept.length,
  };
}

/** Status options, most frequent first, and genre options by name; fewer than two: none. */
export function filterOptions(shown: readonly LibraryCard[], excluded: ReadonlySet<string>) {
  const kept = shown.filter((s) => !(s.path && excluded.has(s.path)));
  const tally = (values: string[]) => {
    const m = new Map<string, number>();
    for (const v of values) m.set(v, (m.get(v) ?? 0) + 1);
    return [...m].map(([value, count]) => ({ value, count }));
  };
  const statuses = tally(kept.map((s) => s.status).filter((x): x is string => !!x)).sort(
    (a, b) => b.count - a.count || compareText(a.value, b.value),
  );
  const genres = tally(kept.flatMap(genresOf)).sort((a, b) => compareText(a.value, b.value));
  return { statuses: statuses.length >= 2 ? statuses : [], genres: genres.length >= 2 ? genres : [] };
}

/** Series in progress, furthest read first, at most eight. */
export function continueList(shown: readonly LibraryCard[], excluded: ReadonlySet<string>): LibraryCard[] {
  return shown
    .filter((s) => !(s.path && excluded.has(s.path)) && passesReading(s, "progress"))
    .sort((a, b) => readOf(b) - readOf(a))
    .slice(0, 8);
}

/** Read part of the way: the reader opens where reading stopped. */
export const canResume = (s: LibraryCard) => passesReading(s, "progress");
/** Never read and has chapters: the reader opens at the first page. */
export const canStart = (s: LibraryCard) => readOf(s) === 0 && chaptersOf(s) > 0;

/** The spotlight pick's hash of an id: from the run's seed, (hash XOR c) × 2654435761 per code. */
export function pickHash(id: string, seed: number): number {
  let h = seed >>> 0;
  for (let i = 0; i < id.length; i++) h = Math.imul(h ^ id.charCodeAt(i), 2654435761) >>> 0;
  return h;
}

const SLIDES = 10;

/**
 * The spotlight: the continue list, then series with a cover not already there, drawn from the
 * best scored ones in an order fixed by the run's seed.
 */
export function spotlightSlides(
  cont: readonly LibraryCard[],
  listed: readonly LibraryCard[],
  hasCover: (s: LibraryCard) => boolean,
  seed: number,
): LibraryCard[] {
  const slides = cont.slice(0, SLIDES);
  const wanted = SLIDES - slides.length;
  if (wanted <= 0) return slides;
  const taken = new Set(slides.map((s) => s.path ?? s.id));
  const best = listed
    .filter((s) => !taken.has(s.path ?? s.id) && hasCover(s))
    .sort((a, b) => n(b.score) - n(a.score))
    .slice(0, Math.max(3 * wanted, 12));
  const order = new Map(best.map((s) => [s, pickHash(String(s.id ?? ""), seed)]));
  best.sort((a, b) => order.get(a)! - order.get(b)!);
  return [...slides, ...best.slice(0, wanted)];
}

export function resumeLabel(s: LibraryCard): string {
  const index = typeof s.lastChapterIndex === "number" ? s.lastChapterIndex : readOf(s);
  return `Ch. ${index + 1} of ${chaptersOf(s)}`;
}

export interface CardLabels {
  genreUp: string;
  volsLabel: string;
  chLabel: string;
  readShown: number;
  progressW: string;
  progressLabel: string;
  continueLabel: string;
}

export function cardLabels(s: LibraryCard): CardLabels {
  const ch = chaptersOf(s);
  const vols = n(s.vols ?? s.volumes);
  const readShown = ch === 0 ? 0 : Math.min(readOf(s), ch);
  return {
    genreUp: (s.genre ?? "Local").toUpperCase(),
    volsLabel: s.volumesEstimated ? "" : countOf(vols, "vol"),
    chLabel: s.chaptersPending ? "ch pending" : s.volumeArchives ? "" : `${ch} ch`,
    readShown,
    progressW: `${ch === 0 ? 0 : Math.round((readShown / ch) * 100)}%`,
    progressLabel: `${readShown}/${ch}`,
    continueLabel: readOf(s) >= ch ? "Re-read · Ch.1" : `Continue · Ch.${readOf(s) + 1}`,
  };
}

/** The confirmation's detail: the first eight titles, then how many more. */
export function titlesDetail(titles: readonly string[]): string {
  const head = titles.slice(0, 8).join(" · ");
  return titles.length > 8 ? `${head} …and ${titles.length - 8} more` : head;
}
