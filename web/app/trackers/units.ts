// The chapter and volume numbers of each series' files, as the reader and the number scan found
// them, kept (up to a cap) so progress can be read in the site's units.
import { inDesktop } from "../bridge/bridge";
import { chapterNumbers } from "../bridge/commands";
import { seriesKey } from "../model/progress";
import { readJson, writeJson } from "../bridge/storage";
import { packUnits, unitsFromGroups, unitsOf, type ReaderGroup, type StoredUnits } from "./rules";
import type { OnProgress, TrackedSeries } from "./records";

const UNITS_KEY = "kavrel.tracking.units";
const UNITS_CAP = 1500;

const readUnits = (): Record<string, StoredUnits> =>
  readJson(UNITS_KEY, null) ?? readJson("kavrel.anilist.units", {}, "object");
export let unitsTable: Record<string, StoredUnits> = readUnits();
export const resetUnitsForTests = () => void (unitsTable = readUnits());
function storeUnits(): void {
  const entries = Object.entries(unitsTable);
  if (entries.length > UNITS_CAP) {
    entries.sort((a, b) => b[1].at - a[1].at);
    unitsTable = Object.fromEntries(entries.slice(0, UNITS_CAP));
  }
  writeJson(UNITS_KEY, unitsTable);
}
const same = (a: readonly unknown[], b: readonly unknown[]) =>
  a.length === b.length && a.every((x, i) => x === b[i]);

export function recordChapterUnits(series: TrackedSeries | null, groups: readonly ReaderGroup[]): void {
  const k = seriesKey(series);
  if (!k || groups.length === 0) return;
  const u = unitsFromGroups(groups);
  const had = unitsOf(unitsTable[k]);
  if (had && same(had.n, u.n) && same(had.v, u.v)) return;
  unitsTable = { ...unitsTable, [k]: { n: u.n, v: u.v, at: Date.now() } };
  storeUnits();
}

export async function fillChapterNumbers(
  series: readonly TrackedSeries[],
  onProgress?: OnProgress,
): Promise<void> {
  if (!inDesktop()) return;
  const todo = series.filter((s) => s.path && !s.volumeArchives && !unitsTable[seriesKey(s)]);
  if (todo.length === 0) return;
  let done = 0;
  let added = false;
  const queue = [...todo];
  const worker = async () => {
    for (let s = queue.shift(); s; s = queue.shift()) {
      const numbers = await chapterNumbers(s.path!).catch(() => null);
      const packed = Array.isArray(numbers) ? packUnits(numbers, Date.now()) : null;
      if (packed) {
        unitsTable = { ...unitsTable, [seriesKey(s)]: packed };
        added = true;
      }
      onProgress?.({ phase: "numbers", done: ++done, total: todo.length });
    }
  };
  await Promise.all([worker(), worker(), worker(), worker()]);
  if (added) storeUnits();
}
