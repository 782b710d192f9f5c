// The rules that turn local reading into a site's numbers and back, and decide what to send.
import type { Entry, EntryPatch, EntryStatus, Media } from "./common";
import { today } from "./common";

/** Chapter and volume numbers per chapter index of one series. */
export interface Units {
  n: (number | null)[];
  v: (number | null)[];
}
export type StoredUnits =
  { n: (number | null)[]; v: (number | null)[]; at: number } | { seq: number; len: number; at: number };

export function unitsOf(stored: StoredUnits | null | undefined): Units | null {
  if (!stored) return null;
  if ("seq" in stored) return { n: Array.from({ length: stored.len }, (_, i) => stored.seq + i), v: [] };
  return { n: stored.n ?? [], v: stored.v ?? [] };
}

/** Plain units of numbers that run on by one are kept as their first number and count. */
export function packUnits(numbers: readonly (number | null)[], at: number): StoredUnits | null {
  if (numbers.length === 0 || numbers.every((x) => x === null)) return null;
  const first = numbers[0];
  if (typeof first === "number" && numbers.every((x, i) => x === first + i))
    return { seq: first, len: numbers.length, at };
  return { n: [...numbers], v: [], at };
}

export interface ReaderGroup {
  n: unknown;
  chapterUnit?: boolean;
  wholeVolume?: boolean;
  chapters: readonly { index: number; num: unknown }[];
}

const numOrNull = (v: unknown): number | null => {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN;
  return Number.isFinite(n) ? n : null;
};

/** The units the reader's volume groups give. */
export function unitsFromGroups(groups: readonly ReaderGroup[]): Units {
  const n: (number | null)[] = [];
  const v: (number | null)[] = [];
  let last = -1;
  for (const g of groups) {
    for (const c of g.chapters) {
      if (!(c.index >= 0 && c.index <= 20000)) continue;
      n[c.index] = g.wholeVolume && g.chapters.length === 1 ? null : numOrNull(c.num);
      v[c.index] = g.chapterUnit ? null : numOrNull(g.n);
      last = Math.max(last, c.index);
    }
  }
  for (let i = 0; i <= last; i++) {
    n[i] ??= null;
    v[i] ??= null;
  }
  return { n, v };
}

export interface PlanVolumeLike {
  n: number | string;
  chapters: (number | string)[];
}

const maxChapter = (plan: readonly PlanVolumeLike[], upTo: number): number => {
  let best = 0;
  for (const vol of plan) {
    if (!(Number(vol.n) <= upTo)) continue;
    for (const c of vol.chapters) if (Number(c) > best) best = Number(c);
  }
  return best;
};

export interface LocalNumbers {
  chapters: number;
  volumes: number;
  estimated: boolean;
}

/** What a local read count means on a site. */
export function numbersRead(
  read: number,
  units: Units | null,
  volumeArchives: boolean,
  plan: readonly PlanVolumeLike[],
): LocalNumbers {
  if (read <= 0) return { chapters: 0, volumes: 0, estimated: false };
  if (units && units.n.length > 0) {
    let chapters = 0;
    for (let i = 0; i < Math.min(read, units.n.length); i++) chapters = Math.max(chapters, units.n[i] ?? 0);
    // A volume counts once every chapter of it lies below the read count.
    const highestIndex = new Map<number, number>();
    units.v.forEach((vol, i) => {
      if (vol !== null) highestIndex.set(vol, Math.max(highestIndex.get(vol) ?? -1, i));
    });
    let volumes = 0;
    for (const [vol, last] of highestIndex) if (last < read && vol > volumes) volumes = vol;
    if (chapters === 0 && volumes > 0) chapters = maxChapter(plan, volumes);
    return { chapters: Math.floor(chapters), volumes: Math.floor(volumes), estimated: false };
  }
  if (volumeArchives)
    return { chapters: Math.floor(maxChapter(plan, read)), volumes: read, estimated: false };
  return { chapters: read, volumes: 0, estimated: true };
}

