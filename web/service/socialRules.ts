// The plain rules behind other readers' profiles, follows, the ranking boards and the Social page:
// no React, no requests, so each can be checked on its own.
import { titleKey, type CatalogRecord } from "../app/catalog/match";
import { plural } from "../app/pieces/format";

// ---------------------------------------------------------------------------------------------
// Ranking boards

export type BoardId = "chapters" | "completed" | "streak" | "days" | "points" | "new" | "edits" | "badges";
export type Period = "month" | "all";

export interface Board {
  id: BoardId;
  group: "Reading" | "Catalog" | "Badges";
  name: string;
  one: string;
  many: string;
  /** True when the board has a month as well as an all-time list. */
  monthly: boolean;
  /** Contribution boards come from the contributors' leaderboard. */
  contrib: boolean;
  icon: string;
  empty: string;
}

export const BOARDS: readonly Board[] = [
  {
    id: "chapters",
    group: "Reading",
    name: "Most read",
    one: "chapter",
    many: "chapters",
    monthly: true,
    contrib: false,
    icon: "📖",
    empty: "Nobody's on this board yet. Read a few chapters and you could be first.",
  },
  {
    id: "completed",
    group: "Reading",
    name: "Most finished",
    one: "series",
    many: "series",
    monthly: false,
    contrib: false,
    icon: "🏁",
    empty: "Nobody has finished a series yet.",
  },
  {
    id: "streak",
    group: "Reading",
    name: "Longest streak",
    one: "day",
    many: "days",
    monthly: false,
    contrib: false,
    icon: "🔥",
    empty: "No reading streaks yet. Read two days in a row to start one.",
  },
  {
    id: "days",
    group: "Reading",
    name: "Most days read",
    one: "day",
    many: "days",
    monthly: true,
    contrib: false,
    icon: "📅",
    empty: "Nobody has read on a day here yet. One chapter is enough to count a day.",
  },
  {
    id: "points",
    group: "Catalog",
    name: "Top contributors",
    one: "pt",
    many: "pts",
    monthly: true,
    contrib: true,
    icon: "★",
    empty: "No approved contributions yet. Add a series in Requests → Contribute.",
  },
  {
    id: "new",
    group: "Catalog",
    name: "Most series added",
    one: "series",
    many: "series",
    monthly: true,
    contrib: true,
    icon: "＋",
    empty: "No series added yet.",
  },
  {
    id: "edits",
    group: "Catalog",
    name: "Most fixes",
    one: "fix",
    many: "fixes",
    monthly: true,
    contrib: true,
    icon: "✎",
    empty: "No corrections yet.",
  },
  {
    id: "badges",
    group: "Badges",
    name: "Most badges",
    one: "badge",
    many: "badges",
    monthly: false,
    contrib: false,
    icon: "🏅",
    empty: "Nobody has a badge yet. See which ones you can earn on your profile.",
  },
];

export const boardById = (id: string): Board => BOARDS.find((b) => b.id === id) ?? BOARDS[0]!;

/** Boards without a month list always ask for all time, whatever the switch says. */
export const boardPeriod = (board: Board, chosen: Period): Period => (board.monthly ? chosen : "all");

export const periodLabel = (p: Period) => (p === "month" ? "This month" : "All time");

export const boardValue = (board: Board, n: number) =>
  `${n.toLocaleString("en")} ${plural(n, board.one, board.many)}`;

export interface RankRow {
  rank: number;
  name: string;
  value: number;
  image_url?: string;
  /** Contribution boards: whether the name has a profile to open. */
  has_profile?: boolean;
}

export interface MyPlace {
  rank: number;
  value: number;
  above?: number;
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : Number(v) || 0);

/** The rows of a board's answer; contribution rows take `points` or the field named like the board. */
export function boardRows(board: Board, body: unknown): RankRow[] {
  const rows = (body as { rows?: unknown })?.rows;
  if (!Array.isArray(rows)) return [];
  const out: RankRow[] = [];
  for (const r of rows as Record<string, unknown>[]) {
    if (!r || typeof r !== "object" || typeof r.name !== "string") continue;
    const value = board.contrib ? num(board.id === "points" ? r.points : r[board.id]) : num(r.value);
    out.push({
      rank: num(r.rank),
      name: r.name,
      value,
      ...(typeof r.image_url === "string" ? { image_url: r.image_url } : {}),
      ...(board.contrib ? { has_profile: r.has_profile === true } : {}),
    });
  }
  return out;
}

export function myPlace(body: unknown): MyPlace | null {
  const me = (body as { me?: unknown })?.me as Record<string, unknown> | null | undefined;
  if (!me || typeof me !== "object" || !(num(me.rank) > 0)) return null;
  return {
    rank: num(me.rank),
    value: num(me.value),
    ...(me.above !== undefined && me.above !== null ? { above: num(me.above) } : {}),
  };
}

/** The first three rows as they stand on the podium: second, first, third. */
export function podiumOrder<T>(rows: readonly T[]): T[] {
  return [rows[1], rows[0], rows[2]].filter((r): r is T => r !== undefined);
}

export const sameName = (a: unknown, b: unknown) =>
  typeof a === "string" && typeof b === "string" && a !== "" && a.toLowerCase() === b.toLowerCase();

/** The viewer's place: their row on the board, else the answer's `me`. */
export function viewerPlace(
  rows: readonly RankRow[],
  me: MyPlace | null,
  viewer: string | null,
): MyPlace | null {
  const row = viewer ? rows.find((r) => sameName(r.name, viewer)) : undefined;
  if (row) return { rank: row.rank, value: row.value };
  return me;
}

