// What the series view and the reader load about one series, kept for the whole run: the volume
// breakdown, the listing's chapter numbers, the card previews and the page counts.
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";

import { inDesktop } from "../bridge/bridge";
import {
  chapterNumbers,
  chapterThumbUrls,
  libraryBytes,
  readerChapters,
  seriesVolumes,
  type SeriesVolume,
} from "../bridge/commands";
import { planCompleteness } from "../bridge/toolCommands";
import type { VolumeStart } from "./readerOpen";
import { onSeriesCachesForgotten } from "../roots/roots";
import { buildVolumeCards, type PlanVolume, type VolumeCard, type VolumeSeries } from "./volumeCards";

export interface Preview {
  loading: boolean;
  src: string;
}

const breakdowns = new Map<string, SeriesVolume[] | null>();
const numbers = new Map<string, (number | null)[] | null>();
const previews = new Map<string, Preview>();
const asked = new Set<string>();
let version = 0;
const listeners = new Set<() => void>();

function changed() {
  version++;
  for (const l of listeners) l();
}

const subscribe = (l: () => void) => {
  listeners.add(l);
  return () => listeners.delete(l);
};

/** Forgets a series' breakdown and previews (after a re-scan), so they are fetched again. */
export function forgetSeriesData(path: string): void {
  breakdowns.delete(path);
  asked.delete(`b:${path}`);
  for (const key of [...previews.keys()]) if (key.startsWith(path + "::")) previews.delete(key);
  for (const key of [...asked]) if (key.startsWith(`p:${path}::`)) asked.delete(key);
  changed();
}

/** Forgets every breakdown (after a library re-scan). */
export function forgetAllBreakdowns(): void {
  breakdowns.clear();
  for (const key of [...asked]) if (key.startsWith("b:")) asked.delete(key);
  changed();
}

// A re-scan of one series, or of the whole library, makes its knowledge stale.
onSeriesCachesForgotten((path) => (path ? forgetSeriesData(path) : forgetAllBreakdowns()));

export interface SeriesRecord extends VolumeSeries {
  id?: string;
  title?: string;
  path?: string;
  offline?: boolean;
}

/** Asks once per key; a failure, like an answer that is not a list, is stored as null. */
function askOnce<T>(
  askedKey: string,
  into: Map<string, T[] | null>,
  key: string,
  load: () => Promise<unknown>,
) {
  if (asked.has(askedKey)) return;
  asked.add(askedKey);
  const store = (v: T[] | null) => {
    into.set(key, v);
    changed();
  };
  load().then(
    (list) => store(Array.isArray(list) ? (list as T[]) : null),
    () => store(null),
  );
}

const ensureBreakdown = (path: string) => askOnce(`b:${path}`, breakdowns, path, () => seriesVolumes(path));
const ensureNumbers = (path: string, count: number) =>
  askOnce(`n:${path}#${count}`, numbers, `${path}#${count}`, () => chapterNumbers(path));

function ensurePreviews(path: string, cards: readonly VolumeCard[]) {
  const missing = cards.filter((c) => !previews.has(`${path}::${c.n}`) && !asked.has(`p:${path}::${c.n}`));
  if (missing.length === 0) return;
  for (const c of missing) {
    asked.add(`p:${path}::${c.n}`);
    previews.set(`${path}::${c.n}`, { loading: true, src: "" });
  }
  chapterThumbUrls(
    path,
    missing.map((c) => Math.max(0, c.startIndex)),
  ).then((urls) => {
    missing.forEach((c, i) => previews.set(`${path}::${c.n}`, { loading: false, src: urls[i] ?? "" }));
    changed();
  });
}

export interface SeriesData {
  /** The breakdown was answered (a list, or null for none). */
  breakdownReady: boolean;
  breakdown: SeriesVolume[] | null;
  cards: VolumeCard[];
  preview(label: string): Preview | null;
  /** Page count per chapter index, or null while unknown. */
  pageCounts: number[] | null;
  bytes: number;
}