/** The local read count that a site's p chapters and q volumes stand for. */
export function readFromSite(
  p: number,
  q: number,
  units: Units | null,
  volumeArchives: boolean,
  plan: readonly PlanVolumeLike[],
  chapterCount: number,
): { count: number; estimated: boolean } {
  let count: number;
  let estimated = false;
  if (units && units.n.length > 0) {
    count = 0;
    const length = Math.max(units.n.length, units.v.length);
    for (let i = 0; i < length; i++) {
      const n = units.n[i] ?? null;
      const v = units.v[i] ?? null;
      if (n === null && v === null) continue;
      if ((n !== null && p > 0 && n <= p) || (v !== null && q > 0 && v <= q)) count = i + 1;
      else break;
    }
  } else if (volumeArchives) {
    count = q;
    if (q === 0 && p > 0) {
      for (const vol of plan) {
        const hi = Math.max(0, ...vol.chapters.map(Number).filter(Number.isFinite));
        if (hi <= p && Number(vol.n) > count) count = Number(vol.n);
      }
    }
  } else {
    count = p;
    estimated = true;
  }
  return { count: Math.min(chapterCount || count, count), estimated };
}

/** What to send for local numbers, or null: progress never goes down, a completed entry is left alone. */
export function changeFor(
  local: { chapters: number; volumes: number },
  media: Pick<Media, "status" | "chapters" | "volumes">,
  entry: Entry | null,
  fields: { volumes: boolean },
  now = new Date(),
): EntryPatch | null {
  const localVolumes = fields.volumes ? local.volumes : 0;
  if (local.chapters === 0 && localVolumes === 0) return null;
  if (entry?.status === "completed") return null;
  let chapters = Math.max(entry?.progress ?? 0, local.chapters);
  let volumes = Math.max(entry?.volumes ?? 0, localVolumes);
  const finished =
    media.status === "finished" &&
    ((media.chapters > 0 && chapters >= media.chapters) || (media.volumes > 0 && volumes >= media.volumes));
  if (
    entry &&
    !finished &&
    chapters === entry.progress &&
    volumes === (fields.volumes ? entry.volumes : volumes)
  )
    return null;
  const patch: EntryPatch = {};
  if (finished) {
    chapters = Math.max(chapters, media.chapters);
    volumes = Math.max(volumes, media.volumes);
    patch.status = "completed";
    patch.completedAt = today(now);
  } else patch.status = entry?.status === "rereading" ? "rereading" : "reading";
  patch.progress = chapters;
  if (fields.volumes) patch.volumes = volumes;
  if (!entry?.startedAt?.year) patch.startedAt = today(now);
  return patch;
}

export const STATUS_WORDS: Record<EntryStatus, string> = {
  reading: "Reading",
  planning: "Plan to read",
  completed: "Completed",
  rereading: "Rereading",
  paused: "Paused",
  dropped: "Dropped",
};
export const STATUS_ORDER: readonly EntryStatus[] = [
  "reading",
  "planning",
  "completed",
  "rereading",
  "paused",
  "dropped",
];
export const MEDIA_STATUS_WORDS: Record<string, string> = {
  releasing: "Releasing",
  finished: "Finished",
  upcoming: "Not yet released",
  cancelled: "Cancelled",
  hiatus: "On hiatus",
};
/** The Collections status of a site status. */
export const COLLECTION_STATUS: Record<EntryStatus, string> = {
  reading: "reading",
  rereading: "reading",
  planning: "planning",
  completed: "completed",
  paused: "onhold",
  dropped: "dropped",
};

/** Lower case, accents dropped, only a–z and 0–9. */
export const normTitle = (t: unknown): string =>
  String(t ?? "")
    .toLowerCase()
    .normalize("NFKD")
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/[^a-z0-9]/g, "");

/** The AniList id inside a catalogue cover address ("/media/manga/cover/{size}/bx123-…"). */
export function anilistIdFromCover(cover: unknown): number | null {
  const m = /\/media\/manga\/cover\/[^/]+\/[a-z]*(\d+)-/.exec(String(cover ?? ""));
  return m ? Number(m[1]) : null;
}

/** Score choices of a site: 0, s, 2s, … 100. */
export function scoreChoices(step: number): number[] {
  const s = Math.max(1, step);
  const out: number[] = [];
  for (let v = 0; v <= 100; v += s) out.push(v);
  return out;
}
export const scoreWord = (v: number): string =>
  v === 0 ? "No score" : `${Number.isInteger(v / 10) ? v / 10 : (v / 10).toFixed(1)} / 10`;
