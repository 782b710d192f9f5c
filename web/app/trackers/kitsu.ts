// Kitsu: JSON:API, signed in by the password grant of the registered application.
import { trackerSetting } from "../bridge/deployment";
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
import { DAY_MS, grantToken, Pacer, refreshGrant, siteCaller, TrackerError, type SiteRules } from "./core";
import { crossSiteIdsOf } from "./mangabaka";

type Raw = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

const STATUS_IN: Record<string, EntryStatus> = {
  current: "reading",
  planned: "planning",
  completed: "completed",
  on_hold: "paused",
  dropped: "dropped",
};
const STATUS_OUT: Record<EntryStatus, string> = {
  reading: "current",
  rereading: "current",
  planning: "planned",
  completed: "completed",
  paused: "on_hold",
  dropped: "dropped",
};
const MEDIA_STATUS: Record<string, MediaStatus> = {
  current: "releasing",
  finished: "finished",
  tba: "upcoming",
  unreleased: "upcoming",
  upcoming: "upcoming",
};
export const kitsuStatus = (s: unknown, reconsuming = false): EntryStatus =>
  reconsuming ? "rereading" : (STATUS_IN[str(s)] ?? "reading");

/** Kitsu keeps scores as 2 to 20. */
export const kitsuRating = (score: number): number | null =>
  score > 0 ? Math.min(20, Math.max(2, Math.round(score / 5))) : null;

const base = () => trackerSetting("kitsuBase");
const TYPE = "application/vnd.api+json";

function readMedia(m: Raw): Media {
  const a = m.attributes ?? {};
  const t = a.titles ?? {};
  const title = str(t.en) || str(t.en_us) || str(a.canonicalTitle) || str(t.en_jp);
  const p = a.posterImage ?? {};
  return {
    ...emptyMedia(str(m.id)),
    title,
    subtitle: t.en_jp && t.en_jp !== title ? str(t.en_jp) : "",
    titles: [
      a.canonicalTitle,
      ...Object.values(t),
      ...(Array.isArray(a.abbreviatedTitles) ? a.abbreviatedTitles : []),
    ].filter((x) => typeof x === "string" && x) as string[],
    cover: str(p.small) || str(p.tiny),
    coverLarge: str(p.medium) || str(p.large) || str(p.small),
    status: MEDIA_STATUS[str(a.status)] ?? "",
    chapters: num(a.chapterCount),
    volumes: num(a.volumeCount),
    format: str(a.subtype ?? a.mangaType).toLowerCase(),
    novel: /novel/i.test(str(a.subtype)),
    year: num(str(a.startDate).slice(0, 4)),
    adult: a.ageRating === "R18",
    url: `${base()}/manga/${str(a.slug) || m.id}`,
  };
}

function readEntry(e: Raw | null | undefined): Entry | null {
  if (!e) return null;
  const a = e.attributes ?? {};
  return {
    entryId: str(e.id),
    status: kitsuStatus(a.status, !!a.reconsuming),
    progress: num(a.progress),
    volumes: 0,
    score: num(a.ratingTwenty) * 5,
    startedAt: readFuzzyDate(a.startedAt),
    completedAt: readFuzzyDate(a.finishedAt),
  };
}

