// The series view's own rules: labels, chapter groups and entry states, the selection's actions.
import { cardLabel, type VolumeCard } from "../../app/model/volumeCards";

export interface SeriesFacts {
  read: number;
  chapters: number;
  lastChapterIndex: number;
}

const num = (v: unknown) => {
  const n = typeof v === "number" ? v : Number(v);
  return Number.isFinite(n) ? n : 0;
};

export function factsOf(series: Record<string, unknown>): SeriesFacts {
  return {
    read: num(series.read),
    chapters: num(series.chapters),
    lastChapterIndex: num(series.lastChapterIndex),
  };
}

/** "42%" of the chapters read, capped at the count. */
export function progressTexts(f: SeriesFacts): { progressW: string; progressLabel: string } {
  const shown = f.chapters > 0 ? Math.min(f.read, f.chapters) : 0;
  const pct = f.chapters > 0 ? Math.round((shown / f.chapters) * 100) : 0;
  return { progressW: `${pct}%`, progressLabel: `${shown}/${f.chapters}` };
}

const plain = (n: number | null) => (n === null ? "" : String(Number(n)));

/** The card holding the chapter (the last card starting at or before it), else the first card. */
export function cardOfChapter(cards: readonly VolumeCard[], c: number): VolumeCard | null {
  let best: VolumeCard | null = null;
  for (const card of cards)
    if (card.startIndex <= c && (!best || card.startIndex > best.startIndex)) best = card;
  return best ?? cards[0] ?? null;
}

/** "Ch. 12" for chapter units, else "Vol. 03" with " · Ch. 12" when the chapter is in the card. */
export function readingLabel(cards: readonly VolumeCard[], c: number): string {
  const card = cardOfChapter(cards, c);
  if (!card) return "";
  const chapter = card.chapters.find((x) => x.index === c);
  if (card.chapterUnit) return `Ch. ${chapter?.num != null ? plain(chapter.num) : card.n}`;
  const vol = `Vol. ${cardLabel(card.n)}`;
  return chapter && chapter.num !== null ? `${vol} · Ch. ${plain(chapter.num)}` : vol;
}

export interface ChapterEntry {
  num: string;
  index: number;
  volume: string;
  whole: boolean;
}

export interface ChapterGroup {
  volume: string;
  entries: ChapterEntry[];
}

/** Every chapter once (the first card wins), by index, grouped by volume in order of appearance. */
export function chapterGroups(cards: readonly VolumeCard[]): ChapterGroup[] {
  const seen = new Set<number>();
  const entries: ChapterEntry[] = [];
  for (const card of cards) {
    const whole = card.wholeVolume && !card.knownChapters;
    const list = whole ? [{ num: null, index: card.startIndex }] : card.chapters;
    for (const ch of list) {
      if (seen.has(ch.index)) continue;
      seen.add(ch.index);
      entries.push({ num: ch.num !== null ? plain(ch.num) : card.n, index: ch.index, volume: card.n, whole });
    }
  }
  entries.sort((a, b) => a.index - b.index);
  const groups: ChapterGroup[] = [];
  const byVolume = new Map<string, ChapterGroup>();
  for (const e of entries) {
    let g = byVolume.get(e.volume);
    if (!g) {
      g = { volume: e.volume, entries: [] };
      byVolume.set(e.volume, g);
      groups.push(g);
    }
    g.entries.push(e);
  }
  return groups;
}

export function groupRange(g: ChapterGroup): string {
  const nums = g.entries.filter((e) => !e.whole).map((e) => e.num);
  if (nums.length === 0) return "";
  return nums.length === 1 ? `Ch. ${nums[0]}` : `Ch. ${nums[0]}–${nums[nums.length - 1]}`;
}

/** The state of one chapter entry as its row shows it. */
export function entryState(
  e: ChapterEntry,
  f: SeriesFacts,
  lastPage: number | undefined,
  pageCount: number | undefined,
): string {
  if (f.read > 0 && e.index === f.lastChapterIndex) return "continue here";
  if (e.index < f.read) return "read";
  if (typeof lastPage === "number") return pageCount ? `page ${lastPage + 1} of ${pageCount}` : "started";
  return "unread";
}

/** "Manga/X" for a folder under a home folder; otherwise the path as it is. */
export function pathUnderHome(path: string): string {
  const m = /^(?:\/Users\/[^/]+\/|\/home\/[^/]+\/|[A-Za-z]:\\Users\\[^\\]+\\)(.*)$/.exec(path);
  return m ? m[1]! : path;
}

export interface UnitWords {
  name: (label: string) => string;
  short: string;
  plural: string;
}

export const unitWords = (chapterUnit: boolean): UnitWords =>
  chapterUnit
    ? { name: (l) => `CH.${l}`, short: "Ch.", plural: "chapters" }
    : { name: (l) => `VOL.${l}`, short: "Vol.", plural: "volumes" };

/** Which of "Mark read" and "Mark unread" a set of cards offers. */
export function markActions(readStates: readonly boolean[]): { read: boolean; unread: boolean } {
  if (readStates.length === 1) return { read: !readStates[0], unread: readStates[0]! };
  return { read: true, unread: true };
}