/** How far the viewer is from the place above: "You're leading", "{diff} more to pass #{rank−1}" or null. */
export function passText(place: MyPlace, rows: readonly RankRow[]): string | null {
  if (place.rank <= 1) return "You're leading";
  const above = rows.find((r) => r.rank === place.rank - 1)?.value ?? place.above;
  if (above === undefined) return null;
  const diff = Math.max(1, above - place.value + 1);
  return `${diff.toLocaleString("en")} more to pass #${place.rank - 1}`;
}

/** A bar's width as a share of the top value, never under 2 %. */
export const barShare = (value: number, top: number) =>
  Math.max(2, top > 0 ? Math.round((value / top) * 100) : 0);

// ---------------------------------------------------------------------------------------------
// Follows

export interface Relation {
  following?: boolean;
  followed_by?: boolean;
  friends?: boolean;
}

export function asRelation(v: unknown): Relation {
  const r = v && typeof v === "object" ? (v as Record<string, unknown>) : {};
  return {
    following: r.following === true,
    followed_by: r.followed_by === true,
    friends: r.friends === true,
  };
}

export const isFriend = (r: Relation) =>
  r.friends === true || (r.following === true && r.followed_by === true);

export function relationChip(r: Relation): "Friends" | "Follows you" | null {
  if (isFriend(r)) return "Friends";
  if (r.followed_by) return "Follows you";
  return null;
}

export function followLabel(r: Relation, signedIn: boolean): string {
  if (!signedIn) return "Sign in to follow";
  if (r.following) return "Following";
  if (r.followed_by) return "Follow back";
  return "Follow";
}

/** What screen readers hear after a change. */
export function followAnnouncement(after: Relation, name: string): string {
  if (isFriend(after)) return `You and ${name} are now friends.`;
  if (after.following) return `You're following ${name}.`;
  return `You stopped following ${name}.`;
}

export type FollowList = "followers" | "following" | "friends";
export const FOLLOW_LISTS: readonly FollowList[] = ["followers", "following", "friends"];

export const LIST_WORDS: Record<FollowList, [string, string]> = {
  followers: ["follower", "followers"],
  following: ["following", "following"],
  friends: ["friend", "friends"],
};

export const LIST_EMPTY: Record<FollowList, string> = {
  friends: "No friends yet. Readers who follow each other are friends.",
  followers: "No followers yet.",
  following: "Not following anyone yet.",
};

export interface FollowCounts {
  followers: number;
  following: number;
  friends: number;
}

export function asCounts(v: unknown): FollowCounts | null {
  if (!v || typeof v !== "object") return null;
  const c = v as Record<string, unknown>;
  return { followers: num(c.followers), following: num(c.following), friends: num(c.friends) };
}

// ---------------------------------------------------------------------------------------------
// Popular series

export interface PopularRow {
  id?: string | number | null;
  title?: string;
  readers?: number;
  searches?: number;
}

export interface PopularSeries {
  record: CatalogRecord | null;
  title: string;
  readers: number;
  searches: number;
}

export const popularScore = (s: { readers: number; searches: number }) => s.readers * 3 + s.searches;

/**
 * Resolves every row to a catalogue series, drops the unresolved ones once the catalogue is loaded,
 * merges rows of one series (by catalogue id, else title key) and sorts by score, largest first.
 */
export function mergePopular(
  rows: readonly PopularRow[],
  resolve: (row: PopularRow) => CatalogRecord | null,
  catalogueLoaded: boolean,
): PopularSeries[] {
  const merged = new Map<string, PopularSeries>();
  for (const row of rows) {
    if (!row || typeof row !== "object") continue;
    const record = resolve(row);
    if (!record && catalogueLoaded) continue;
    const title = String(record?.title ?? row.title ?? "").trim();
    const key =
      record?.id !== undefined && record.id !== null ? `id:${String(record.id)}` : `t:${titleKey(title)}`;
    if (key === "t:") continue;
    const prev = merged.get(key);
    const readers = num(row.readers);
    const searches = num(row.searches);
    if (prev) {
      prev.readers += readers;
      prev.searches += searches;
    } else merged.set(key, { record, title, readers, searches });
  }
  return [...merged.values()].sort((a, b) => popularScore(b) - popularScore(a));
}

/** The week list, unless it has under 6 series and the month list has more. */
export function choosePopular<T>(
  week: { list: T[]; days: number },
  month: { list: T[]; days: number },
): { list: T[]; days: number } {
  if (week.list.length < 6 && month.list.length > week.list.length) return month;
  return week;
}

// ---------------------------------------------------------------------------------------------
// Social page

/** "{m} min ago", "{h} hour(s) ago", "yesterday", "{d} days ago". */
export function activeAgo(at: number, now: number): string {
  const ms = Math.max(0, now - at);
  const min = ms / 60000;
  if (min < 60) return `${Math.max(1, Math.round(min))} min ago`;
  const h = Math.floor(min / 60);
  if (h < 24) return `${h} ${plural(h, "hour")} ago`;
  const d = Math.round(h / 24);
  if (d <= 1) return "yesterday";
  return `${d} days ago`;
}

/**
 * The section whose chip is lit: the last one whose top is above the view's top plus 80 px; at the
 * bottom (within 4 px) the last one. `tops` are the sections' tops relative to the view's top.
 */
export function activeSection(tops: readonly number[], atBottom: boolean): number {
  if (tops.length === 0) return -1;
  if (atBottom) return tops.length - 1;
  let active = 0;
  tops.forEach((t, i) => {
    if (t <= 80) active = i;
  });
  return active;
}
