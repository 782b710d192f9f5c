// Fake tracking sites on 127.0.0.1 for the browser tests, one per site: AniList (GraphQL),
// MangaBaka (REST with a token header), Kitsu (JSON:API with a password grant that checks the
// application's id and secret) and MangaUpdates (REST with a session login). Each knows the
// `series` it is given ({id, title, chapters, status}), keeps the user's list in `entries`
// (id → entry) and logs every request ("METHOD /path?query" and the parsed body) in `requests`.
// `fail(fn)` sets a hook that may answer a request with a status of its own (fn(req) → number).
import { createServer } from "node:http";

function serve(handle) {
  const requests = [];
  let hook = null;
  const server = createServer((req, res) => {
    let raw = "";
    req.on("data", (d) => (raw += d));
    req.on("end", () => {
      const url = new URL(req.url, "http://127.0.0.1");
      let body;
      try {
        body = raw ? JSON.parse(raw) : null;
      } catch {
        body = Object.fromEntries(new URLSearchParams(raw));
      }
      const entry = {
        method: req.method,
        path: url.pathname,
        query: url.search,
        url: url.pathname + url.search,
        body,
        headers: req.headers,
      };
      requests.push(entry);
      const send = (status, value, type = "application/json", headers = {}) => {
        res.writeHead(status, {
          "Content-Type": type,
          "Access-Control-Allow-Origin": "*",
          "Access-Control-Allow-Headers": "*",
          "Access-Control-Allow-Methods": "*",
          ...headers,
        });
        res.end(value === undefined ? "" : JSON.stringify(value));
      };
      if (req.method === "OPTIONS") return send(204);
      const forced = hook?.(entry);
      // A forced failure says nothing of its own, so the program's own wording shows.
      if (forced)
        return send(forced, undefined, "application/json", forced === 429 ? { "retry-after": "1" } : {});
      try {
        handle(entry, send, url);
      } catch (e) {
        send(500, { message: String(e) });
      }
    });
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => {
      const base = `http://127.0.0.1:${server.address().port}`;
      resolve({
        base,
        requests,
        fail: (fn) => (hook = fn),
        close: () => new Promise((r) => server.close(r)),
      });
    }),
  );
}

const match = (series, q) =>
  series.filter((s) =>
    s.title.toLowerCase().includes(
      String(q ?? "")
        .trim()
        .toLowerCase(),
    ),
  );

