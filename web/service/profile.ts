// The reader profile on the service: the calls and their error wording, the reading snapshot the
// front end publishes (and when), presence, follow notices, the introduction, the picture
// preparation with its size limits, and the mascots. One service object lives with the frame.
import { authedRequest, deviceId } from "../app/account/client";
import { titleKey, type CatalogRecord } from "../app/catalog/match";
import type { CollectionsDoc } from "../app/model/collections";
import { logActivity } from "../app/notify/activity";
import { readingLog, recentlyRead, type LogDay, type RecentEntry } from "../app/model/progress";
import { hasKey, readNumber, writeNumber, writeText } from "../app/bridge/storage";
import { push, type PushOptions } from "../app/pieces/toasts";
import { mascotPicture } from "./mascots";

// ---------------------------------------------------------------------------------------------
// Records

const isObject = (v: unknown): v is Record<string, unknown> =>
  !!v && typeof v === "object" && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === "string" ? v : "");
const count = (v: unknown): number =>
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

// ---------------------------------------------------------------------------------------------
// Mascots and avatars

export const MASCOTS: readonly { id: string; name: string }[] = [
  { id: "cat", name: "Cat" },
  { id: "fox", name: "Fox" },
  { id: "panda", name: "Panda" },
  { id: "bunny", name: "Bunny" },
  { id: "frog", name: "Frog" },
  { id: "penguin", name: "Penguin" },
  { id: "bear", name: "Bear" },
  { id: "chick", name: "Chick" },
  { id: "axolotl", name: "Axolotl" },
  { id: "strawberry", name: "Strawberry" },
  { id: "peach", name: "Peach" },
  { id: "avocado", name: "Avocado" },
  { id: "watermelon", name: "Watermelon" },
  { id: "lemon", name: "Lemon" },
  { id: "onigiri", name: "Onigiri" },
  { id: "mushroom", name: "Mushroom" },
];

export const MASCOT_PATH = "/api/profile/mascot/";

export const PROFILE_COLOURS: readonly { hex: string; name: string }[] = [
  { hex: "#ec5b46", name: "Coral" },
  { hex: "#f472b6", name: "Sakura" },
  { hex: "#e11d48", name: "Crimson" },
  { hex: "#f59e0b", name: "Amber" },
  { hex: "#84cc16", name: "Matcha" },
  { hex: "#14b8a6", name: "Teal" },
  { hex: "#3b82f6", name: "Ocean" },
  { hex: "#8b5cf6", name: "Violet" },
  { hex: "#a78bfa", name: "Lavender" },
];

/** The mascot a name gets when it has no picture: a 31-based hash of its code points, mod 16. */
export function mascotForName(name: string): string {
  let h = 0;
  for (const ch of name) h = (Math.imul(h, 31) + ch.codePointAt(0)!) >>> 0;
  return MASCOTS[h % MASCOTS.length]!.id;
}

/** The mascot id an address names, or null when it is not a mascot address. */
export function mascotOfUrl(url: string): string | null {
  let path: string;
  try {
    path = new URL(url, "http://x").pathname;
  } catch {
    return null;
  }
  if (!path.startsWith(MASCOT_PATH) || !path.endsWith(".svg")) return null;
  const id = path.slice(MASCOT_PATH.length, -4);
  return MASCOTS.some((m) => m.id === id) ? id : null;
}

