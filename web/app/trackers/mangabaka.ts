// MangaBaka: REST with a personal access token in a header. Its source lookups also give the other
// sites' ids of a series, which Kitsu and MangaUpdates use.
import { trackerSetting } from "../bridge/deployment";
import {
  emptyMedia,
  listEntry,
  num,
  patched,
  readFuzzyDate,
  secondsOf,
  str,
  writeFuzzyDate,
  type Entry,
  type EntryStatus,
  type ListEntry,
  type Media,
  type MediaStatus,
  type TrackerClient,
  type TrackerContext,
} from "./common";
import {
  entriesOneByOne,
  mediaThenEntry,
  Pacer,
  siteCaller,
  siteRequest,
  statusOf,
  TrackerError,
  type SiteRules,
} from "./core";

type Raw = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

const STATUS_IN: Record<string, EntryStatus> = {
  reading: "reading",
  plan_to_read: "planning",
  considering: "planning",
  completed: "completed",
  rereading: "rereading",
  paused: "paused",
  dropped: "dropped",
};
const STATUS_OUT: Record<EntryStatus, string> = {
  reading: "reading",
  planning: "plan_to_read",
  completed: "completed",
  rereading: "rereading",
  paused: "paused",
  dropped: "dropped",
};
const MEDIA_STATUS: Record<string, MediaStatus> = {
  releasing: "releasing",
  completed: "finished",
  upcoming: "upcoming",
  cancelled: "cancelled",
  hiatus: "hiatus",
};
export const mangabakaStatus = (s: unknown): EntryStatus => STATUS_IN[str(s)] ?? "reading";

const api = () => trackerSetting("mangabakaApi");
const positive = (v: unknown) => (Number.isInteger(Number(v)) && Number(v) > 0 ? Number(v) : 0);

function pickCover(c: Raw | undefined, size: string): string {
  const s = c?.[size] ?? c?.raw ?? {};
  if (typeof s === "string") return s;
  return str(s?.x2) || str(s?.x1) || "";
}

function readMedia(m: Raw): Media {
  const titles = [
    m.title,
    m.romanized_title,
    m.native_title,
    ...(Array.isArray(m.secondary_titles) ? m.secondary_titles.map((t: Raw) => t?.title ?? t) : []),
  ].filter((t) => typeof t === "string" && t);
  const src = m.source ?? {};
  return {
    ...emptyMedia(num(m.id)),
    title: str(m.title) || str(m.romanized_title) || str(m.native_title) || `#${m.id}`,
    subtitle: m.romanized_title && m.romanized_title !== m.title ? str(m.romanized_title) : "",
    titles,
    cover: pickCover(m.cover, "x150"),
    coverLarge: pickCover(m.cover, "x250"),
    status: MEDIA_STATUS[str(m.status)] ?? "",
    chapters: positive(m.total_chapters),
    volumes: positive(m.final_volume),
    format: str(m.type).toLowerCase(),
    novel: /novel/i.test(str(m.type)),
    year: num(m.year),
    adult: m.content_rating === "erotica" || m.content_rating === "pornographic",
    url: str(m.url) || str(m.canonical_url),
    anilistId: num(src.anilist?.id ?? src.anilist) || undefined,
    malId: num(src.my_anime_list?.id ?? src.my_anime_list) || undefined,
  };
}

function readEntry(e: Raw | null | undefined): Entry | null {
  if (!e || typeof e !== "object") return null;
  return {
    status: mangabakaStatus(e.state),
    progress: num(e.progress_chapter),
    volumes: num(e.progress_volume),
    score: num(e.rating),
    startedAt: readFuzzyDate(e.start_date),
    completedAt: readFuzzyDate(e.finish_date),
  };
}

const dataOf = (body: unknown): Raw | null => {
  const d = (body as Raw | null)?.data;
  return d && typeof d === "object" ? d : null;
};

const crossIds = new Map<string, Record<string, unknown>>();

