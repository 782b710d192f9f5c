// MyAnimeList: REST v2, sign-in by authorisation code with a plain challenge (the only method its
// API takes). Complete, but without a registered client id it reports itself as not configured.
import { trackerSetting } from "../bridge/deployment";
import { malIdFromHints } from "./anilist";
import {
  emptyMedia,
  listEntry,
  num,
  readFuzzyDate,
  secondsOf,
  str,
  writeFuzzyDate,
  type Entry,
  type EntryStatus,
  type ListEntry,
  type Media,
  type MediaStatus,
  type MediaWithEntry,
  type TrackerClient,
  type TrackerContext,
} from "./common";
import {
  DAY_MS,
  finishGrant,
  form,
  grantToken,
  oauthSignIn,
  Pacer,
  refreshGrant,
  siteCaller,
  TrackerError,
  type SiteRules,
} from "./core";

type Raw = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

export const MAL_RETURN = "kavrel://mal-auth";
const PENDING_KEY = "kavrel.mal.pending";
const FIELDS = "alternative_titles,media_type,status,num_chapters,num_volumes,start_date,main_picture,nsfw";
const LIST_FIELDS =
  "start_date,finish_date,score,num_chapters_read,num_volumes_read,is_rereading,status,updated_at";

const STATUS_IN: Record<string, EntryStatus> = {
  reading: "reading",
  plan_to_read: "planning",
  completed: "completed",
  on_hold: "paused",
  dropped: "dropped",
};
const STATUS_OUT: Record<EntryStatus, string> = {
  reading: "reading",
  planning: "plan_to_read",
  completed: "completed",
  rereading: "completed",
  paused: "on_hold",
  dropped: "dropped",
};
const MEDIA_STATUS: Record<string, MediaStatus> = {
  currently_publishing: "releasing",
  finished: "finished",
  not_yet_published: "upcoming",
  discontinued: "cancelled",
  on_hiatus: "hiatus",
};
export const malStatus = (s: unknown, rereading = false): EntryStatus =>
  rereading ? "rereading" : (STATUS_IN[str(s)] ?? "reading");

/** The search text MyAnimeList takes: at least 3 characters (padded with spaces), at most 64. */
export const malQuery = (q: string) => q.padEnd(3, " ").slice(0, 64);

const api = () => trackerSetting("malApi");
const auth = () => trackerSetting("malAuth");

function readMedia(m: Raw): Media {
  const alt = m.alternative_titles ?? {};
  return {
    ...emptyMedia(num(m.id)),
    title: str(alt.en) || str(m.title),
    subtitle: alt.en && alt.en !== m.title ? str(m.title) : "",
    titles: [m.title, alt.en, alt.ja, ...(Array.isArray(alt.synonyms) ? alt.synonyms : [])].filter(
      (t) => typeof t === "string" && t,
    ),
    cover: str(m.main_picture?.medium),
    coverLarge: str(m.main_picture?.large) || str(m.main_picture?.medium),
    status: MEDIA_STATUS[str(m.status)] ?? "",
    chapters: num(m.num_chapters),
    volumes: num(m.num_volumes),
    format: str(m.media_type).replace("_", " "),
    novel: /novel/.test(str(m.media_type)),
    year: num(str(m.start_date).slice(0, 4)),
    adult: m.nsfw === "black",
    url: `https://myanimelist.net/manga/${m.id}`,
    malId: num(m.id),
  };
}

function readEntry(e: Raw | null | undefined): Entry | null {
  if (!e) return null;
  return {
    status: malStatus(e.status, !!e.is_rereading),
    progress: num(e.num_chapters_read),
    volumes: num(e.num_volumes_read),
    score: num(e.score) * 10,
    startedAt: readFuzzyDate(e.start_date),
    completedAt: readFuzzyDate(e.finish_date),
  };
}

