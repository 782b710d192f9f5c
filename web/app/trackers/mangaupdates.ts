// MangaUpdates: REST with a session from a user-name and password login; lists by list id, no dates.
import { trackerSetting } from "../bridge/deployment";
import {
  emptyMedia,
  num,
  str,
  type Entry,
  type EntryStatus,
  type ListEntry,
  type Media,
  type MediaId,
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
  type SiteCall,
  type SiteRules,
} from "./core";
import { crossSiteIdsOf } from "./mangabaka";

type Raw = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

const LIST_STATUS: EntryStatus[] = ["reading", "planning", "completed", "dropped", "paused"];
const LIST_ID: Record<EntryStatus, number> = {
  reading: 0,
  rereading: 0,
  planning: 1,
  completed: 2,
  dropped: 3,
  paused: 4,
};
export const mangaupdatesStatus = (listId: unknown): EntryStatus => LIST_STATUS[num(listId)] ?? "reading";

export function mangaupdatesMediaStatus(text: unknown, completed = false): MediaStatus {
  const t = str(text).toLowerCase();
  if (completed || t.includes("complete")) return "finished";
  if (t.includes("hiatus")) return "hiatus";
  if (t.includes("cancel") || t.includes("discontinu")) return "cancelled";
  if (t.includes("ongoing")) return "releasing";
  return "";
}

/** A cross-site id: a long run of digits is the id itself, anything else base 36; only positive numbers. */
export function mangaupdatesId(value: unknown): number | null {
  const s = str(value).trim();
  if (!s) return null;
  const n = /^\d{9,}$/.test(s) ? Number(s) : parseInt(s, 36);
  return Number.isFinite(n) && n > 0 ? n : null;
}

/** MangaUpdates rates 1 to 10. */
export const mangaupdatesRating = (score: number) => Math.min(10, Math.max(1, Math.round(score / 10)));

const api = () => trackerSetting("mangaupdatesApi");

function readMedia(m: Raw): Media {
  const finished = mangaupdatesMediaStatus(m.status, !!m.completed) === "finished";
  const volumes = /(\d+)\s+Volumes?/i.exec(str(m.status));
  return {
    ...emptyMedia(num(m.series_id)),
    title: str(m.title),
    titles: [
      m.title,
      ...(Array.isArray(m.associated) ? m.associated.map((a: Raw) => a?.title ?? a) : []),
    ].filter((t) => typeof t === "string" && t),
    cover: str(m.image?.url?.thumb) || str(m.image?.url?.original),
    coverLarge: str(m.image?.url?.original) || str(m.image?.url?.thumb),
    status: mangaupdatesMediaStatus(m.status, !!m.completed),
    chapters: finished ? num(m.latest_chapter) : 0,
    volumes: finished && volumes ? num(volumes[1]) : 0,
    format: str(m.type).toLowerCase(),
    novel: /novel/i.test(str(m.type)),
    year: num(m.year),
    adult: (Array.isArray(m.genres) ? m.genres : []).some((g: Raw) =>
      ["Adult", "Hentai"].includes(str(g?.genre ?? g)),
    ),
    url: str(m.url),
  };
}

