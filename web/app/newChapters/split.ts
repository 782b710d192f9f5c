// Which of a series' chapters a new-chapter check fetches: plan volumes that are now complete are
// packed whole, the rest of what is newer than the newest owned chapter comes loose.
import type { PlanVolume } from "../bridge/toolCommands";

export interface SplitInput {
  /** Plan volumes with chapters. */
  plan: readonly PlanVolume[];
  /** Chapter numbers the source has. */
  avail: readonly number[];
  /** Volume numbers owned as complete volumes. */
  ownedVols: readonly number[];
  /** Chapter numbers owned. */
  ownedChs: readonly number[];
  /** Whether the series is in the library at all. */
  owned: boolean;
  completeOnly: boolean;
}

export interface LooseVolume {
  n: number;
  chapters: number[];
  count: number;
}

export interface NewChapterSplit {
  complete: PlanVolume[];
  loose: LooseVolume[];
}

const numbersOf = (v: PlanVolume): number[] => v.chapters.map(Number).filter(Number.isFinite);

export function splitNewChapters({
  plan,
  avail,
  ownedVols,
  ownedChs,
  owned,
  completeOnly,
}: SplitInput): NewChapterSplit {
  const newest = owned && ownedChs.length > 0 ? Math.max(...ownedChs) : -Infinity;
  const has = new Set(avail);
  const mine = new Set(ownedChs);
  const ownedVol = new Set(ownedVols.map(Number));
  const isNew = (c: number) => c > newest;
  const notOwned = plan.filter((v) => !ownedVol.has(Number(v.n)));

  const complete = notOwned.filter((v) => {
    const chs = numbersOf(v);
    return chs.length > 0 && chs.every((c) => (isNew(c) || mine.has(c)) && has.has(c));
  });
  if (completeOnly) return { complete, loose: [] };

  const wanted = (c: number) => has.has(c) && !mine.has(c) && isNew(c);
  const packed = new Set(complete);
  const loose: LooseVolume[] = notOwned
    .filter((v) => !packed.has(v))
    .map((v) => ({ n: Number(v.n), chapters: numbersOf(v).filter(wanted) }))
    .map((v) => ({ ...v, count: v.chapters.length }));
  const planChapters = plan.flatMap(numbersOf);
  const highest = planChapters.length > 0 ? Math.max(...planChapters) : -Infinity;
  const lastVolume = Math.max(0, ...plan.map((v) => Number(v.n)).filter(Number.isFinite));
  const beyond = [...has].filter((c) => c > highest && wanted(c)).sort((a, b) => a - b);
  loose.push({ n: lastVolume + 1, chapters: beyond, count: beyond.length });
  return { complete, loose: loose.filter((v) => v.count > 0) };
}