export function makeMal(ctx: TrackerContext): TrackerClient {
  const rules: SiteRules = {
    name: "MyAnimeList",
    pacer: new Pacer(1000),
    expiry: "Your MyAnimeList sign-in expired. Connect again to keep syncing.",
    ctx,
    message: (b) =>
      str((b as Raw | null)?.message) || str((b as Raw | null)?.hint) || str((b as Raw | null)?.error),
  };

  const tokenCall = (fields: Record<string, string>) =>
    grantToken(
      rules,
      auth() + "/token",
      { client_id: trackerSetting("malClientId"), ...fields },
      { defaultSeconds: 30 * 86400 },
    );

  const refresher = refreshGrant(rules, DAY_MS, tokenCall);

  const call = siteCaller(rules, {
    url: (path) => (path.startsWith("http") ? path : api() + path),
    accept: "application/json",
    bodyType: "application/x-www-form-urlencoded",
    token: () => refresher.token(),
    anonymous: () => ({ "X-MAL-CLIENT-ID": trackerSetting("malClientId") }),
  });

  const client: TrackerClient = {
    id: "mal",
    name: "MyAnimeList",
    site: "myanimelist.net",
    color: "#2e51a2",
    bg: "#2e51a2",
    scoreStep: 10,
    customLists: false,
    login: "oauth",
    configured: () => trackerSetting("malClientId") !== "",

    ...oauthSignIn({
      ctx,
      pendingKey: PENDING_KEY,
      returnAddress: MAL_RETURN,
      answerIn: "query",
      grant: "code",
      verifier: true,
      authorizeUrl: (state, verifier) =>
        `${auth()}/authorize?${new URLSearchParams({
          response_type: "code",
          client_id: trackerSetting("malClientId"),
          code_challenge: verifier,
          code_challenge_method: "plain",
          state,
          redirect_uri: MAL_RETURN,
        })}`,
      refusal: (q) =>
        q.get("message") || q.get("error_description") || "MyAnimeList didn't connect. Try again.",
      finish: (code, _q, verifier) =>
        finishGrant(
          ctx,
          tokenCall({
            grant_type: "authorization_code",
            code,
            code_verifier: verifier,
            redirect_uri: MAL_RETURN,
          }),
          "MyAnimeList didn't sign you in.",
        ),
    }),

    async me() {
      const u = await call("/users/@me?fields=picture");
      if (!u) throw new TrackerError("MyAnimeList didn't say who you are.", 0);
      return {
        id: num(u.id),
        name: str(u.name),
        avatar: str(u.picture),
        url: `https://myanimelist.net/profile/${encodeURIComponent(str(u.name))}`,
      };
    },

    idFromHints: malIdFromHints,

    async search(query, { adult }) {
      const body = await call(
        `/manga?q=${encodeURIComponent(malQuery(query))}&limit=10&fields=${FIELDS}${adult ? "&nsfw=true" : ""}`,
      );
      const list = (body?.data ?? []).map((d: Raw) => readMedia(d.node ?? {}));
      return adult ? list : list.filter((m: Media) => !m.adult);
    },

    async getMedia(id) {
      const m = await call(`/manga/${id}?fields=${FIELDS}`);
      return m ? readMedia(m) : null;
    },

    async getEntry(id) {
      const m = await call(`/manga/${id}?fields=${FIELDS},my_list_status{${LIST_FIELDS}}`);
      if (!m) throw new TrackerError("MyAnimeList doesn't have that series anymore.", 404);
      return { media: readMedia(m), entry: readEntry(m.my_list_status) };
    },

    async getEntries(ids) {
      const out = new Map<string, MediaWithEntry>();
      for (const id of ids) out.set(String(id), await client.getEntry(id));
      return out;
    },

    async save(id, patch, current) {
      const f: Record<string, string | number | null> = {};
      if (patch.status) {
        f.status = STATUS_OUT[patch.status];
        f.is_rereading = patch.status === "rereading" ? "true" : "false";
      }
      if (patch.progress !== undefined) f.num_chapters_read = patch.progress;
      if (patch.volumes !== undefined) f.num_volumes_read = patch.volumes;
      if (patch.score !== undefined) f.score = Math.round(patch.score / 10);
      if (patch.startedAt !== undefined) f.start_date = writeFuzzyDate(patch.startedAt);
      if (patch.completedAt !== undefined) f.finish_date = writeFuzzyDate(patch.completedAt);
      const body = await call(`/manga/${id}/my_list_status`, { method: "PATCH", body: form(f) });
      return readEntry(body) ?? ({ ...(current ?? readEntry({})!), ...patch } as Entry);
    },

    async remove(id) {
      await call(`/manga/${id}/my_list_status`, { method: "DELETE" });
    },

    async fetchList() {
      const out: ListEntry[] = [];
      let next: string | null =
        `/users/@me/mangalist?fields=list_status{${LIST_FIELDS}},${FIELDS}&limit=1000&nsfw=true`;
      for (let page = 0; next && page < 40; page++) {
        const body: Raw | null = await call(next);
        for (const d of body?.data ?? []) {
          out.push(
            listEntry(
              readMedia(d.node ?? {}),
              readEntry(d.list_status)!,
              secondsOf(d.list_status?.updated_at),
            ),
          );
        }
        const link = str(body?.paging?.next);
        next = link.startsWith(api()) ? link : null;
      }
      return out;
    },
  };
  return client;
}
