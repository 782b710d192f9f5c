// The profile's records as the service sends them, read without trusting their shape, and the
// wording of the service's errors.

export const isObject = (v: unknown): v is Record<string, unknown> =>
  !!v && typeof v === "object" && !Array.isArray(v);
export const text = (v: unknown): string => (typeof v === "string" ? v : "");
export const count = (v: unknown): number =>
  typeof v === "number" && Number.isFinite(v) && v > 0 ? Math.floor(v) : 0;
const flag = (v: unknown, fallback: boolean): boolean => (typeof v === "boolean" ? v : fallback);

export interface ProfileSettings {
  public: boolean;
  show_follows: boolean;
  show_online: boolean;
  rankings: boolean;
  color: string | null;
  show_badges: boolean;
  show_reading: boolean;
  show_activity: boolean;
  show_stats: boolean;
  collections: string[];
  badges: string[] | null;
}

export const DEFAULT_SETTINGS: ProfileSettings = {
  public: false,
  show_follows: true,
  show_online: true,
  rankings: true,
  color: null,
  show_badges: true,
  show_reading: false,
  show_activity: false,
  show_stats: false,
  collections: [],
  badges: null,
};

export interface FollowCounts {
  followers: number;
  following: number;
  friends: number;
}

/** Earned badges as the service sends them: id → time, or a list of `{id, at}`. */
export type EarnedBadges = Record<string, unknown> | { id: string; at?: unknown }[];

export interface OwnProfile {
  username: string;
  image_url: string | null;
  still_url: string | null;
  banner_url: string | null;
  joined: unknown;
  animated: boolean;
  has_photo: boolean;
  mascot_picked: boolean;
  photo_hidden: boolean;
  badges: EarnedBadges;
  follows: FollowCounts;
  settings: ProfileSettings;
  [field: string]: unknown;
}

export interface ReadingEntry {
  id?: string;
  title: string;
  total?: number;
  read?: number;
  at: number;
}

export interface SharedItem {
  id: string;
  title: string;
}

export interface SharedCollection {
  id: string;
  name: string;
  items: SharedItem[];
}

export interface SnapshotStats {
  completed: number;
  reading: number;
  chapters: number;
  series: number;
  genres: string[];
}

export interface Snapshot {
  reading: ReadingEntry[];
  collections: SharedCollection[];
  stats: SnapshotStats;
}

/** One day of the card's activity: the date ("YYYY-MM-DD"), chapters read, up to five titles. */
export interface ActivityDay {
  day: string;
  chapters: number;
  titles: string[];
}

export interface CardStats extends Partial<SnapshotStats> {
  streak?: number;
  days_30?: number;
}

/**
 * What a profile card draws, for the own profile or another reader's. Everything but the name may
 * be missing; a missing section is simply not drawn.
 */
export interface CardProfile {
  username: string;
  image_url?: string | null;
  still_url?: string | null;
  banner_url?: string | null;
  joined?: unknown;
  color?: string | null;
  badges?: EarnedBadges | null;
  /** The badges section is left out (the featured badges still show by the name). */
  badges_hidden?: boolean;
  featured?: string[] | null;
  reading?: ReadingEntry[] | null;
  activity?: ActivityDay[] | null;
  stats?: CardStats | null;
  collections?: SharedCollection[] | null;
  follows?: FollowCounts | null;
}

const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const strings = (v: unknown): string[] =>
  Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];

/**
 * A card's sections as they can be drawn, whatever another reader's profile sent: entries of the
 * wrong shape are left out, texts are texts and figures are numbers.
 */