/** Only web addresses may be drawn as another reader's picture. */
export function safeImageUrl(url: unknown): string | null {
  return typeof url === "string" && /^https?:\/\/[^\s"'()<>\\]+$/i.test(url) ? url : null;
}

/**
 * The picture drawn for an avatar: a mascot address gives the built-in drawing, a web address is
 * used as it is, anything else (none, or an address of another kind) the name's mascot.
 */
export function avatarSource(url: string | null | undefined, username: string): string {
  const mascot = url ? mascotOfUrl(url) : null;
  if (mascot) return mascotPicture(mascot);
  return safeImageUrl(url) ?? mascotPicture(mascotForName(username));
}

// ---------------------------------------------------------------------------------------------
// Snapshot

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

// ---------------------------------------------------------------------------------------------
// Pictures

export const AVATAR_MAX = 512;
export const BANNER_MAX_WIDTH = 1500;
export const GIF_AVATAR_LIMIT = 4_000_000;
export const GIF_BANNER_LIMIT = 3_000_000;
export const IMAGE_TYPES = "image/png,image/jpeg,image/webp,image/gif";

export const GIF_TOO_BIG = "That GIF is too big (4 MB max).";
export const GIF_BANNER_TOO_BIG = "That GIF is too big for a banner (3 MB max).";
export const UNREADABLE = "That file couldn't be read.";

/** A source rectangle and the size it is drawn at. */
export interface Crop {
  sx: number;
  sy: number;
  sw: number;
  sh: number;
  width: number;
  height: number;
}

/** The photo: a centred square, at most 512 × 512. */
export function avatarCrop(w: number, h: number): Crop {
  const side = Math.min(w, h);
  const out = Math.min(side, AVATAR_MAX);
  return { sx: (w - side) / 2, sy: (h - side) / 2, sw: side, sh: side, width: out, height: out };
}

/** The banner: a centred 3:1 rectangle as wide as the picture allows, at most 1500 wide. */
export function bannerCrop(w: number, h: number): Crop {
  const sw = Math.min(w, 3 * h);
  const sh = sw / 3;
  const width = Math.round(Math.min(sw, BANNER_MAX_WIDTH));
  return { sx: (w - sw) / 2, sy: (h - sh) / 2, sw, sh, width, height: Math.floor(width / 3) };
}

const isGif = (file: Blob & { name?: string }) =>
  file.type === "image/gif" || /\.gif$/i.test(file.name ?? "");

/** Draws a crop of a picture file as a JPEG data address; fails when the file is no picture. */
export type JpegEncoder = (
  file: Blob,
  crop: (w: number, h: number) => Crop,
  quality: number,
) => Promise<string>;

export const canvasJpeg: JpegEncoder = async (file, crop, quality) => {
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    throw new Error(UNREADABLE);
  }
  const c = crop(bitmap.width, bitmap.height);
  const canvas = document.createElement("canvas");
  canvas.width = c.width;
  canvas.height = c.height;
  const ctx = canvas.getContext("2d");
  if (!ctx || c.width <= 0 || c.height <= 0) throw new Error(UNREADABLE);
  ctx.drawImage(bitmap, c.sx, c.sy, c.sw, c.sh, 0, 0, c.width, c.height);
  bitmap.close?.();
  return canvas.toDataURL("image/jpeg", quality);
};

export function fileDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () =>
      typeof reader.result === "string" ? resolve(reader.result) : reject(new Error(UNREADABLE));
    reader.onerror = () => reject(new Error(UNREADABLE));
    reader.readAsDataURL(file);
  });
}

/** The avatar call's body: a GIF keeps its motion with a JPEG still, other pictures send the JPEG. */
export async function prepareAvatar(
  file: Blob & { name?: string },
  encode: JpegEncoder = canvasJpeg,
): Promise<{ image: string; still?: string }> {
  const gif = isGif(file);
  if (gif && file.size > GIF_AVATAR_LIMIT) throw new Error(GIF_TOO_BIG);
  const still = await encode(file, avatarCrop, 0.88);
  if (!gif) return { image: still };
  return { image: await fileDataUrl(file), still };
}

/** The banner call's body: a GIF goes unchanged, other pictures as the 3:1 JPEG. */
export async function prepareBanner(
  file: Blob & { name?: string },
  encode: JpegEncoder = canvasJpeg,
): Promise<string> {
  if (isGif(file)) {
    if (file.size > GIF_BANNER_LIMIT) throw new Error(GIF_BANNER_TOO_BIG);
    return fileDataUrl(file);
  }
  return encode(file, bannerCrop, 0.86);
}

// ---------------------------------------------------------------------------------------------
// The service object

export const PUBLISH_AFTER_READING_MS = 45_000;
export const PUBLISH_AFTER_LOAD_MS = 3000;
export const PUBLISH_AFTER_COLLECTIONS_MS = 5000;
export const PUBLISH_AFTER_NAME_MS = 1000;
export const PUBLISH_EVERY_MS = 1_800_000;
export const PRESENCE_EVERY_MS = 120_000;

