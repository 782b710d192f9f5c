// Local cover thumbnails of series cards: asked once per series folder and run, by position.
import { useEffect, useState } from "react";

import { seriesThumbUrls } from "./commands";
import { isWebdavRoot } from "./roots/store";

const known = new Map<string, string>();
const asked = new Set<string>();
const listeners = new Set<() => void>();

interface CoverSeries {
  path?: string;
  rootPath?: string;
}

async function askCovers(list: readonly CoverSeries[]): Promise<void> {
  const paths = list
    .filter((s) => s.path && !known.has(s.path) && !asked.has(s.path) && !isWebdavRoot(s.rootPath))
    .map((s) => s.path!);
  if (paths.length === 0) return;
  for (const p of paths) asked.add(p);
  const urls = await seriesThumbUrls(paths);
  paths.forEach((p, i) => known.set(p, typeof urls[i] === "string" ? urls[i]! : ""));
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
  useEffect(() => {
    void askCovers(list);
  }, [list]);
  return known;
}
