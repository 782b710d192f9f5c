// The updates list of the catalogue-updates plug-in: library series the catalogue has more chapters
// of, and followed series not in the library, both recently updated; and the notice it raises.
import { isRecent, ownedTitleKeys, titleKey, type CatalogRecord } from "../catalog/match";
import type { UpdatesFeed } from "../catalog/catalog";
import { isUnfinished, type QueueItem } from "../downloads/queue";

export interface UpdateEntry {
  id: string;
  /** Library entries only. */
  catalogId?: string;
  /** Library entries only. */
  path?: string;
  title: string;
  cover: string;
  /** New chapters; 0 for followed series not in the library. */
  newCount: number;
  /** Followed series not in the library. */
  followed?: true;
}

export interface UpdatesLibrarySeries {
  id?: unknown;
  title?: unknown;
  path?: unknown;
  matched?: unknown;
  catalogId?: unknown;
  status?: unknown;
  chapters?: unknown;
  catalogChaps?: unknown;
  coverImage?: unknown;
  cover?: unknown;
}

export interface UpdatesInput {
  on: boolean;
  library: readonly UpdatesLibrarySeries[];
  catalog: readonly CatalogRecord[];
  feed: UpdatesFeed;
  followed: ReadonlySet<string>;
  queue: readonly QueueItem[];
  now?: number;
}

const text = (v: unknown): string => (typeof v === "string" ? v : v == null ? "" : String(v));

/** The catalogue ids and title keys of series with a download queued, running or paused. */
function downloading(queue: readonly QueueItem[]) {
  const ids = new Set<string>();
  const keys = new Set<string>();
  for (const item of queue) {
    if (!isUnfinished(item.status)) continue;
    if (item.series?.id !== undefined && item.series.id !== null) ids.add(text(item.series.id));
    const key = titleKey(item.series?.title || item.matchTitle || item.title);
    if (key) keys.add(key);
  }
  return { ids, keys };
}

export function updatesList({
  on,
  library,
  catalog,
  feed,
  followed,
  queue,
  now = Date.now(),
}: UpdatesInput): UpdateEntry[] {
  if (!on) return [];
  const recent = (id: string) => isRecent(feed.updates[id]?.chaptersUpdatedAt, feed.windowDays, now);
  const busy = downloading(queue);
  const dropped = (id: string, title: unknown) => busy.ids.has(id) || busy.keys.has(titleKey(title));

  const fromLibrary: UpdateEntry[] = [];
  for (const s of library) {
    const catalogId = text(s.catalogId);
    if (s.matched !== true || !catalogId || s.status !== "Ongoing") continue;
    const newCount = (Number(s.catalogChaps) || 0) - (Number(s.chapters) || 0);
    if (newCount <= 0 || !recent(catalogId) || dropped(catalogId, s.title)) continue;
    fromLibrary.push({
      id: text(s.id) || catalogId,
      catalogId,
      path: text(s.path),
      title: text(s.title),
      cover: text(s.coverImage) || text(s.cover),
      newCount,
    });
  }
  fromLibrary.sort((a, b) => b.newCount - a.newCount);

  const owned = ownedTitleKeys(library);
  const fromFollows: UpdateEntry[] = [];
  for (const r of catalog) {
    const id = text(r.id);
    if (!id || !followed.has(id) || owned.has(titleKey(r.title))) continue;
    if (r.status !== "Ongoing" || !recent(id) || dropped(id, r.title)) continue;
    fromFollows.push({ id, title: text(r.title), cover: text(r.coverImage), newCount: 0, followed: true });
  }
  return [...fromLibrary, ...fromFollows];
}

/** What the notice compares: every entry's id and count. */
export const updatesSignature = (entries: readonly UpdateEntry[]): string =>
  entries.map((e) => `${e.id}:${e.newCount}`).join("|");

export interface Notice {
  title: string;
  body: string;
}

/** The notice for the entries whose count differs from the one last notified, and the counts to store. */
export function newChaptersNotice(
  entries: readonly UpdateEntry[],
  seen: Readonly<Record<string, string>>,
): { notice: Notice | null; seen: Record<string, string> } {
  const fresh = entries.filter((e) => seen[e.id] !== String(e.newCount));
  if (fresh.length === 0) return { notice: null, seen: { ...seen } };
  const next = { ...seen };
  for (const e of fresh) next[e.id] = String(e.newCount);
  if (fresh.length > 1)
    return {
      notice: { title: "New chapters available", body: `${fresh.length} followed series updated` },
      seen: next,
    };
  const [one] = fresh as [UpdateEntry];
  const body =
    one.newCount === 0
      ? "New chapters available"
      : `${one.newCount} new ${one.newCount === 1 ? "chapter" : "chapters"} available`;
  return { notice: { title: one.title, body }, seen: next };
}
