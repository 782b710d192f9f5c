// AniList: one GraphQL endpoint, reached with the page's own requests; sign-in by the implicit grant.
import { trackerSetting } from "../bridge/deployment";
import {
  emptyMedia,
  fuzzyFromParts,
  listEntry,
  num,
  str,
  type Entry,
  type EntryPatch,
  type EntryStatus,
  type FuzzyDate,
  type ListEntry,
  type Media,
  type MediaId,
  type MediaStatus,
  type MediaWithEntry,
  type TrackerClient,
  type TrackerContext,
} from "./common";
import { oauthSignIn, Pacer, siteCaller, TrackerError, type SiteRules } from "./core";

export const ANILIST_RETURN = "kavrel://anilist-auth";
export const ANILIST_PENDING_KEY = "kavrel.anilist.pending";
const FAILED = "AniList didn't connect. Try again.";

const STATUS_IN: Record<string, EntryStatus> = {
  CURRENT: "reading",
  PLANNING: "planning",
  COMPLETED: "completed",
  REPEATING: "rereading",
  PAUSED: "paused",
  DROPPED: "dropped",
};
const STATUS_OUT: Record<EntryStatus, string> = {
  reading: "CURRENT",
  planning: "PLANNING",
  completed: "COMPLETED",
  rereading: "REPEATING",
  paused: "PAUSED",
  dropped: "DROPPED",
};
const MEDIA_STATUS: Record<string, MediaStatus> = {
  RELEASING: "releasing",
  FINISHED: "finished",
  NOT_YET_RELEASED: "upcoming",
  CANCELLED: "cancelled",
  HIATUS: "hiatus",
};
export const anilistStatus = (s: unknown): EntryStatus => STATUS_IN[str(s)] ?? "reading";
export const anilistMediaStatus = (s: unknown): MediaStatus => MEDIA_STATUS[str(s)] ?? "";

const MEDIA =
  "id title{romaji english native} synonyms format status chapters volumes isAdult startDate{year} coverImage{medium large} siteUrl";
const ENTRY =
  "id status progress progressVolumes score(format:POINT_100) startedAt{year month day} completedAt{year month day}";

type Raw = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

const site = () => trackerSetting("anilistAuth") || "https://anilist.co";

function readMedia(m: Raw): Media {
  const t = m.title ?? {};
  const title = str(t.english) || str(t.romaji) || str(t.native);
  const format = str(m.format).toLowerCase().replace("_", " ");
  return {
    ...emptyMedia(num(m.id)),
    title,
    subtitle: t.romaji && t.romaji !== title ? str(t.romaji) : "",
    titles: [t.romaji, t.english, t.native, ...(Array.isArray(m.synonyms) ? m.synonyms : [])]
      .filter(Boolean)
      .map(str),
    cover: str(m.coverImage?.medium),
    coverLarge: str(m.coverImage?.large) || str(m.coverImage?.medium),
    status: anilistMediaStatus(m.status),
    chapters: num(m.chapters),
    volumes: num(m.volumes),
    format,
    novel: m.format === "NOVEL",
    year: num(m.startDate?.year),
    adult: !!m.isAdult,
    url: str(m.siteUrl) || `${site()}/manga/${m.id}`,
    anilistId: num(m.id),
  };
}

function readEntry(e: Raw | null | undefined): Entry | null {
  if (!e) return null;
  return {
    entryId: num(e.id),
    status: anilistStatus(e.status),
    progress: num(e.progress),
    volumes: num(e.progressVolumes),
    score: num(e.score),
    startedAt: fuzzyFromParts(e.startedAt),
    completedAt: fuzzyFromParts(e.completedAt),
  };
}

const dateInput = (d: FuzzyDate | null) =>
  d ? { year: d.year, month: d.month, day: d.day } : { year: null, month: null, day: null };