export function makeKitsu(ctx: TrackerContext, now: () => number = Date.now): TrackerClient {
  const rules: SiteRules = {
    name: "Kitsu",
    pacer: new Pacer(400),
    expiry: "Your Kitsu sign-in expired. Sign in again to keep syncing.",
    ctx,
  };

  const tokenCall = (fields: Record<string, string>) =>
    grantToken(
      {
        ...rules,
        message: (b) =>
          (b as Raw | null)?.error === "invalid_grant"
            ? "Kitsu didn't take that email and password."
            : str((b as Raw | null)?.error_description),
      },
      `${base()}/api/oauth/token`,
      {
        ...fields,
        client_id: trackerSetting("kitsuClientId"),
        client_secret: trackerSetting("kitsuClientSecret"),
      },
      { defaultSeconds: 30 * 86400, now },
    );

  const refresher = refreshGrant(rules, DAY_MS, tokenCall, now);

  const call = siteCaller(rules, {
    url: (path) => `${base()}/api/edge${path}`,
    accept: TYPE,
    bodyType: TYPE,
    token: () => refresher.token(),
  });

  const userId = () => str(ctx.getAuth()?.user?.id);

  async function entriesFor(ids: readonly string[]): Promise<Map<string, MediaWithEntry>> {
    const out = new Map<string, MediaWithEntry>();
    const body = await call(
      `/library-entries?filter[userId]=${userId()}&filter[mangaId]=${ids.join(",")}&filter[kind]=manga&include=manga&page[limit]=${ids.length}`,
    );
    const included = new Map<string, Raw>((body?.included ?? []).map((m: Raw) => [str(m.id), m]));
    for (const e of body?.data ?? []) {
      const mid = str(e.relationships?.manga?.data?.id);
      const m = included.get(mid);
      if (m) out.set(mid, { media: readMedia(m), entry: readEntry(e) });
    }
    const missing = ids.filter((id) => !out.has(id));
    if (missing.length > 0) {
      const media = await call(`/manga?filter[id]=${missing.join(",")}&page[limit]=${missing.length}`);
      for (const m of media?.data ?? []) out.set(str(m.id), { media: readMedia(m), entry: null });
    }
    return out;
  }

  function attributes(patch: Parameters<TrackerClient["save"]>[1]): Raw {
    const a: Raw = {};
    if (patch.status) {
      a.status = STATUS_OUT[patch.status];
      a.reconsuming = patch.status === "rereading";
    }
    if (patch.progress !== undefined) a.progress = patch.progress;
    if (patch.score !== undefined) a.ratingTwenty = kitsuRating(patch.score);
    const date = (d: Parameters<typeof writeFuzzyDate>[0]) =>
      d ? writeFuzzyDate(d) + "T00:00:00.000Z" : null;
    if (patch.startedAt !== undefined) a.startedAt = date(patch.startedAt);
    if (patch.completedAt !== undefined) a.finishedAt = date(patch.completedAt);
    return a;
  }

  const client: TrackerClient = {
    id: "kitsu",
    name: "Kitsu",
    site: "kitsu.app",
    color: "#f75239",
    bg: "#402f3f",
    scoreStep: 5,
    customLists: false,
    login: "password",
    fields: { volumes: false, dates: true },
    configured: () => trackerSetting("kitsuClientId") !== "" && trackerSetting("kitsuClientSecret") !== "",
    loginFields: [
      { name: "username", label: "Email", type: "email", autoComplete: "username" },
      { name: "password", label: "Password", type: "password", autoComplete: "current-password" },
    ],
    loginNote:
      "Kitsu signs in with your email and password. Kavrel sends them only to Kitsu and keeps just the sign-in it gets back, not your password.",

    async connectWithPassword({ username, password }) {
      ctx.finishConnect(await tokenCall({ grant_type: "password", username, password }));
    },
    handleUrl: () => false,

    async me() {
      const body = await call("/users?filter[self]=true&fields[users]=name,slug,avatar");
      const u = body?.data?.[0];
      if (!u) throw new TrackerError("Kitsu didn't say who you are.", 0);
      const a = u.attributes ?? {};
      return {
        id: str(u.id),
        name: str(a.name),
        avatar: str(a.avatar?.small ?? a.avatar?.original),
        url: `${base()}/users/${str(a.slug) || u.id}`,
      };
    },

    async idFromHints(h) {
      const cross = await crossSiteIdsOf(h);
      if (cross?.kitsu) return str(cross.kitsu);
      const [site, id] = h.anilistId
        ? ["anilist/manga", h.anilistId]
        : h.malId
          ? ["myanimelist/manga", h.malId]
          : ["", 0];
      if (!site) return null;
      try {
        const body = await call(
          `/mappings?filter[externalSite]=${site}&filter[externalId]=${id}&include=item`,
          { signed: false },
        );
        const m = (body?.included ?? []).find((x: Raw) => x.type === "manga");
        return m ? str(m.id) : null;
      } catch {
        return null;
      }
    },

    async search(query) {
      const body = await call(`/manga?filter[text]=${encodeURIComponent(query)}&page[limit]=10`, {
        signed: false,
      });
      return (body?.data ?? []).map(readMedia);
    },

    async getMedia(id) {
      const body = await call(`/manga/${id}`, { signed: false });
      return body?.data ? readMedia(body.data) : null;
    },

    async getEntry(id) {
      const got = (await entriesFor([str(id)])).get(str(id));
      if (!got) throw new TrackerError("Kitsu doesn't have that series anymore.", 404);
      return got;
    },

    async getEntries(ids) {
      const out = new Map<string, MediaWithEntry>();
      const list = ids.map(str);
      for (let i = 0; i < list.length; i += 20)
        for (const [k, v] of await entriesFor(list.slice(i, i + 20))) out.set(k, v);
      return out;
    },

    async save(id, patch, current) {
      const a = attributes(patch);
      let body: Raw | null;
      if (current?.entryId) {
        body = await call(`/library-entries/${current.entryId}`, {
          method: "PATCH",
          body: JSON.stringify({ data: { type: "libraryEntries", id: str(current.entryId), attributes: a } }),
        });
      } else {
        body = await call("/library-entries", {
          method: "POST",
          body: JSON.stringify({
            data: {
              type: "libraryEntries",
              attributes: { status: "current", ...a },
              relationships: {
                user: { data: { type: "users", id: userId() } },
                media: { data: { type: "manga", id: str(id) } },
              },
            },
          }),
        });
      }
      const entry = readEntry(body?.data);
      if (!entry) throw new TrackerError("Kitsu didn't save that.", 0);
      return entry;
    },

    async remove(_id, current) {
      if (current?.entryId) await call(`/library-entries/${current.entryId}`, { method: "DELETE" });
    },

    async fetchList(user) {
      const out: ListEntry[] = [];
      for (let offset = 0; offset <= 20000; offset += 500) {
        const body = await call(
          `/library-entries?filter[userId]=${user.id}&filter[kind]=manga&include=manga&page[limit]=500&page[offset]=${offset}`,
        );
        const included = new Map<string, Raw>((body?.included ?? []).map((m: Raw) => [str(m.id), m]));
        for (const e of body?.data ?? []) {
          const m = included.get(str(e.relationships?.manga?.data?.id));
          if (!m) continue;
          out.push(listEntry(readMedia(m), readEntry(e)!, secondsOf(e.attributes?.updatedAt)));
        }
        if (!body?.links?.next) break;
      }
      return out;
    },
  };
  return client;
}
