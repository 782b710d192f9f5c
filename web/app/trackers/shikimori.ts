// Shikimori: REST, sign-in by authorisation code; it keys series by MyAnimeList's ids. Complete, but
// without a registered client it reports itself as not configured.
import { trackerSetting } from "../deployment";
import { readJson, removeKey, writeJson } from "../storage";
import { malIdOfAniList } from "./anilist";
import {
  emptyMedia,
  form,
  num,
  Pacer,
  randomText,
  siteRequest,
  statusOf,
  str,
  TokenRefresher,
  TrackerError,
  type Entry,
  type EntryStatus,
  type ListEntry,
  type Media,
  type MediaStatus,
  type MediaWithEntry,
  type SiteRules,
  type TrackerAuth,
  type TrackerClient,
  type TrackerContext,
} from "./common";

type Raw = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

export const SHIKIMORI_RETURN = "kavrel://shikimori-auth";
const PENDING_KEY = "kavrel.shikimori.pending";

const STATUS_IN: Record<string, EntryStatus> = {
  watching: "reading",
  planned: "planning",
  completed: "completed",
  rewatching: "rereading",
  on_hold: "paused",
  dropped: "dropped",
};
const STATUS_OUT: Record<EntryStatus, string> = {
  reading: "watching",
  planning: "planned",
  completed: "completed",
  rereading: "rewatching",
  paused: "on_hold",
  dropped: "dropped",
};
const MEDIA_STATUS: Record<string, MediaStatus> = {
  ongoing: "releasing",
  released: "finished",
  anons: "upcoming",
  paused: "hiatus",
  discontinued: "cancelled",
};
export const shikimoriStatus = (s: unknown): EntryStatus => STATUS_IN[str(s)] ?? "reading";

const base = () => trackerSetting("shikimoriBase");
const absolute = (u: unknown) => (str(u) && !/^https?:/.test(str(u)) ? base() + str(u) : str(u));

function readMedia(m: Raw): Media {
  const english = Array.isArray(m.english) ? str(m.english[0]) : "";
  return {
    ...emptyMedia(num(m.id)),
    title: english || str(m.name),
    subtitle: str(m.russian),
    titles: [m.name, m.russian, ...(m.english ?? []), ...(m.japanese ?? []), ...(m.synonyms ?? [])].filter((t) => typeof t === "string" && t),
    cover: absolute(m.image?.preview),
    coverLarge: absolute(m.image?.original) || absolute(m.image?.preview),
    status: MEDIA_STATUS[str(m.status)] ?? "",
    chapters: num(m.chapters),
    volumes: num(m.volumes),
    format: str(m.kind).replace("_", " "),
    novel: /novel/.test(str(m.kind)),
    year: num(str(m.aired_on).slice(0, 4)),
    adult: false,
    url: absolute(m.url),
    malId: num(m.id),
  };
}

function readRate(r: Raw | null | undefined): Entry | null {
  if (!r) return null;
  return {
    entryId: num(r.id),
    status: shikimoriStatus(r.status),
    progress: num(r.chapters),
    volumes: num(r.volumes),
    score: num(r.score) * 10,
    startedAt: null,
    completedAt: null,
  };
}

