// Local cover thumbnails of series cards: asked once per series folder and run, by position, and
// asked again after the series' pages changed (forgetLocalCover).
import { useEffect, useState } from "react";

import { primeSeriesCovers, seriesThumbUrls } from "../bridge/commands";
import { isWebdavRoot } from "../roots/store";

const known = new Map<string, string>();
/** The series being asked for, each with the number of its request. */
const asking = new Map<string, number>();
const listeners = new Set<() => void>();
let requests = 0;
let forgotten = 0;

interface CoverSeries {
  path?: string;
  rootPath?: string;
}

async function askCovers(list: readonly CoverSeries[]): Promise<void> {
  const paths = list
    .filter((s) => s.path && !known.has(s.path) && !asking.has(s.path) && !isWebdavRoot(s.rootPath))
    .map((s) => s.path!);
  if (paths.length === 0) return;
  const request = ++requests;
  for (const p of paths) asking.set(p, request);
  const urls = await seriesThumbUrls(paths);
  paths.forEach((p, i) => {
    // A cover forgotten while this request ran keeps its newer answer.
    if (asking.get(p) === request) known.set(p, typeof urls[i] === "string" ? urls[i]! : "");
  });
  for (const l of listeners) l();
}

/**
 * Forgets a series' local cover so it is asked for again: after a page edit, a cover change or
 * an undo its address carries the new edit epoch, while the old one still shows the old picture.
 */
export function forgetLocalCover(path: string): void {
  known.delete(path);
  asking.delete(path);
  forgotten += 1;
  for (const l of listeners) l();
}

/** The local cover of each listed series, by path (empty when it has none). */
export function useLocalCovers(list: readonly CoverSeries[]): ReadonlyMap<string, string> {
  const [, setTick] = useState(0);
  useEffect(() => {
    const l = () => setTick((t) => t + 1);
    listeners.add(l);
    return () => void listeners.delete(l);
  }, []);
  const generation = forgotten;
  useEffect(() => {
    void askCovers(list);
  }, [list, generation]);
  return known;
}

/** A card's cover: the catalogue's, else the one taken from its first page ("" when none). */
export function cardCover(
  s: CoverSeries & { cover?: unknown; coverImage?: unknown },
  local: ReadonlyMap<string, string>,
): string {
  return (
    (typeof s.cover === "string" && s.cover) ||
    (typeof s.coverImage === "string" && s.coverImage) ||
    (s.path ? local.get(s.path) : "") ||
    ""
  );
}

const primed = new Set<string>();

/**
 * Once the catalogue has entries: the series without a catalogue cover have their thumbnails
 * rendered ahead of being shown, each once per run (network folders left out).
 */
export function primeCatalogCovers(list: readonly (CoverSeries & { coverImage?: unknown })[]): void {
  const paths = list
    .filter((s) => s.path && !s.coverImage && !primed.has(s.path) && !isWebdavRoot(s.rootPath))
    .map((s) => s.path!);
  if (paths.length === 0) return;
  for (const p of paths) primed.add(p);
  void primeSeriesCovers(paths).catch(() => {});
}