export function makeMangaBaka(ctx: TrackerContext): TrackerClient {
  const rules: SiteRules = {
    name: "MangaBaka",
    pacer: new Pacer(500),
    retryAfter: true,
    unauthorized: [401, 403],
    expiry: "MangaBaka didn't take your token anymore. Paste a new one to keep syncing.",
    ctx,
  };

  const call = siteCaller(rules, {
    url: (path) => api() + path,
    accept: "application/json",
    bodyType: "application/json",
    tokenHeaders: (token) => ({ "x-api-key": token }),
  });

  async function profile(key?: string) {
    let body: Raw | null;
    try {
      body = await call("/my/profile", { key });
    } catch (e) {
      if (key !== undefined && statusOf(e) === 401)
        throw new TrackerError("MangaBaka didn't take that token. Check it and try again.", 401);
      throw e;
    }
    const p = dataOf(body);
    if (!p) throw new TrackerError("MangaBaka didn't say who you are.", 0);
    return {
      id: str(p.id),
      name: str(p.nickname) || str(p.preferred_username) || "you",
      avatar: str(p.avatar_url ?? p.avatar),
      url: str(p.url ?? p.profile_url),
      ratingSteps: num(p.rating_steps) || 1,
    };
  }

  async function sourceLookup(kind: string, id: number): Promise<Raw | null> {
    const body = await call(`/source/${kind}/${id}`, { signed: false });
    const list: Raw[] = Array.isArray(dataOf(body))
      ? (dataOf(body) as unknown as Raw[])
      : Array.isArray(body?.data)
        ? body!.data
        : [];
    return list.find((s) => s?.state !== "merged") ?? list[0] ?? null;
  }

  const client: TrackerClient = {
    id: "mangabaka",
    name: "MangaBaka",
    site: "mangabaka.dev",
    color: "#f7a94b",
    bg: "#2a1d12",
    scoreStep: 5,
    customLists: false,
    login: "token",
    configured: () => api() !== "",
    tokenHelp: {
      url: "https://mangabaka.dev/settings",
      label:
        "In your MangaBaka settings, create a personal access token that can read and write your library, then paste it here.",
    },

    async connectWithToken(token) {
      await profile(token);
      ctx.finishConnect({ token, expiresAt: null, user: null });
    },
    handleUrl: () => false,
    me: () => profile(),

    async idFromHints(h) {
      for (const [kind, id] of [
        ["anilist", h.anilistId],
        ["my_anime_list", h.malId],
      ] as const) {
        if (!id) continue;
        const s = await sourceLookup(kind, id).catch(() => null);
        if (s) return num(s.merged_with) || num(s.id) || null;
      }
      return null;
    },

    async search(query) {
      const body = await call(`/series/search?q=${encodeURIComponent(query)}&limit=10`, { signed: false });
      const list: Raw[] = Array.isArray(body?.data) ? body!.data : [];
      return list.filter((m) => m?.state !== "merged").map(readMedia);
    },

    async getMedia(id) {
      const d = dataOf(await call(`/series/${id}`));
      return d ? readMedia(d) : null;
    },

    getEntry: (id) =>
      mediaThenEntry(
        "MangaBaka",
        () => client.getMedia(id),
        async () => readEntry(dataOf(await call(`/my/library/${id}`))),
      ),

    getEntries: (ids) => entriesOneByOne(ids, client.getEntry),

    async save(id, patch, current) {
      const body: Raw = {};
      const nul = (v: unknown) => (v === 0 || v === "" || v === undefined ? null : v);
      if (patch.status) body.state = STATUS_OUT[patch.status];
      if (patch.progress !== undefined) body.progress_chapter = nul(patch.progress);
      if (patch.volumes !== undefined) body.progress_volume = nul(patch.volumes);
      if (patch.score !== undefined) body.rating = nul(patch.score);
      if (patch.startedAt !== undefined) body.start_date = nul(writeFuzzyDate(patch.startedAt));
      if (patch.completedAt !== undefined) body.finish_date = nul(writeFuzzyDate(patch.completedAt));
      let answer: Raw | null = null;
      if (current) answer = await call(`/my/library/${id}`, { method: "PATCH", body: JSON.stringify(body) });
      if (!current || answer === null) {
        // Nothing there yet (or the PATCH found nothing): the entry is created.
        answer = await call(`/my/library/${id}`, {
          method: "POST",
          body: JSON.stringify({ state: "reading", ...body }),
        });
      }
      return readEntry(dataOf(answer)) ?? patched(current, patch);
    },

    async remove(id) {
      await call(`/my/library/${id}`, { method: "DELETE" });
    },

    async fetchList() {
      const out: ListEntry[] = [];
      for (let page = 1; page <= 199; page++) {
        const body = await call(`/my/library?page=${page}&limit=100`);
        if (!Array.isArray(body?.data)) throw new TrackerError("MangaBaka didn't send your library.", 0);
        for (const item of body!.data as Raw[]) {
          out.push(listEntry(readMedia(item.series ?? {}), readEntry(item)!, secondsOf(item.updated_at)));
        }
        if (!body?.pagination?.next) break;
      }
      return out;
    },
  };
  return client;
}

/** The other sites' ids of an AniList or MyAnimeList series, from MangaBaka; cached for the run. */
export async function crossSiteIds(
  kind: "anilist" | "my_anime_list",
  id: number,
): Promise<Record<string, unknown> | null> {
  const key = `${kind}:${id}`;
  const known = crossIds.get(key);
  if (known) return known;
  try {
    const res = await siteRequest<Raw | null>(
      { name: "MangaBaka", pacer: lookupPacer, expiry: "", ctx: NO_CTX },
      `${api()}/source/${kind}/${id}`,
      { native: true, headers: { accept: "application/json" } },
    );
    const list: Raw[] = Array.isArray(res?.data) ? res!.data : [];
    const s = list.find((x) => x?.state !== "merged") ?? list[0];
    if (!s || typeof s.source !== "object") return null;
    const map: Record<string, unknown> = {};
    for (const [site, v] of Object.entries(s.source as Raw)) map[site] = (v as Raw)?.id ?? v;
    crossIds.set(key, map);
    return map;
  } catch {
    return null;
  }
}

/** The other sites' ids of a series from its AniList id, else its MyAnimeList id; null without either. */
export const crossSiteIdsOf = (h: { anilistId?: number | null; malId?: number | null }) =>
  h.anilistId
    ? crossSiteIds("anilist", h.anilistId)
    : h.malId
      ? crossSiteIds("my_anime_list", h.malId)
      : Promise.resolve(null);

const lookupPacer = new Pacer(500);
const NO_CTX: TrackerContext = {
  getAuth: () => null,
  setAuth: () => {},
  openExternal: () => {},
  failed: () => {},
  refused: () => {},
  finishConnect: () => {},
  signedOut: () => {},
};
