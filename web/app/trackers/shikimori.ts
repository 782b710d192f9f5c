// Shikimori: REST, sign-in by authorisation code; it keys series by MyAnimeList's ids. Complete, but
// without a registered client it reports itself as not configured.
import { trackerSetting } from "../bridge/deployment";
import { malIdFromHints } from "./anilist";
import {
  emptyMedia,
  listEntry,
  num,
  secondsOf,
  str,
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
  finishGrant,
  grantToken,
  mediaThenEntry,
  oauthSignIn,
  Pacer,
  refreshGrant,
  siteCaller,
  TrackerError,
  type SiteRules,
} from "./core";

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
    titles: [m.name, m.russian, ...(m.english ?? []), ...(m.japanese ?? []), ...(m.synonyms ?? [])].filter(
      (t) => typeof t === "string" && t,
    ),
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

  const tokenCall = (fields: Record<string, string>) =>
    grantToken(
      rules,
      base() + "/oauth/token",
      {
        client_id: trackerSetting("shikimoriClientId"),
        client_secret: trackerSetting("shikimoriClientSecret"),
        ...fields,
      },
      { defaultSeconds: 86400, headers: { "user-agent": "Kavrel" } },
    );

  const refresher = refreshGrant(rules, 5 * 60_000, tokenCall);

  const call = siteCaller(rules, {
    url: (path) => base() + path,
    accept: "application/json",
    bodyType: "application/json",
    token: () => refresher.token(),
    headers: { "user-agent": "Kavrel" },
  });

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
    configured: () =>
      trackerSetting("shikimoriClientId") !== "" && trackerSetting("shikimoriClientSecret") !== "",

    ...oauthSignIn({
      ctx,
      pendingKey: PENDING_KEY,
      returnAddress: SHIKIMORI_RETURN,
      answerIn: "query",
      grant: "code",
      authorizeUrl: (state) =>
        `${base()}/oauth/authorize?${new URLSearchParams({
          client_id: trackerSetting("shikimoriClientId"),
          redirect_uri: SHIKIMORI_RETURN,
          response_type: "code",
          scope: "user_rates",
          state,
        })}`,
      refusal: (q) => q.get("error_description") || "Shikimori didn't connect. Try again.",
      finish: (code) =>
        finishGrant(
          ctx,
          tokenCall({ grant_type: "authorization_code", code, redirect_uri: SHIKIMORI_RETURN }),
          "Shikimori didn't sign you in.",
        ),
    }),

    async me() {
      const u = await call("/api/users/whoami");
      if (!u?.id) throw new TrackerError("Shikimori didn't say who you are.", 0);
      return { id: num(u.id), name: str(u.nickname), avatar: absolute(u.avatar), url: absolute(u.url) };
    },

    idFromHints: malIdFromHints,

    async search(query) {
      const list = await call(`/api/mangas?search=${encodeURIComponent(query)}&limit=10`, { signed: false });
      return (Array.isArray(list) ? list : []).map(readMedia);
    },

    async getMedia(id) {
      const m = await call(`/api/mangas/${id}`, { signed: false });
      return m ? readMedia(m) : null;
    },

    getEntry: (id) =>
      mediaThenEntry(
        "Shikimori",
        () => client.getMedia(id),
        () => rateOf(id),
      ),

    getEntries: (ids) => entriesOneByOne(ids, client.getEntry),

    async save(id, patch, current) {
      const rate: Raw = {};
      if (patch.status) rate.status = STATUS_OUT[patch.status];
      if (patch.progress !== undefined) rate.chapters = patch.progress;
      if (patch.volumes !== undefined) rate.volumes = patch.volumes;
      if (patch.score !== undefined) rate.score = Math.round(patch.score / 10);
      const body = current?.entryId
        ? await call(`/api/v2/user_rates/${current.entryId}`, {
            method: "PATCH",
            body: JSON.stringify({ user_rate: rate }),
          })
        : await call("/api/v2/user_rates", {
            method: "POST",
            body: JSON.stringify({
              user_rate: {
                user_id: userId(),
                target_id: id,
                target_type: "Manga",
                status: "watching",
                ...rate,
              },
            }),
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
          out.push(listEntry(readMedia(r.manga), readRate(r)!, secondsOf(r.updated_at)));
        }
        if (rates.length < 1000) break;
      }
      return out;
    },
  };
  return client;
}
