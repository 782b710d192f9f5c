// Matching library series and file names against the shared catalogue, cover addresses and the
// related/similar lists. Matching runs over the whole library on every change, so the title index,
// the genre weights and the file-name results are kept per catalogue list (keyed by the list).
import type { PlanVolume } from "../bridge/toolCommands";

export interface CatalogRecord {
  id?: string | number;
  title?: string;
  titleRomaji?: string;
  altTitles?: string[];
  author?: string;
  description?: string;
  status?: string;
  genre?: string;
  genres?: string[];
  score?: number;
  coverImage?: string | null;
  coverColor?: string;
  tint?: string;
  chaps?: number;
  vols?: number;
  volumePlan?: PlanVolume[];
  contributed?: boolean;
  contributor?: string | null;
  [field: string]: unknown;
}

export type Catalog = readonly CatalogRecord[];

export function titleKey(text: unknown): string {
  return String(text ?? "")
    .toLowerCase()
    .normalize("NFKD")
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/[^a-z0-9]/g, "");
}

interface TitleIndex {
  map: Map<string, CatalogRecord>;
  keys: string[];
}

const indexes = new WeakMap<Catalog, TitleIndex>();

function titleIndex(catalog: Catalog): TitleIndex {
  let index = indexes.get(catalog);
  if (index) return index;
  index = { map: new Map(), keys: [] };
  for (const r of catalog) {
    for (const t of [r.title, r.titleRomaji, ...(Array.isArray(r.altTitles) ? r.altTitles : [])]) {
      const key = titleKey(t);
      if (!key || index.map.has(key)) continue;
      index.map.set(key, r);
      index.keys.push(key);
    }
  }
  indexes.set(catalog, index);
  return index;
}

export function findByTitle(title: unknown, catalog: Catalog): CatalogRecord | null {
  const key = titleKey(title);
  return key ? (titleIndex(catalog).map.get(key) ?? null) : null;
}

const NUMBER = String.raw`\d+(?:\.\d+)?(?:\s*[-–~]\s*\d+(?:\.\d+)?)?`;
const MARKER = new RegExp(
  String.raw`(?:\b(?:vol|volume|vols|volumes|v|ch|chapter|chapters|chs|c)|#)\.?\s*${NUMBER}.*$`,
);
const NOISE =
  /\b(?:digital|complete|completed|omnibus|deluxe|edition|colored|coloured|raw|scan|scans|english|eng|hq|hd)\b/g;
const TRAILING_NUMBER = new RegExp(String.raw`\s*${NUMBER}\s*$`);

/** A file or folder name reduced to the bare title it carries. */
export function cleanFileName(name: string): string {
  return name
    .replace(/\.(?:cbz|cbr|cb7|zip|rar|7z|pdf|epub)$/i, "")
    .replace(/\[[^\]]*\]|\([^)]*\)|\{[^}]*\}/g, " ")
    .replace(/[_.]+/g, " ")
    .toLowerCase()
    .replace(MARKER, "")
    .replace(NOISE, " ")
    .replace(TRAILING_NUMBER, "")
    .replace(/\s+/g, " ")
    .trim();
}

/** The edit distance, or Infinity once a whole row exceeds the allowance. */
function boundedDistance(a: string, b: string, allowance: number): number {
  let prev = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const row = [i];
    let least = i;
    for (let j = 1; j <= b.length; j++) {
      const cost = a[i - 1] === b[j - 1] ? 0 : 1;
      const v = Math.min(prev[j]! + 1, row[j - 1]! + 1, prev[j - 1]! + cost);
      row.push(v);
      if (v < least) least = v;
    }
    if (least > allowance) return Infinity;
    prev = row;
  }
  return prev[b.length]!;
}

const fileMatches = new WeakMap<
  Catalog,
  { fuzzy: Map<string, CatalogRecord | null>; exact: Map<string, CatalogRecord | null> }
>();

export function matchFileName(name: string, catalog: Catalog, fuzzy = true): CatalogRecord | null {
  let cache = fileMatches.get(catalog);
  if (!cache) fileMatches.set(catalog, (cache = { fuzzy: new Map(), exact: new Map() }));
  const memo = fuzzy ? cache.fuzzy : cache.exact;
  if (memo.has(name)) return memo.get(name) ?? null;
  const index = titleIndex(catalog);
  const key = titleKey(cleanFileName(name));
  let found = key ? (index.map.get(key) ?? null) : null;
  if (!found && fuzzy && key.length >= 5) {
    const allowance = Math.max(1, Math.floor(key.length / 7));
    let best = Infinity;
    for (const k of index.keys) {
      if (Math.abs(k.length - key.length) > allowance) continue;
      const d = boundedDistance(key, k, allowance);
      if (d <= allowance && d < best) {
        best = d;
        found = index.map.get(k) ?? null;
        if (d === 0) break;
      }
    }
  }
  memo.set(name, found);
  return found;
}

export interface LibrarySeries {
  title: string;
  vols?: unknown;
  [field: string]: unknown;
}

const KEPT_FIELDS = [
  "author",
  "genre",
  "genres",
  "status",
  "description",
  "score",
  "altTitles",
  "titleRomaji",
  // the user's plan override, so it can be re-applied or edited from the library record
  "catalogPlan",
  "planEdited",
] as const;