export type ProfileRequest = (path: string, init?: RequestInit) => Promise<unknown>;

export interface ProfileDeps {
  request?: ProfileRequest;
  /** What the snapshot is made of, read at every publish. */
  catalog(): readonly CatalogRecord[];
  collections(): CollectionsDoc;
  /** The application's version as the frame knows it. */
  version(): string;
  now?(): number;
  device?(): Promise<string>;
}

export interface ProfileState {
  me: OwnProfile | null;
  error: string;
  loading: boolean;
}

type Trigger = "load" | "reading" | "collections" | "name";

const json = (method: string, body?: unknown): RequestInit => ({
  method,
  ...(body === undefined ? {} : { body: JSON.stringify(body) }),
});

export class ProfileService {
  private state: ProfileState = { me: null, error: "", loading: false };
  private listeners = new Set<() => void>();
  private user: string | null = null;
  private timers = new Map<Trigger, ReturnType<typeof setTimeout>>();
  private periodic: ReturnType<typeof setInterval> | null = null;
  private loadSeq = 0;

  constructor(private deps: ProfileDeps) {}

  get me(): OwnProfile | null {
    return this.state.me;
  }
  get error(): string {
    return this.state.error;
  }
  snapshot = (): ProfileState => this.state;
  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  private set(next: Partial<ProfileState>): void {
    this.state = { ...this.state, ...next };
    this.listeners.forEach((l) => l());
  }

  private request(path: string, init?: RequestInit): Promise<unknown> {
    return (this.deps.request ?? authedRequest)(path, init);
  }

  private now(): number {
    return (this.deps.now ?? Date.now)();
  }

  /** The signed-in user changed: the profile is dropped, and loaded again for a user. */
  setUser(userId: string | null): void {
    if (userId === this.user) return;
    this.user = userId;
    this.clearTimers();
    this.set({ me: null, error: "", loading: false });
    if (userId === null) return;
    this.periodic = setInterval(() => this.scheduled(), PUBLISH_EVERY_MS);
    void this.reload();
  }

  async reload(fresh = false): Promise<void> {
    if (this.user === null) return;
    const seq = ++this.loadSeq;
    const user = this.user;
    this.set({ loading: true });
    try {
      const body = await this.request("/api/profile/me" + (fresh ? "?fresh=1" : ""));
      if (seq !== this.loadSeq || user !== this.user) return;
      const first = this.state.me === null;
      this.set({ me: readOwnProfile(body), error: "", loading: false });
      if (first) this.catalogueChanged();
    } catch (e) {
      if (seq !== this.loadSeq || user !== this.user) return;
      this.set({ error: profileErrorMessage(e), loading: false });
    }
  }

  private loadPublishDue = true;

  /** The catalogue's list changed: the publish after loading waits for a non-empty one. */
  catalogueChanged(): void {
    if (!this.loadPublishDue || !this.state.me || this.deps.catalog().length === 0) return;
    this.loadPublishDue = false;
    this.schedule("load");
  }

  private delays: Record<Trigger, number> = {
    load: PUBLISH_AFTER_LOAD_MS,
    reading: PUBLISH_AFTER_READING_MS,
    collections: PUBLISH_AFTER_COLLECTIONS_MS,
    name: PUBLISH_AFTER_NAME_MS,
  };

  /** Publishes after the trigger's delay; a second trigger of the same kind starts it again. */
  schedule(trigger: Trigger): void {
    if (this.user === null) return;
    const old = this.timers.get(trigger);
    if (old) clearTimeout(old);
    this.timers.set(
      trigger,
      setTimeout(() => {
        this.timers.delete(trigger);
        this.scheduled();
      }, this.delays[trigger]),
    );
  }

  private scheduled(): void {
    void this.publishNow().catch(() => {});
  }

  private clearTimers(): void {
    this.timers.forEach((t) => clearTimeout(t));
    this.timers.clear();
    if (this.periodic) clearInterval(this.periodic);
    this.periodic = null;
    this.loadPublishDue = true;
  }

  stop(): void {
    this.clearTimers();
    this.user = null;
  }