/** The loaded knowledge of a series, fetched as needed while a view shows it. */
export function useSeriesData(series: SeriesRecord | null, opts: { pages?: boolean } = {}): SeriesData {
  useSyncExternalStore(subscribe, () => version);
  const path = series?.path ?? "";
  const count = Number(series?.chapters) || 0;
  const desktop = inDesktop() && path !== "";
  if (desktop) ensureBreakdown(path);
  const breakdownReady = desktop && breakdowns.has(path);
  const breakdown = breakdowns.get(path) ?? null;
  if (desktop && breakdownReady && !breakdown) ensureNumbers(path, count);
  const nums = numbers.get(`${path}#${count}`) ?? null;
  const cards = useMemo(
    () => (series ? buildVolumeCards(series, breakdown, nums) : []),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [series, breakdown, nums, version],
  );
  if (desktop && breakdownReady && cards.length > 0 && !series?.offline) ensurePreviews(path, cards);

  const [pages, setPages] = useState<{ key: string; counts: number[] } | null>(null);
  const [bytes, setBytes] = useState<{ path: string; n: number } | null>(null);
  const pagesKey = `${path}#${count}`;
  useEffect(() => {
    if (!desktop || !opts.pages) return;
    let wanted = true;
    readerChapters(path).then(
      (list) => {
        if (!wanted) return;
        const counts: number[] = [];
        for (const c of list) counts[c.index] = Number(c.page_count) || 0;
        setPages({ key: pagesKey, counts: Array.from(counts, (n) => n ?? 0) });
      },
      () => {},
    );
    libraryBytes(path).then(
      (n) => wanted && setBytes({ path, n: Number(n) || 0 }),
      () => wanted && setBytes({ path, n: 0 }),
    );
    return () => {
      wanted = false;
    };
  }, [desktop, path, pagesKey, opts.pages]);

  return {
    breakdownReady,
    breakdown,
    cards,
    preview: (label) => (series?.offline ? null : (previews.get(`${path}::${label}`) ?? null)),
    pageCounts: pages && pages.key === pagesKey ? pages.counts : null,
    bytes: bytes && bytes.path === path ? bytes.n : 0,
  };
}

/** The reader's volume choices: none for chapter units or guessed volumes. */
export function volumeStarts(series: SeriesRecord | null, cards: readonly VolumeCard[]): VolumeStart[] {
  if (!series || cards.length === 0 || cards[0]!.chapterUnit) return [];
  if (series.volumesEstimated && !series.volumeArchives && !breakdowns.get(series.path ?? "")) return [];
  const count = Number(series.chapters) || 0;
  return cards
    .map((c) => ({ n: Number(c.n), startIndex: c.startIndex }))
    .filter((o) => Number.isFinite(o.n) && o.startIndex < count);
}

/** A cached look-up answered as a promise (the owned-volume checks of the download views). */
function whenAsked<T>(
  ask: () => void,
  read: () => T[] | null | undefined,
  has: () => boolean,
): Promise<T[] | null> {
  ask();
  if (has()) return Promise.resolve(read() ?? null);
  return new Promise((resolve) => {
    const stop = subscribe(() => {
      if (!has()) return;
      stop();
      resolve(read() ?? null);
    });
  });
}

/** The breakdown and chapter numbers of a library series, fetched once and shared with the series view. */
export const seriesLookups = {
  breakdown: (path: string): Promise<SeriesVolume[] | null> =>
    inDesktop() && path
      ? whenAsked(
          () => ensureBreakdown(path),
          () => breakdowns.get(path),
          () => breakdowns.has(path),
        )
      : Promise.resolve(null),
  numbers: (path: string, count: number): Promise<(number | null)[] | null> =>
    inDesktop() && path
      ? whenAsked(
          () => ensureNumbers(path, count),
          () => numbers.get(`${path}#${count}`),
          () => numbers.has(`${path}#${count}`),
        )
      : Promise.resolve(null),
  completeness: (path: string, plan: PlanVolume[]) =>
    inDesktop() && path ? planCompleteness(path, plan) : Promise.resolve([]),
};