/** Each library series with the catalogue's facts when its title is in the catalogue. */
export function matchLibrary<T extends LibrarySeries>(library: readonly T[], catalog: Catalog): T[] {
  return library.map((s) => {
    const r = findByTitle(s.title, catalog);
    if (!r) return s.matched === false ? s : { ...s, matched: false };
    const plan = Array.isArray(r.volumePlan) ? r.volumePlan : [];
    const out: Record<string, unknown> = { ...s, matched: true, catalogId: String(r.id ?? "") };
    out.coverImage = r.coverImage ? normalizeCover(r.coverImage) : null;
    out.coverColor = r.coverColor ?? r.tint ?? null;
    for (const f of KEPT_FIELDS) if (r[f] !== undefined && r[f] !== null) out[f] = r[f];
    out.volumePlan = plan;
    out.vols = s.vols ?? plan.length;
    out.catalogVols = plan.length;
    out.catalogChaps = typeof r.chaps === "number" ? r.chaps : 0;
    return out as T;
  });
}

export function ownedTitleKeys(library: readonly { title?: unknown }[]): Set<string> {
  return new Set(library.map((s) => titleKey(s.title)).filter(Boolean));
}

export function isRecent(date: unknown, days = 7, now = Date.now()): boolean {
  const t = typeof date === "number" ? date : Date.parse(String(date ?? ""));
  return Number.isFinite(t) && now - t <= days * 24 * 3600 * 1000;
}

const sameRecord = (a: CatalogRecord, b: CatalogRecord) =>
  a.id !== undefined && a.id !== null && a.id !== ""
    ? String(a.id) === String(b.id)
    : titleKey(a.title) === titleKey(b.title);

const baseKey = (title: unknown) => titleKey(String(title ?? "").split(/\s*[:–—]\s*|\s+-\s+/)[0]);
const genresOf = (r: CatalogRecord) =>
  new Set(
    (Array.isArray(r.genres) ? r.genres : r.genre ? [r.genre] : []).map((g) => String(g).toLowerCase()),
  );

const genreWeights = new WeakMap<Catalog, Map<string, number>>();

function weightsOf(catalog: Catalog): Map<string, number> {
  let w = genreWeights.get(catalog);
  if (w) return w;
  const counts = new Map<string, number>();
  for (const r of catalog) for (const g of genresOf(r)) counts.set(g, (counts.get(g) ?? 0) + 1);
  const n = Math.max(1, catalog.length);
  w = new Map([...counts].map(([g, d]) => [g, Math.log(n / (d + 1)) + 1]));
  genreWeights.set(catalog, w);
  return w;
}

/** Series by the same base title or author, and series of like genres. */
export function relatedAndSimilar(catalog: Catalog, record: CatalogRecord, limit = 12) {
  const others = catalog.filter((r) => !sameRecord(record, r));
  const base = baseKey(record.title);
  const author = titleKey(record.author);
  const ranked = others
    .map((r, i) => ({
      r,
      i,
      rank:
        base.length >= 3 && baseKey(r.title) === base ? 2 : author && titleKey(r.author) === author ? 1 : 0,
    }))
    .filter((x) => x.rank > 0)
    .sort((a, b) => b.rank - a.rank || a.i - b.i)
    .slice(0, limit);
  const relatedSet = new Set(ranked.map((x) => x.r));
  const weights = weightsOf(catalog);
  const mine = genresOf(record);
  const weight = (g: string) => weights.get(g) ?? Math.log(Math.max(1, catalog.length)) + 1;
  const scored = others
    .filter((r) => !relatedSet.has(r))
    .map((r) => {
      const theirs = genresOf(r);
      let shared = 0;
      let union = 0;
      for (const g of new Set([...mine, ...theirs])) {
        union += weight(g);
        if (mine.has(g) && theirs.has(g)) shared += weight(g);
      }
      return { r, score: union > 0 ? shared / union : 0 };
    })
    .filter((x) => x.score > 0)
    .sort((a, b) => b.score - a.score);
  const best = scored[0]?.score ?? 0;
  return {
    related: ranked.map((x) => x.r),
    similar: scored
      .filter((x) => x.score >= best - 0.15)
      .slice(0, limit)
      .map((x) => x.r),
  };
}

let coverBase = "";
/** The service address relative cover addresses resolve against. */
export function setCoverBase(base: string): void {
  coverBase = base;
}

function thumb256(url: URL): void {
  if (url.hostname !== "uploads.mangadex.org" || !url.pathname.startsWith("/covers/")) return;
  if (url.pathname.endsWith(".256.jpg")) return;
  url.pathname = url.pathname.endsWith(".512.jpg")
    ? url.pathname.slice(0, -8) + ".256.jpg"
    : url.pathname + ".256.jpg";
}

export function normalizeCover(address: string | null | undefined): string {
  if (!address) return "";
  const relative = !/^[a-z][a-z0-9+.-]*:/i.test(address);
  let url: URL;
  try {
    url = new URL(address, coverBase || "http://relative.invalid");
  } catch {
    return address;
  }
  const inner = url.searchParams.get("url");
  if (inner) {
    try {
      const u = new URL(inner);
      thumb256(u);
      url.searchParams.set("url", u.toString());
    } catch {
      // an inner address that is not one stays as it is
    }
  } else thumb256(url);
  return relative ? url.pathname + url.search : url.toString();
}

export function anilistMediumCover(address: string): string {
  return address.replace(
    /\/anilistcdn\/media\/manga\/cover\/(?:large|extraLarge)\//,
    "/anilistcdn/media/manga/cover/medium/",
  );
}

export function seriesPagePath(record: CatalogRecord | null | undefined): string {
  if (!record) return "/";
  const slug =
    String(record.title || "series")
      .normalize("NFD")
      .replace(/[\u0300-\u036f]/g, "")
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, "-")
      .replace(/^-+|-+$/g, "")
      .slice(0, 80)
      .replace(/-+$/, "") || "series";
  return `/series/${slug}-${record.id}`;
}