  currentSnapshot(): Snapshot {
    return buildSnapshot({
      progress: recentlyRead(),
      catalog: this.deps.catalog(),
      collections: this.deps.collections(),
      log: readingLog(),
      shared: this.state.me?.settings.collections ?? [],
      now: this.now(),
    });
  }

  /** Sends the snapshot (and a settings change); the answer becomes the profile. */
  async publishNow(settings?: Partial<ProfileSettings>): Promise<void> {
    if (this.user === null) return;
    if (!this.state.me && !settings) return;
    const user = this.user;
    const snapshot = this.currentSnapshot();
    const body = {
      ...(settings ? { settings } : {}),
      snapshot,
      activity: { device: await (this.deps.device ?? deviceId)(), days: readingLog() },
      milestones: { chapters: snapshot.stats.chapters, completed: snapshot.stats.completed },
      version: this.deps.version(),
    };
    try {
      const answer = await this.request("/api/profile/me", json("PUT", body));
      if (user === this.user) this.set({ me: readOwnProfile(answer), error: "" });
    } catch (e) {
      if (user === this.user) this.set({ error: profileErrorMessage(e) });
      throw e;
    }
  }

  /** Takes the changes at once and publishes them; a failure shows as an error toast. */
  async updateSettings(changes: Partial<ProfileSettings>): Promise<void> {
    const me = this.state.me;
    if (me) this.set({ me: { ...me, settings: { ...me.settings, ...changes } } });
    try {
      await this.publishNow(changes);
    } catch (e) {
      push(profileErrorMessage(e), { kind: "error" });
    }
  }

  private async call(path: string, init: RequestInit): Promise<OwnProfile> {
    const answer = readOwnProfile(await this.request(path, init));
    this.set({ me: answer, error: "" });
    return answer;
  }

  /** Sets the username; the service's refusal is thrown for the editor to show. */
  async setUsername(username: string): Promise<void> {
    try {
      await this.call("/api/profile/me/username", json("PUT", { username }));
    } catch (e) {
      throw new Error(profileErrorMessage(e), { cause: e });
    }
    this.schedule("name");
  }

  private async withToast(run: () => Promise<unknown>, success: string | (() => string)): Promise<boolean> {
    try {
      await run();
      push(typeof success === "string" ? success : success(), { kind: "success" });
      return true;
    } catch (e) {
      push(profileErrorMessage(e), { kind: "error" });
      return false;
    }
  }

  uploadAvatar(file: Blob & { name?: string }, encode?: JpegEncoder): Promise<boolean> {
    let animated = false;
    return this.withToast(
      async () => {
        const body = await prepareAvatar(file, encode);
        animated = body.still !== undefined;
        await this.call("/api/profile/me/avatar", json("POST", body));
      },
      () => (animated ? "Animated photo is on." : "Photo updated."),
    );
  }

  removeAvatar(): Promise<boolean> {
    return this.withToast(
      () => this.call("/api/profile/me/avatar", json("DELETE")),
      "Photo removed. Your mascot is back.",
    );
  }

  async setMascot(mascot: string | null): Promise<boolean> {
    try {
      await this.call("/api/profile/me/mascot", json("PUT", { mascot }));
      return true;
    } catch (e) {
      push(profileErrorMessage(e), { kind: "error" });
      return false;
    }
  }

  async uploadBanner(file: Blob & { name?: string }, encode?: JpegEncoder): Promise<boolean> {
    const done = await this.withToast(async () => {
      const image = await prepareBanner(file, encode);
      await this.call("/api/profile/me/banner", json("POST", { image }));
    }, "Banner updated.");
    if (done) this.schedule("name");
    return done;
  }