/** AniList: POST / with {query, variables}; the token "al-token" is the signed-in user 7. */
export async function startFakeAniList({ series }) {
  const entries = new Map();
  const media = (s) => ({
    id: s.id,
    title: { romaji: s.title, english: s.title, native: null },
    synonyms: [],
    format: "MANGA",
    status: s.status ?? "RELEASING",
    chapters: s.chapters ?? null,
    volumes: null,
    isAdult: false,
    startDate: { year: 2020 },
    coverImage: { medium: "", large: "" },
    siteUrl: `https://anilist.example/manga/${s.id}`,
  });
  const entryOf = (id) => entries.get(id) ?? null;
  const fake = await serve((r, send) => {
    const q = String(r.body?.query ?? "");
    const v = r.body?.variables ?? {};
    const signed = r.headers.authorization === "Bearer al-token";
    if (/Viewer/.test(q)) {
      if (!signed) return send(200, { errors: [{ message: "Invalid token", status: 401 }] });
      return send(200, {
        data: {
          Viewer: {
            id: 7,
            name: "alreader",
            avatar: { medium: "" },
            siteUrl: "https://anilist.example/user/alreader",
          },
        },
      });
    }
    if (/SaveMediaListEntry/.test(q)) {
      if (!signed) return send(200, { errors: [{ message: "Unauthorized", status: 401 }] });
      const had = entryOf(v.mediaId) ?? {
        id: 900 + v.mediaId,
        status: "CURRENT",
        progress: 0,
        progressVolumes: 0,
        score: 0,
        startedAt: {},
        completedAt: {},
      };
      const next = { ...had };
      for (const k of ["status", "progress", "progressVolumes", "startedAt", "completedAt"])
        if (k in v) next[k] = v[k];
      if ("scoreRaw" in v) next.score = v.scoreRaw;
      entries.set(v.mediaId, next);
      return send(200, { data: { SaveMediaListEntry: next } });
    }
    if (/id_in/.test(q)) {
      const list = series.filter((s) => (v.ids ?? []).includes(s.id));
      return send(200, {
        data: {
          Page: { media: list.map((s) => ({ ...media(s), mediaListEntry: signed ? entryOf(s.id) : null })) },
        },
      });
    }
    if (/Page\(perPage:10\)/.test(q))
      return send(200, { data: { Page: { media: match(series, v.q).map(media) } } });
    if (/MediaListCollection/.test(q)) {
      const list = [...entries.entries()].map(([id, e]) => ({
        ...e,
        updatedAt: 0,
        media: media(series.find((s) => s.id === id)),
      }));
      return send(200, {
        data: {
          MediaListCollection: {
            hasNextChunk: false,
            lists: [{ name: "Reading", isCustomList: false, entries: list }],
          },
        },
      });
    }
    if (/Media\(id/.test(q)) {
      const s = series.find((x) => x.id === v.id);
      if (!s) return send(200, { data: { Media: null } });
      return send(200, {
        data: { Media: { ...media(s), idMal: null, mediaListEntry: signed ? entryOf(s.id) : null } },
      });
    }
    send(400, { errors: [{ message: "unknown query" }] });
  });
  return { ...fake, entries };
}

/** MangaBaka: the token "mb-token" reads and writes the library of user "bakauser". */
export async function startFakeMangaBaka({ series, slow = "", delayMs = 1500 }) {
  const entries = new Map();
  let slowAnswered = 0;
  const record = (s) => ({
    id: s.id,
    title: s.title,
    status: s.status ?? "releasing",
    total_chapters: s.chapters ?? null,
    state: "active",
    source: {},
  });
  const fake = await serve((r, send) => {
    const signed = r.headers["x-api-key"] === "mb-token";
    const p = r.path.replace(/^\/v1/, "");
    if (p === "/my/profile")
      return signed
        ? send(200, { data: { id: "u1", nickname: "bakauser", rating_steps: 1 } })
        : send(401, { message: "bad key" });
    if (p === "/series/search") {
      const q = new URLSearchParams(r.query).get("q");
      const answer = () => send(200, { data: match(series, q).map(record) });
      // A search for `slow` answers late, so a later search can overtake it.
      if (slow && q === slow)
        return setTimeout(() => {
          answer();
          slowAnswered++;
        }, delayMs);
      return answer();
    }
    let m = /^\/series\/(\d+)$/.exec(p);
    if (m) {
      const s = series.find((x) => x.id === Number(m[1]));
      return s ? send(200, { data: record(s) }) : send(404, { message: "not found" });
    }
    m = /^\/my\/library\/(\d+)$/.exec(p);
    if (m) {
      if (!signed) return send(401, { message: "bad key" });
      const id = Number(m[1]);
      if (r.method === "GET")
        return entries.has(id) ? send(200, { data: entries.get(id) }) : send(404, { message: "none" });
      if (r.method === "DELETE") return (entries.delete(id), send(204));
      if (r.method === "PATCH" && !entries.has(id)) return send(404, { message: "none" });
      const next = { ...(entries.get(id) ?? {}), ...r.body };
      entries.set(id, next);
      return send(200, { data: next });
    }
    if (p === "/my/library") {
      if (!signed) return send(401, { message: "bad key" });
      const data = [...entries.entries()].map(([id, e]) => ({
        ...e,
        series: record(series.find((s) => s.id === id)),
      }));
      return send(200, { data, pagination: { next: null } });
    }
    if (/^\/source\//.test(p)) return send(200, { data: [] });
    send(404, { message: "no route" });
  });
  /** How many searches for `slow` have been answered. */
  return { ...fake, entries, slowAnswered: () => slowAnswered };
}

/** Kitsu: the password grant takes `email`/`password` with the given client id and secret. */
export async function startFakeKitsu({
  series,
  clientId,
  clientSecret,
  email = "reader@example.com",
  password = "pw",
}) {
  const entries = new Map(); // manga id → library entry
  const manga = (s) => ({
    id: String(s.id),
    type: "manga",
    attributes: {
      canonicalTitle: s.title,
      titles: { en: s.title },
      slug: `s${s.id}`,
      status: s.status ?? "current",
      chapterCount: s.chapters ?? null,
      posterImage: null,
    },
  });
  const entryJson = (id, e) => ({
    id: e.id,
    type: "libraryEntries",
    attributes: e.attributes,
    relationships: { manga: { data: { id: String(id), type: "manga" } } },
  });
  let nextEntry = 500;
  const fake = await serve((r, send) => {
    if (r.path === "/api/oauth/token") {
      const b = r.body ?? {};
      if (b.client_id !== clientId || b.client_secret !== clientSecret)
        return send(401, { error: "invalid_client", error_description: "Client authentication failed." });
      if (b.grant_type === "password" && (b.username !== email || b.password !== password))
        return send(400, {
          error: "invalid_grant",
          error_description: "The provided authorization grant is invalid.",
        });
      return send(200, {
        access_token: "kitsu-token",
        refresh_token: "kitsu-refresh",
        expires_in: 30 * 86400,
      });
    }
    const signed = r.headers.authorization === "Bearer kitsu-token";
    const p = r.path.replace(/^\/api\/edge/, "");
    const q = new URLSearchParams(r.query);
    if (p === "/users")
      return signed
        ? send(200, { data: [{ id: "42", attributes: { name: "kitsureader", slug: "kitsureader" } }] })
        : send(401, { errors: [{ title: "Unauthorized" }] });
    if (p === "/manga") {
      if (q.get("filter[text]") !== null)
        return send(200, { data: match(series, q.get("filter[text]")).map(manga) });
      const ids = (q.get("filter[id]") ?? "").split(",").map(Number);
      return send(200, { data: series.filter((s) => ids.includes(s.id)).map(manga) });
    }
    if (/^\/manga\/\d+$/.test(p)) {
      const s = series.find((x) => x.id === Number(p.split("/")[2]));
      return s ? send(200, { data: manga(s) }) : send(404, { errors: [] });
    }
    if (p === "/library-entries" && r.method === "GET") {
      if (!signed) return send(401, { errors: [{ title: "Unauthorized" }] });
      const ids = q.get("filter[mangaId]")
        ? q.get("filter[mangaId]").split(",").map(Number)
        : [...entries.keys()];
      const hits = ids.filter((id) => entries.has(id));
      return send(200, {
        data: hits.map((id) => entryJson(id, entries.get(id))),
        included: hits.map((id) => manga(series.find((s) => s.id === id))),
        links: {},
      });
    }
    if (p === "/library-entries" && r.method === "POST") {
      if (!signed) return send(401, { errors: [{ title: "Unauthorized" }] });
      const id = Number(r.body.data.relationships.media.data.id);
      const e = { id: String(nextEntry++), attributes: { ...r.body.data.attributes } };
      entries.set(id, e);
      return send(201, { data: entryJson(id, e) });
    }
    const m = /^\/library-entries\/(\d+)$/.exec(p);
    if (m) {
      if (!signed) return send(401, { errors: [{ title: "Unauthorized" }] });
      const hit = [...entries.entries()].find(([, e]) => e.id === m[1]);
      if (!hit) return send(404, { errors: [] });
      if (r.method === "DELETE") return (entries.delete(hit[0]), send(204));
      hit[1].attributes = { ...hit[1].attributes, ...r.body.data.attributes };
      return send(200, { data: entryJson(hit[0], hit[1]) });
    }
    if (p === "/mappings") return send(200, { data: [], included: [] });
    send(404, { errors: [{ title: "no route" }] });
  });
  return { ...fake, entries };
}

/** MangaUpdates: "/account/login" takes `username`/`password` and gives a session for user 77. */
export async function startFakeMangaUpdates({ series, username = "mureader", password = "pw" }) {
  const entries = new Map(); // series id → {list_id, status: {chapter, volume}}
  const record = (s) => ({
    series_id: s.id,
    title: s.title,
    type: "Manga",
    status: s.statusText ?? "5 Volumes (Ongoing)",
    completed: false,
    latest_chapter: s.chapters ?? 0,
    url: `https://mu.example/${s.id}`,
  });
  const fake = await serve((r, send) => {
    const p = r.path.replace(/^\/v1/, "");
    if (p === "/account/login") {
      if (r.body?.username === username && r.body?.password === password)
        return send(200, { status: "success", context: { session_token: "mu-token", uid: 77 } });
      return send(401, { status: "exception", reason: "Invalid username or password." });
    }
    const signed = r.headers.authorization === "Bearer mu-token";
    if (p === "/members/77")
      return signed
        ? send(200, { user_id: 77, username })
        : send(401, { status: "exception", reason: "Unauthorized" });
    if (p === "/series/search")
      return send(200, { results: match(series, r.body?.search).map((s) => ({ record: record(s) })) });
    let m = /^\/series\/(\d+)$/.exec(p);
    if (m) {
      const s = series.find((x) => x.id === Number(m[1]));
      return s ? send(200, record(s)) : send(404, { status: "exception", reason: "not found" });
    }
    if (/^\/series\/\d+\/rating$/.test(p)) return send(404, { status: "exception", reason: "no rating" });
    m = /^\/lists\/series\/(\d+)$/.exec(p);
    if (m) {
      if (!signed) return send(401, { status: "exception", reason: "Unauthorized" });
      const e = entries.get(Number(m[1]));
      return e ? send(200, e) : send(404, { status: "exception", reason: "not on a list" });
    }
    if (p === "/lists/series" || p === "/lists/series/update") {
      if (!signed) return send(401, { status: "exception", reason: "Unauthorized" });
      for (const item of r.body ?? [])
        entries.set(item.series.id, { list_id: item.list_id, status: item.status });
      return send(200, { status: "success" });
    }
    m = /^\/lists\/(\d)\/search$/.exec(p);
    if (m) {
      const items = [...entries.entries()]
        .filter(([, e]) => e.list_id === Number(m[1]))
        .map(([id, e]) => ({
          record: {
            series: { id, title: series.find((s) => s.id === id)?.title ?? "", url: "" },
            list_id: e.list_id,
            status: e.status,
          },
        }));
      return send(200, { results: items });
    }
    send(404, { status: "exception", reason: "no route" });
  });
  return { ...fake, entries };
}