export function makeMangaUpdates(ctx: TrackerContext): TrackerClient {
  const rules: SiteRules = {
    name: "MangaUpdates",
    pacer: new Pacer(600),
    expiry: "Your MangaUpdates sign-in expired. Sign in again to keep syncing.",
    ctx,
    message: (b) => str((b as Raw | null)?.reason) || str((b as Raw | null)?.message),
  };

  const request = siteCaller(rules, {
    url: (path) => api() + path,
    accept: "application/json",
    bodyType: "application/json",
  });

  async function call(path: string, init: SiteCall & { write?: boolean } = {}) {
    const { write = false, ...rest } = init;
    const body = await request(path, rest);
    if (body === null && write) throw new TrackerError("MangaUpdates answered 404.", 404);
    if (body && body.status === "exception")
      throw new TrackerError(str(body.reason) || "MangaUpdates answered 200.", 200);
    return body;
  }

  async function entryOf(id: MediaId): Promise<Entry | null> {
    const item = await call(`/lists/series/${id}`);
    if (!item || item.list_id === undefined) return null;
    const rating = await call(`/series/${id}/rating`).catch(() => null);
    return {
      status: mangaupdatesStatus(item.list_id),
      progress: num(item.status?.chapter),
      volumes: num(item.status?.volume),
      score: num(rating?.rating) * 10,
      startedAt: null,
      completedAt: null,
    };
  }

  const client: TrackerClient = {
    id: "mangaupdates",
    name: "MangaUpdates",
    site: "mangaupdates.com",
    color: "#ff9a2e",
    bg: "#1d3a5c",
    scoreStep: 10,
    customLists: false,
    login: "password",
    fields: { volumes: true, dates: false },
    configured: () => api() !== "",
    loginFields: [
      { name: "username", label: "Username", type: "text", autoComplete: "username" },
      { name: "password", label: "Password", type: "password", autoComplete: "current-password" },
    ],
    loginNote:
      "MangaUpdates signs in with your username and password. Kavrel sends them only to MangaUpdates and keeps just the session it gets back, not your password.",

    async connectWithPassword({ username, password }) {
      let body: Raw | null;
      try {
        body = await siteRequest<Raw | null>({ ...rules, unauthorized: [] }, api() + "/account/login", {
          method: "PUT",
          native: true,
          headers: { accept: "application/json", "content-type": "application/json" },
          body: JSON.stringify({ username, password }),
        });
      } catch (e) {
        if (statusOf(e) === 429 || statusOf(e) === 0) throw e;
        throw new TrackerError(messageOr(e, "MangaUpdates didn't take that username and password."), 401);
      }
      const token = str(body?.context?.session_token);
      if (body?.status !== "success" || !token)
        throw new TrackerError(
          str(body?.reason) || "MangaUpdates didn't take that username and password.",
          401,
        );
      ctx.finishConnect({ token, expiresAt: null, user: null, uid: num(body?.context?.uid) || undefined });
    },
    handleUrl: () => false,

    async me() {
      const uid = ctx.getAuth()?.uid;
      const u = await call(uid ? `/members/${uid}` : "/account/profile");
      if (!u) throw new TrackerError("MangaUpdates didn't say who you are.", 0);
      return {
        id: num(u.user_id ?? uid),
        name: str(u.username),
        avatar: str(u.avatar?.url),
        url: str(u.url),
      };
    },

    async idFromHints(h) {
      const cross = await crossSiteIdsOf(h);
      return cross ? mangaupdatesId(cross.manga_updates) : null;
    },

    async search(query) {
      const body = await call("/series/search", {
        method: "POST",
        signed: false,
        body: JSON.stringify({ search: query, perpage: 15 }),
      });
      return (body?.results ?? [])
        .map((r: Raw) => r.record ?? r)
        .filter((m: Raw) => str(m.type).toLowerCase() !== "doujinshi")
        .slice(0, 10)
        .map(readMedia);
    },

    async getMedia(id) {
      const m = await call(`/series/${id}`, { signed: false });
      return m ? readMedia(m) : null;
    },

    getEntry: (id) =>
      mediaThenEntry(
        "MangaUpdates",
        () => client.getMedia(id),
        () => entryOf(id),
      ),

    getEntries: (ids) => entriesOneByOne(ids, client.getEntry),

    async save(id, patch, current) {
      const status = patch.status ?? current?.status ?? "reading";
      const progress = patch.progress ?? current?.progress ?? 0;
      const volumes = patch.volumes ?? current?.volumes ?? 0;
      if (patch.status || patch.progress !== undefined || patch.volumes !== undefined || !current) {
        await call(current ? "/lists/series/update" : "/lists/series", {
          method: "POST",
          write: true,
          body: JSON.stringify([
            {
              series: { id: num(id) },
              list_id: LIST_ID[status],
              status: { chapter: progress, volume: volumes },
            },
          ]),
        });
      }
      let score = current?.score ?? 0;
      if (patch.score !== undefined) {
        if (patch.score > 0) {
          await call(`/series/${id}/rating`, {
            method: "PUT",
            write: true,
            body: JSON.stringify({ rating: mangaupdatesRating(patch.score) }),
          });
          score = mangaupdatesRating(patch.score) * 10;
        } else {
          await call(`/series/${id}/rating`, { method: "DELETE" });
          score = 0;
        }
      }
      return { status, progress, volumes, score, startedAt: null, completedAt: null };
    },

    async remove(id) {
      await call("/lists/series/delete", { method: "POST", write: true, body: JSON.stringify([num(id)]) });
    },

    async fetchList() {
      const out: ListEntry[] = [];
      for (let list = 0; list <= 4; list++) {
        for (let page = 1; page <= 99; page++) {
          const body = await call(`/lists/${list}/search`, {
            method: "POST",
            body: JSON.stringify({ page, perpage: 100 }),
          });
          const items: Raw[] = body?.results ?? [];
          for (const r of items) {
            const it = r.record ?? r;
            const s = it.series ?? {};
            const media: Media = {
              ...emptyMedia(num(s.id)),
              title: str(s.title),
              titles: [str(s.title)].filter(Boolean),
              url: str(s.url),
              chapters: num(r.metadata?.series?.latest_chapter),
            };
            out.push({
              ...media,
              status: mangaupdatesStatus(it.list_id ?? list),
              progress: num(it.status?.chapter),
              volumes: num(it.status?.volume),
              mediaStatus: "",
              mediaVolumes: 0,
              updatedAt: num(it.time_added?.timestamp),
              lists: [],
            });
          }
          if (items.length < 100) break;
        }
      }
      return out;
    },
  };
  return client;
}

// The site's own reason when it gave one, else the fallback.
const messageOr = (e: unknown, fallback: string) =>
  e instanceof Error && e.message && !/ answered \d+\.$/.test(e.message) ? e.message : fallback;