export function readCardProfile(p: CardProfile): CardProfile {
  const list = (v: unknown) => (Array.isArray(v) ? v.filter(isObject) : null);
  const reading = list(p.reading)
    ?.filter((r) => typeof r.title === "string" && r.title !== "")
    .map((r) => ({
      ...(typeof r.id === "string" || typeof r.id === "number" ? { id: String(r.id) } : {}),
      title: r.title as string,
      ...(count(r.total) ? { total: count(r.total) } : {}),
      ...(count(r.read) ? { read: count(r.read) } : {}),
      at: num(r.at),
    }));
  const activity = list(p.activity)
    ?.filter((d) => typeof d.day === "string" && /^\d{4}-\d{2}-\d{2}$/.test(d.day))
    .map((d) => ({
      day: d.day as string,
      chapters: count(d.chapters),
      titles: strings(d.titles).slice(0, 5),
    }));
  const stats = isObject(p.stats)
    ? {
        completed: count(p.stats.completed),
        reading: count(p.stats.reading),
        chapters: count(p.stats.chapters),
        series: count(p.stats.series),
        genres: strings(p.stats.genres).slice(0, 5),
        streak: count(p.stats.streak),
        days_30: count(p.stats.days_30),
      }
    : null;
  const collections = (list(p.collections) ?? [])
    .filter((c) => typeof c.name === "string" && (typeof c.id === "string" || typeof c.id === "number"))
    .map((c) => ({
      id: String(c.id),
      name: c.name as string,
      items: (Array.isArray(c.items) ? c.items : [])
        .map((it: unknown) =>
          typeof it === "string" || typeof it === "number"
            ? { id: String(it), title: "" }
            : isObject(it) && (typeof it.id === "string" || typeof it.id === "number")
              ? { id: String(it.id), title: text(it.title) }
              : null,
        )
        .filter((it): it is SharedItem => it !== null),
    }));
  return {
    ...p,
    username: text(p.username),
    reading: reading ?? null,
    activity: activity ?? null,
    stats,
    collections,
    featured: p.featured ? strings(p.featured) : null,
    follows: p.follows ? readFollowCounts(p.follows) : null,
  };
}

function readSettings(v: unknown): ProfileSettings {
  const s = isObject(v) ? v : {};
  const d = DEFAULT_SETTINGS;
  const ids = (x: unknown) =>
    Array.isArray(x) ? x.filter((i) => typeof i === "string" || typeof i === "number").map(String) : [];
  return {
    public: flag(s.public, d.public),
    show_follows: flag(s.show_follows, d.show_follows),
    show_online: flag(s.show_online, d.show_online),
    rankings: flag(s.rankings, d.rankings),
    color: safeColour(s.color),
    show_badges: flag(s.show_badges, d.show_badges),
    show_reading: flag(s.show_reading, d.show_reading),
    show_activity: flag(s.show_activity, d.show_activity),
    show_stats: flag(s.show_stats, d.show_stats),
    collections: ids(s.collections),
    badges: Array.isArray(s.badges) ? ids(s.badges).slice(0, 3) : null,
  };
}

export function readFollowCounts(v: unknown): FollowCounts {
  const f = isObject(v) ? v : {};
  return { followers: count(f.followers), following: count(f.following), friends: count(f.friends) };
}

/** The own profile from the service's answer; missing parts take their defaults. */
export function readOwnProfile(v: unknown): OwnProfile {
  const p = isObject(v) ? v : {};
  const badges = Array.isArray(p.badges) || isObject(p.badges) ? (p.badges as EarnedBadges) : {};
  return {
    ...p,
    username: text(p.username),
    image_url: text(p.image_url) || null,
    still_url: text(p.still_url) || null,
    banner_url: text(p.banner_url) || null,
    joined: p.joined ?? null,
    animated: p.animated === true,
    has_photo: p.has_photo === true,
    mascot_picked: p.mascot_picked === true,
    photo_hidden: p.photo_hidden === true,
    badges,
    follows: readFollowCounts(p.follows),
    settings: readSettings(p.settings),
  };
}

/** A profile colour as "#rgb" or "#rrggbb"; anything else (it ends up in style text) is none. */
export function safeColour(v: unknown): string | null {
  return typeof v === "string" && /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/i.test(v) ? v : null;
}

// ---------------------------------------------------------------------------------------------
// Errors

export const PROFILE_UNEXPECTED = "The profile service didn't answer as expected. Try again in a moment.";

/** The text a profile failure shows: an unreadable answer reads as one message, others keep theirs. */
export function profileErrorMessage(e: unknown): string {
  const message = e instanceof Error ? e.message : typeof e === "string" ? e : "";
  if (e instanceof SyntaxError || /expected pattern|json/i.test(message)) return PROFILE_UNEXPECTED;
  return message || PROFILE_UNEXPECTED;
}