export function makeAniList(ctx: TrackerContext): TrackerClient {
  const rules: SiteRules = {
    name: "AniList",
    pacer: new Pacer(800),
    retryAfter: true,
    expiry: "Your AniList sign-in expired. Connect again to keep syncing.",
    ctx,
  };

  const call = siteCaller(rules, {
    url: () => trackerSetting("anilistApi"),
    accept: "application/json",
    bodyType: "application/json",
    native: false,
  });

  async function gql<T = Raw>(query: string, variables: Raw = {}, signedIn = true): Promise<T> {
    const token = signedIn ? ctx.getAuth()?.token : undefined;
    const body = await call("", {
      method: "POST",
      body: JSON.stringify({ query, variables }),
      signed: signedIn,
    });
    const errors = Array.isArray(body?.errors) ? body.errors : [];
    if (errors.length > 0) {
      const first = errors[0] ?? {};
      const message = str(first.message);
      if (num(first.status) === 401 || /invalid token|unauthorized/i.test(message)) {
        if (token) ctx.signedOut(rules.expiry);
        throw new TrackerError("Not signed in to AniList.", 401);
      }
      throw new TrackerError(
        message || `AniList answered ${num(first.status) || 400}.`,
        num(first.status) || 400,
      );
    }
    return (body?.data ?? {}) as T;
  }

  const client: TrackerClient = {
    id: "anilist",
    name: "AniList",
    site: "anilist.co",
    color: "#02a9ff",
    bg: "#152232",
    scoreStep: 5,
    customLists: true,
    login: "oauth",
    configured: () => trackerSetting("anilistClientId") !== "",

    ...oauthSignIn({
      ctx,
      pendingKey: ANILIST_PENDING_KEY,
      returnAddress: ANILIST_RETURN,
      answerIn: "fragment",
      grant: "access_token",
      authorizeUrl: (state) =>
        `${site()}/api/v2/oauth/authorize?${new URLSearchParams({
          client_id: trackerSetting("anilistClientId"),
          response_type: "token",
          state,
        })}`,
      refusal: (params) => params.get("error_description") || FAILED,
      finish: (token, params) => {
        const seconds = num(params.get("expires_in")) || 365 * 86400;
        ctx.finishConnect({ token, expiresAt: Date.now() + seconds * 1000, user: null });
      },
    }),

    async me() {
      const d = await gql<Raw>("query{Viewer{id name avatar{medium} siteUrl}}");
      const v = d.Viewer;
      if (!v) throw new TrackerError("AniList didn't say who you are.", 0);
      return { id: num(v.id), name: str(v.name), avatar: str(v.avatar?.medium), url: str(v.siteUrl) };
    },

    async idFromHints(h) {
      return h.anilistId ? h.anilistId : null;
    },

    async search(query, { adult }) {
      const d = await gql<Raw>(
        `query($q:String){Page(perPage:10){media(search:$q,type:MANGA,sort:SEARCH_MATCH${adult ? "" : ",isAdult:false"}){${MEDIA}}}}`,
        { q: query },
        false,
      );
      return (d.Page?.media ?? []).map(readMedia);
    },

    async getMedia(id) {
      const d = await gql<Raw>(`query($id:Int){Media(id:$id,type:MANGA){${MEDIA}}}`, { id: num(id) }, false);
      return d.Media ? readMedia(d.Media) : null;
    },

    async getEntry(id) {
      const d = await gql<Raw>(
        `query($id:Int){Media(id:$id,type:MANGA){${MEDIA} mediaListEntry{${ENTRY}}}}`,
        { id: num(id) },
      );
      if (!d.Media) throw new TrackerError("AniList doesn't have that series anymore.", 404);
      return { media: readMedia(d.Media), entry: readEntry(d.Media.mediaListEntry) };
    },

    async getEntries(ids) {
      const out = new Map<string, MediaWithEntry>();
      const list = ids.map(num).filter((n) => n > 0);
      for (let i = 0; i < list.length; i += 50) {
        const d = await gql<Raw>(
          `query($ids:[Int]){Page(perPage:50){media(id_in:$ids,type:MANGA){${MEDIA} mediaListEntry{${ENTRY}}}}}`,
          { ids: list.slice(i, i + 50) },
        );
        for (const m of d.Page?.media ?? [])
          out.set(String(m.id), { media: readMedia(m), entry: readEntry(m.mediaListEntry) });
      }
      return out;
    },

    async save(id, patch: EntryPatch) {
      const vars: Raw = { mediaId: num(id) };
      const decl = ["$mediaId:Int"];
      const args = ["mediaId:$mediaId"];
      const add = (name: string, type: string, value: unknown) => {
        vars[name] = value;
        decl.push(`$${name}:${type}`);
        args.push(`${name}:$${name}`);
      };
      if (patch.status) add("status", "MediaListStatus", STATUS_OUT[patch.status]);
      if (patch.progress !== undefined) add("progress", "Int", patch.progress);
      if (patch.volumes !== undefined) add("progressVolumes", "Int", patch.volumes);
      if (patch.score !== undefined) add("scoreRaw", "Int", patch.score);
      if (patch.startedAt !== undefined) add("startedAt", "FuzzyDateInput", dateInput(patch.startedAt));
      if (patch.completedAt !== undefined) add("completedAt", "FuzzyDateInput", dateInput(patch.completedAt));
      const d = await gql<Raw>(
        `mutation(${decl.join(",")}){SaveMediaListEntry(${args.join(",")}){${ENTRY}}}`,
        vars,
      );
      const entry = readEntry(d.SaveMediaListEntry);
      if (!entry) throw new TrackerError("AniList didn't save that.", 0);
      return entry;
    },

    async remove(_id: MediaId, current) {
      if (!current?.entryId) return;
      await gql("mutation($id:Int){DeleteMediaListEntry(id:$id){deleted}}", { id: num(current.entryId) });
    },

    async fetchList(user) {
      const byId = new Map<number, ListEntry>();
      for (let chunk = 1; chunk <= 39; chunk++) {
        const d = await gql<Raw>(
          `query($u:Int,$c:Int){MediaListCollection(userId:$u,type:MANGA,chunk:$c,perChunk:500){hasNextChunk lists{name isCustomList entries{${ENTRY} updatedAt media{${MEDIA}}}}}}`,
          { u: num(user.id), c: chunk },
        );
        const coll = d.MediaListCollection ?? {};
        for (const list of coll.lists ?? []) {
          for (const e of list.entries ?? []) {
            const media = readMedia(e.media ?? {});
            let item = byId.get(num(media.id));
            if (!item) {
              item = listEntry(media, readEntry(e)!, num(e.updatedAt));
              byId.set(num(media.id), item);
            }
            if (list.isCustomList && list.name && !item.lists.includes(list.name))
              item.lists.push(str(list.name));
          }
        }
        if (!coll.hasNextChunk) break;
      }
      return [...byId.values()];
    },
  };
  return client;
}

/** The MyAnimeList id of an AniList series, without a sign-in; null on any failure. */
export async function malIdOfAniList(anilistId: number): Promise<number | null> {
  try {
    const res = await window.fetch(trackerSetting("anilistApi"), {
      method: "POST",
      headers: { "content-type": "application/json", accept: "application/json" },
      body: JSON.stringify({
        query: "query($id:Int){Media(id:$id,type:MANGA){idMal}}",
        variables: { id: anilistId },
      }),
    });
    if (!res.ok) return null;
    const body = await res.json();
    return num(body?.data?.Media?.idMal) || null;
  } catch {
    return null;
  }
}

/** A series' MyAnimeList id from the hints: the one given, else the one AniList knows. */
export async function malIdFromHints(h: {
  anilistId?: number | null;
  malId?: number | null;
}): Promise<number | null> {
  if (h.malId) return h.malId;
  return h.anilistId ? malIdOfAniList(h.anilistId) : null;
}