export function makeShikimori(ctx: TrackerContext): TrackerClient {
  const rules: SiteRules = {
    name: "Shikimori",
    pacer: new Pacer(700),
    expiry: "Your Shikimori sign-in expired. Connect again to keep syncing.",
    ctx,
  };

  async function tokenCall(fields: Record<string, string>): Promise<TrackerAuth> {
    let body: Raw | null;
    try {
      body = await siteRequest<Raw | null>({ ...rules, unauthorized: [] }, base() + "/oauth/token", {
        method: "POST",
        native: true,
        headers: { "user-agent": "Kavrel", accept: "application/json", "content-type": "application/x-www-form-urlencoded" },
        body: form({ client_id: trackerSetting("shikimoriClientId"), client_secret: trackerSetting("shikimoriClientSecret"), ...fields }),
      });
    } catch (e) {
      if (e instanceof TrackerError && e.status === 400) throw new TrackerError(e.message, 401);
      throw e;
    }
    if (!body?.access_token) throw new TrackerError("Shikimori didn't sign you in.", 0);
    return {
      token: str(body.access_token),
      refresh: str(body.refresh_token) || undefined,
      expiresAt: Date.now() + (num(body.expires_in) || 86400) * 1000,
      user: null,
    };
  }

  const refresher = new TokenRefresher(ctx, 5 * 60_000, async (refresh) => {
    try {
      return await tokenCall({ grant_type: "refresh_token", refresh_token: refresh });
    } catch (e) {
      if (statusOf(e) === 401) ctx.signedOut(rules.expiry);
      throw e;
    }
  });

  async function call(path: string, init: RequestInit & { signed?: boolean } = {}) {
    const { signed = true, ...rest } = init;
    const token = signed ? await refresher.token() : "";
    const headers: Record<string, string> = { "user-agent": "Kavrel", accept: "application/json" };
    if (rest.body) headers["content-type"] = "application/json";
    if (token) headers.authorization = "Bearer " + token;
    return siteRequest<Raw | null>(rules, base() + path, { ...rest, headers, native: true, authed: !!token });
  }

  const userId = () => str(ctx.getAuth()?.user?.id);

  async function rateOf(id: unknown): Promise<Entry | null> {
    const rates = await call(`/api/v2/user_rates?user_id=${userId()}&target_id=${id}&target_type=Manga`);
    return readRate(Array.isArray(rates) ? rates[0] : null);
  }

  const client: TrackerClient = {
    id: "shikimori",
    name: "Shikimori",
    site: "shikimori.one",
    color: "#7aa6d6",
    bg: "#343434",
    scoreStep: 10,
    customLists: false,
    login: "oauth",
    fields: { volumes: true, dates: false },
    configured: () => trackerSetting("shikimoriClientId") !== "" && trackerSetting("shikimoriClientSecret") !== "",

    async connect() {
      const state = randomText(16);
      writeJson(PENDING_KEY, { state, at: Date.now() });
      const q = new URLSearchParams({
        client_id: trackerSetting("shikimoriClientId"),
        redirect_uri: SHIKIMORI_RETURN,
        response_type: "code",
        scope: "user_rates",
        state,
      });
      ctx.openExternal(`${base()}/oauth/authorize?${q}`);
    },

    handleUrl(url) {
      if (!url.startsWith(SHIKIMORI_RETURN)) return false;
      const pending = readJson<{ state?: string } | null>(PENDING_KEY, null);
      removeKey(PENDING_KEY);
      const q = new URLSearchParams(url.includes("?") ? url.slice(url.indexOf("?") + 1) : "");
      const code = q.get("code");
      if (!code || !pending?.state || q.get("state") !== pending.state) {
        ctx.failed(q.get("error_description") || "Shikimori didn't connect. Try again.");
        return true;
      }
      tokenCall({ grant_type: "authorization_code", code, redirect_uri: SHIKIMORI_RETURN }).then(
        (a) => ctx.finishConnect(a),
        (e) => ctx.failed(e instanceof Error && e.message ? e.message : "Shikimori didn't sign you in."),
      );
      return true;
    },

    async me() {
      const u = await call("/api/users/whoami");
      if (!u?.id) throw new TrackerError("Shikimori didn't say who you are.", 0);
      return { id: num(u.id), name: str(u.nickname), avatar: absolute(u.avatar), url: absolute(u.url) };
    },

    async idFromHints(h) {
      if (h.malId) return h.malId;
      return h.anilistId ? malIdOfAniList(h.anilistId) : null;
    },

    async search(query) {
      const list = await call(`/api/mangas?search=${encodeURIComponent(query)}&limit=10`, { signed: false });
      return (Array.isArray(list) ? list : []).map(readMedia);
    },

    async getMedia(id) {
      const m = await call(`/api/mangas/${id}`, { signed: false });
      return m ? readMedia(m) : null;
    },

    async getEntry(id) {
      const media = await client.getMedia(id);
      if (!media) throw new TrackerError("Shikimori doesn't have that series anymore.", 404);
      return { media, entry: await rateOf(id) };
    },

    async getEntries(ids) {
      const out = new Map<string, MediaWithEntry>();
      for (const id of ids) {
        try {
          out.set(String(id), await client.getEntry(id));
        } catch (e) {
          if (statusOf(e) === 429 || statusOf(e) === 401) throw e;
        }
      }
      return out;
    },

    async save(id, patch, current) {
      const rate: Raw = {};
      if (patch.status) rate.status = STATUS_OUT[patch.status];
      if (patch.progress !== undefined) rate.chapters = patch.progress;
      if (patch.volumes !== undefined) rate.volumes = patch.volumes;
      if (patch.score !== undefined) rate.score = Math.round(patch.score / 10);
      const body = current?.entryId
        ? await call(`/api/v2/user_rates/${current.entryId}`, { method: "PATCH", body: JSON.stringify({ user_rate: rate }) })
        : await call("/api/v2/user_rates", {
            method: "POST",
            body: JSON.stringify({ user_rate: { user_id: userId(), target_id: id, target_type: "Manga", status: "watching", ...rate } }),
          });
      const entry = readRate(body);
      if (!entry) throw new TrackerError("Shikimori didn't save that.", 0);
      return entry;
    },

    async remove(_id, current) {
      if (current?.entryId) await call(`/api/v2/user_rates/${current.entryId}`, { method: "DELETE" });
    },

    async fetchList(user) {
      const out: ListEntry[] = [];
      for (let page = 1; page <= 49; page++) {
        const list = await call(`/api/users/${user.id}/manga_rates?limit=1000&page=${page}`);
        const rates: Raw[] = Array.isArray(list) ? list : [];
        for (const r of rates) {
          if (!r.manga) continue;
          const media = readMedia(r.manga);
          const entry = readRate(r)!;
          out.push({
            ...media,
            titles: media.titles.slice(0, 8),
            status: entry.status,
            progress: entry.progress,
            volumes: entry.volumes,
            mediaStatus: media.status,
            mediaVolumes: media.volumes,
            updatedAt: Math.floor((Date.parse(str(r.updated_at)) || 0) / 1000),
            lists: [],
          });
        }
        if (rates.length < 1000) break;
      }
      return out;
    },
  };
  return client;
}
