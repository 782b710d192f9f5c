// The reading snapshot the front end publishes on the profile, and the reader's own card.
import { titleKey, type CatalogRecord } from "../app/catalog/match";
import type { CollectionsDoc } from "../app/model/collections";
import type { LogDay, RecentEntry } from "../app/model/progress";
import {
  type ActivityDay,
  type CardProfile,
  type OwnProfile,
  type ReadingEntry,
  type Snapshot,
  count,
  text,
} from "./profileRecords";

const DAY_MS = 86_400_000;
export const READING_WINDOW_MS = 30 * DAY_MS;
const READING_MAX = 24;
const ITEMS_MAX = 60;

export interface SnapshotInput {
  progress: readonly RecentEntry[];
  catalog: readonly CatalogRecord[];
  collections: CollectionsDoc;
  log: Record<string, LogDay>;
  shared: readonly string[];
  now: number;
}

/** What the profile publishes about the reading: the list, the shared collections and the figures. */
export function buildSnapshot(input: SnapshotInput): Snapshot {
  const { catalog, now } = input;
  const status = input.collections.status;
  const byTitle = new Map<string, CatalogRecord>();
  const byId = new Map<string, CatalogRecord>();
  for (const r of catalog) {
    if (r.id === undefined) continue;
    byId.set(String(r.id), r);
    const key = titleKey(r.title);
    if (key && !byTitle.has(key)) byTitle.set(key, r);
  }
  const reading: ReadingEntry[] = [];
  const listed = new Set<string>();
  for (const p of input.progress) {
    const record = byTitle.get(titleKey(p.title));
    const id = record ? String(record.id) : null;
    const st = id ? status[id] : undefined;
    if (st === "completed") continue;
    if (now - p.updatedAt > READING_WINDOW_MS && st !== "reading") continue;
    if (record && id) {
      if (listed.has(id)) continue;
      listed.add(id);
      const total = count(record.chaps);
      reading.push({
        id,
        title: text(record.title) || p.title,
        ...(total ? { total } : {}),
        read: p.read,
        at: p.updatedAt,
      });
    } else reading.push({ title: p.title, read: p.read, at: p.updatedAt });
  }
  for (const [id, st] of Object.entries(status)) {
    if (st !== "reading" || listed.has(id)) continue;
    const record = byId.get(id);
    if (!record) continue;
    listed.add(id);
    const total = count(record.chaps);
    reading.push({ id, title: text(record.title), ...(total ? { total } : {}), at: 0 });
  }
  const collections = input.collections.collections
    .filter((c) => input.shared.includes(c.id))
    .map((c) => ({
      id: c.id,
      name: c.name,
      items: c.ids
        .map((id) => byId.get(String(id)))
        .filter((r): r is CatalogRecord => !!r)
        .slice(0, ITEMS_MAX)
        .map((r) => ({ id: String(r.id), title: text(r.title) })),
    }));
  const states = Object.values(status);
  const progressChapters = input.progress.reduce((n, p) => n + p.read, 0);
  const logChapters = Object.values(input.log).reduce((n, d) => n + count(d?.c), 0);
  const genreCounts = new Map<string, number>();
  for (const [id, st] of Object.entries(status)) {
    if (st !== "reading" && st !== "completed") continue;
    const record = byId.get(id);
    const genres = Array.isArray(record?.genres) ? record.genres : record?.genre ? [record.genre] : [];
    for (const g of new Set(genres.filter((x): x is string => typeof x === "string" && x !== "")))
      genreCounts.set(g, (genreCounts.get(g) ?? 0) + 1);
  }
  const genres = [...genreCounts.entries()]
    .sort((a, b) => b[1] - a[1] || a[0].localeCompare(b[0]))
    .slice(0, 5)
    .map(([g]) => g);
  return {
    reading: reading.slice(0, READING_MAX),
    collections,
    stats: {
      completed: states.filter((s) => s === "completed").length,
      reading: states.filter((s) => s === "reading").length,
      chapters: Math.max(progressChapters, logChapters),
      series: input.progress.length,
      genres,
    },
  };
}

/** The local calendar day of a time, as the reading log names days. */
export function localDay(ms: number): string {
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

/** The last 30 days of the reading log, newest first, each with at most five titles. */
export function recentActivity(log: Record<string, LogDay>, now: number): ActivityDay[] {
  const out: ActivityDay[] = [];
  for (let i = 0; i < 30; i++) {
    const day = localDay(now - i * DAY_MS);
    const entry = log[day];
    const chapters = count(entry?.c);
    if (chapters === 0) continue;
    const titles = Array.isArray(entry?.t) ? entry.t.filter((t) => typeof t === "string").slice(0, 5) : [];
    out.push({ day, chapters, titles });
  }
  return out;
}

/** Consecutive days with reading that end today, or yesterday while nothing is read today yet. */
export function readingStreak(log: Record<string, LogDay>, now: number): number {
  const read = (i: number) => count(log[localDay(now - i * DAY_MS)]?.c) > 0;
  const start = read(0) ? 0 : 1;
  let n = 0;
  while (n < 400 && read(start + n)) n++;
  return n;
}

/** The own profile as its card shows it: what the snapshot holds, cut to the shown sections. */
export function ownCard(
  me: OwnProfile,
  snapshot: Snapshot,
  log: Record<string, LogDay>,
  now: number,
): CardProfile {
  const s = me.settings;
  const activity = recentActivity(log, now);
  return {
    username: me.username,
    image_url: me.image_url,
    still_url: me.still_url,
    banner_url: me.banner_url,
    joined: me.joined,
    color: s.color,
    badges: me.badges,
    badges_hidden: !s.show_badges,
    featured: s.badges,
    reading: s.show_reading ? snapshot.reading : null,
    activity: s.show_activity ? activity : null,
    stats: s.show_stats
      ? { ...snapshot.stats, streak: readingStreak(log, now), days_30: activity.length }
      : null,
    collections: snapshot.collections.filter((c) => s.collections.includes(c.id)),
    follows: me.follows,
  };
}