  async removeBanner(): Promise<boolean> {
    try {
      await this.call("/api/profile/me/banner", json("DELETE"));
      this.schedule("name");
      return true;
    } catch (e) {
      push(profileErrorMessage(e), { kind: "error" });
      return false;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Presence

export interface PresenceReading {
  title: string;
  id: string | null;
}

/**
 * Tells the service what is being read, now and every 120 s, until the returned stop; a beat is
 * left out while the window is hidden and nothing is open in the reader. Failures are silent.
 */
export function startPresence(deps: {
  reading: PresenceReading | null;
  hidden(): boolean;
  request?: ProfileRequest;
}): () => void {
  const beat = () => {
    if (deps.hidden() && deps.reading === null) return;
    void (deps.request ?? authedRequest)(
      "/api/profile/me/presence",
      json("PUT", { reading: deps.reading }),
    ).catch(() => {});
  };
  beat();
  const timer = setInterval(beat, PRESENCE_EVERY_MS);
  return () => clearInterval(timer);
}

/** The open series as presence names it: the catalogue's title and id, else its own title. */
export function presenceReading(
  title: string | null | undefined,
  catalog: readonly CatalogRecord[],
): PresenceReading | null {
  if (!title) return null;
  const key = titleKey(title);
  const record = key ? catalog.find((r) => titleKey(r.title) === key) : undefined;
  return record && record.id !== undefined
    ? { title: text(record.title) || title, id: String(record.id) }
    : { title, id: null };
}

// ---------------------------------------------------------------------------------------------
// Follow notices and the introduction

export const FOLLOWS_NOTICED_KEY = "kavrel.follows.noticed";
export const PROFILE_NOTICED_KEY = "kavrel.profile.noticed";
export const BADGES_ANNOUNCED_KEY = "kavrel.badges.announced";
export const NOTICES_EVERY_MS = 1_800_000;

interface Notice {
  kind: string;
  username: string;
  at: number;
}

export interface NoticeDeps {
  request?: ProfileRequest;
  now?(): number;
  openReader(username: string): void;
  reloadProfile(): void;
  toast?(message: string, options: PushOptions): void;
}

/** Asks for new followers since the last look; the first look on a device only takes the time. */
export async function checkFollowNotices(deps: NoticeDeps): Promise<number> {
  const first = !hasKey(FOLLOWS_NOTICED_KEY);
  const since = readNumber(FOLLOWS_NOTICED_KEY, 0, { min: 0 });
  const answer = await (deps.request ?? authedRequest)(`/api/profile/me/notices?since=${since}`);
  const body = isObject(answer) ? answer : {};
  const notices: Notice[] = (Array.isArray(body.notices) ? body.notices : [])
    .filter(isObject)
    .map((n) => ({ kind: text(n.kind), username: text(n.username), at: typeof n.at === "number" ? n.at : 0 }))
    .filter((n) => n.username !== "");
  const now = typeof body.now === "number" ? body.now : (deps.now ?? Date.now)();
  const latest = Math.max(since, ...notices.map((n) => n.at), first ? now : 0);
  writeNumber(FOLLOWS_NOTICED_KEY, latest);
  if (first || notices.length === 0) return 0;
  for (const n of [...notices].reverse())
    logActivity(n.kind === "friend" ? "friended" : "followed", { title: n.username, username: n.username });
  const top = notices[0]!;
  const friends = top.kind === "friend";
  const more = notices.length - 1;
  (deps.toast ?? push)(
    (friends
      ? `${top.username} followed you back. You're friends now.`
      : `${top.username} started following you.`) + (more > 0 ? ` (+${more} more in the bell)` : ""),
    {
      duration: 7000,
      action: {
        label: friends ? "View profile" : "See profile",
        onClick: () => deps.openReader(top.username),
      },
    },
  );
  deps.reloadProfile();
  return notices.length;
}

/** The first own profile on a device says what a profile is; yields whether it did. */
export function introduceProfile(me: OwnProfile, openProfile: () => void, toast = push): boolean {
  if (hasKey(PROFILE_NOTICED_KEY)) return false;
  writeText(PROFILE_NOTICED_KEY, "1");
  const hasBadges = Array.isArray(me.badges) ? me.badges.length > 0 : Object.keys(me.badges).length > 0;
  if (hasBadges) writeText(BADGES_ANNOUNCED_KEY, "1");
  toast(
    "Your profile is on: other readers can see your photo, username and what you're reading. You choose what's shown." +
      (hasBadges ? " You can earn badges for it too." : ""),
    { duration: 12000, action: { label: "Open profile", onClick: openProfile } },
  );
  return true;
}
