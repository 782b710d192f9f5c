// The maker's web service as the browser tests need it, on 127.0.0.1 with a free port: the news
// ("/api/news"), the update feed ("/updates/latest.json") and its package ("/pkg"), the account's
// five sync documents and the catalogue. Each test sets what the routes answer; later routes join
// this one fake. With `state.silent` on it takes every request and never answers.
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";

export async function startFakeService() {
  const state = {
    news: { status: 200, body: { items: [] } },
    feed: null,
    package: Buffer.alloc(0),
    // The package goes out in this many pieces, this far apart, without a length when chunked.
    pieces: 1,
    pieceDelayMs: 0,
    chunked: false,
    // Every request is taken and never answered while this is on (a service that hangs).
    silent: false,
    // A promise the last piece waits for, so a test can see the download while it runs.
    hold: null,
  };
  const requests = [];
  const sync = syncState();
  const desktop = desktopLink(state);
  const contrib = contribState();
  const readers = readersState();
  const profile = ownProfileState();
  const server = createServer(async (req, res) => {
    requests.push(`${req.method} ${req.url}`);
    if (state.silent) return;
    if (await desktop(req, res)) return;
    if (serveSync(sync, req, res)) return;
    if (await serveReaders(readers, req, res)) return;
    if (serveContrib(contrib, req, res)) return;
    if (await serveOwnProfile(profile, base, req, res)) return;
    if (req.url === "/api/news") {
      res.writeHead(state.news.status, { "Content-Type": "application/json" });
      return res.end(JSON.stringify(state.news.body));
    }
    if (req.url === "/updates/latest.json" && state.feed) {
      res.writeHead(200, { "Content-Type": "application/json" });
      return res.end(JSON.stringify(state.feed));
    }
    if (req.url === "/pkg") {
      const headers = { "Content-Type": "application/octet-stream" };
      if (!state.chunked) headers["Content-Length"] = String(state.package.length);
      res.writeHead(200, headers);
      const size = Math.ceil(state.package.length / state.pieces);
      let i = 0;
      const next = async () => {
        if (i >= state.package.length) return res.end();
        if (i + size >= state.package.length) await state.hold;
        res.write(state.package.subarray(i, i + size));
        i += size;
        setTimeout(next, state.pieceDelayMs);
      };
      return next();
    }
    res.writeHead(404).end();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  sync.base = base;
  return {
    base,
    state,
    sync,
    contrib,
    readers,
    profile,
    requests,
    close: () => {
      // Requests left unanswered on purpose would keep the server open.
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// ---- Desktop sign-in by link code -------------------------------------------------------------
// "/api/desktop/start|poll|exchange" (the desktop, cross-origin), "/api/desktop/approve" (the link
// page, same origin, with the web session's bearer) and the built link page itself. A test sets
// `state.desktopStart` to a status to make the start fail, and reads `state.approvals`.
const LINK_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
export const LINKED_USER = { id: "user_1", email: "reader@example.test", name: "Robin", imageUrl: "" };

function desktopLink(state) {
  state.desktopStart = 200;
  state.codes = new Map(); // code -> { secret, status, token }
  state.approvals = [];
  return async (req, res) => {
    const path = (req.url ?? "").split("?")[0];
    if (path === "/desktop-login.html" && req.method === "GET") {
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      res.end(readFileSync(join(process.env.KAVREL_WEB_DIST ?? "", "desktop-login.html")));
      return true;
    }
    if (!path.startsWith("/api/desktop/")) return false;
    if (req.method === "OPTIONS") {
      res.writeHead(204, {
        ...CORS,
        "Access-Control-Allow-Headers": "content-type, authorization",
        "Access-Control-Allow-Methods": "POST",
      });
      res.end();
      return true;
    }
    const body = (await readBody(req)) ?? {};
    if (path === "/api/desktop/start") {
      if (state.desktopStart !== 200) return (json(res, state.desktopStart, { error: "down" }), true);
      const raw = [...randomBytes(12)].map((b) => LINK_ALPHABET[b % LINK_ALPHABET.length]).join("");
      const code = raw.replace(/(.{4})(?=.)/g, "$1-");
      state.codes.set(code, { secret: randomBytes(16).toString("hex"), status: "pending", token: "" });
      return (json(res, 200, { code, secret: state.codes.get(code).secret }), true);
    }
    if (path === "/api/desktop/poll") {
      const entry = state.codes.get(body.code);
      if (!entry || entry.secret !== body.secret)
        return (json(res, 404, { detail: "This code is invalid or has expired." }), true);
      if (entry.status !== "approved") return (json(res, 200, { status: "pending" }), true);
      return (json(res, 200, { status: "approved", token: entry.token, user: LINKED_USER }), true);
    }
    if (path === "/api/desktop/approve") {
      state.approvals.push({ code: body.code, auth: req.headers.authorization ?? "" });
      const entry = state.codes.get(body.code);
      if (!/^Bearer .+/.test(req.headers.authorization ?? ""))
        return (json(res, 401, { detail: "Sign in first." }), true);
      if (!entry) return (json(res, 404, { detail: "That code is invalid or has expired." }), true);
      entry.status = "approved";
      entry.token = `desk-${randomBytes(8).toString("hex")}`;
      return (json(res, 200, { ok: true }), true);
    }
    if (path === "/api/desktop/exchange") {
      const entry = state.codes.get(body.code);
      if (!entry || entry.status !== "approved")
        return (json(res, 404, { detail: "That code is invalid or has expired." }), true);
      return (json(res, 200, { token: entry.token, user: LINKED_USER }), true);
    }
    return (json(res, 404, { detail: "Not found" }), true);
  };
}

/**
 * A minisign key pair made by Debian's minisign; `sign` answers a package's ".minisig" text, its
 * trusted comment naming `version` as a release's does (minisign's own comment without one).
 */
export function minisignKeys() {
  const dir = mkdtempSync(join(tmpdir(), "kavrel-minisign-"));
  const pub = join(dir, "key.pub");
  const sec = join(dir, "key.sec");
  execFileSync("minisign", ["-G", "-W", "-q", "-p", pub, "-s", sec], { stdio: "ignore" });
  return {
    /** The deployment setting: the Base64 of the two-line public-key file. */
    pubkey: Buffer.from(readFileSync(pub, "utf8")).toString("base64"),
    sign(content, version) {
      const file = join(dir, "package");
      writeFileSync(file, content);
      const trusted = version ? ["-t", `timestamp:1766224800\tfile:kavrel\tversion:${version}`] : [];
      execFileSync(
        "minisign",
        ["-S", "-W", "-q", ...trusted, "-s", sec, "-m", file, "-x", `${file}.minisig`],
        {
          stdio: "ignore",
        },
      );
      return readFileSync(`${file}.minisig`, "utf8");
    },
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

/**
 * The update feed offering `version` for linux-x86_64 at `base`/pkg with its signature; `plugins`
 * lists the plug-ins' release entries by id ({version, new, improved, fixed}).
 */
export function updateFeed(base, version, signature, notes = "", plugins = {}) {
  return {
    version,
    pub_date: "2026-12-20T10:00:00Z",
    notes,
    platforms: {
      "linux-x86_64": { url: `${base}/pkg`, signature: Buffer.from(signature).toString("base64") },
    },
    plugins,
  };
}

// ---------------------------------------------------------------------------------------------
// Account sync and catalogue: the five documents of the one account in memory (any bearer), and
// the catalogue's index, overlay, updates feed and plans. `plansStatus` set to 429 or 500 makes
// the plans call fail that way; `plansAsked` lists the ids of every plans call.

function syncState() {
  return {
    base: "",
    settings: { settings: {}, updatedAt: 0 },
    progress: { entries: {} },
    follows: { ids: [] },
    collections: { status: {}, collections: [], updatedAt: 0 },
    downloads: { items: [] },
    index: [],
    overlay: { added: [], edits: {} },
    updates: { updates: {}, windowDays: 7 },
    plans: {},
    plansStatus: 200,
    plansDetail: "",
    plansAsked: [],
    cover: null,
    // More cover images by path under "/covers/" (for example "/covers/201.jpg"), JPEG bytes.
    covers: {},
    // "/api/covers": series id → {volume number → image address}; every lookup is kept in `coversAsked`.
    volumeCovers: {},
    coversAsked: [],
  };
}

const CORS = {
  "Access-Control-Allow-Origin": "*",
  "Access-Control-Allow-Headers": "authorization, content-type, accept",
  "Access-Control-Allow-Methods": "GET, PUT, POST, DELETE, OPTIONS",
};

export function json(res, status, body) {
  res.writeHead(status, { ...CORS, "Content-Type": "application/json" });
  res.end(body === undefined ? "" : JSON.stringify(body));
}

export function readBody(req) {
  return new Promise((resolve) => {
    const parts = [];
    req.on("data", (c) => parts.push(c));
    req.on("end", () => {
      try {
        resolve(JSON.parse(Buffer.concat(parts).toString("utf8") || "null"));
      } catch {
        resolve(null);
      }
    });
  });
}

function progressMerge(stored, incoming) {
  for (const [k, e] of Object.entries(incoming ?? {}))
    if (e && typeof e === "object" && (e.updatedAt ?? 0) > (stored[k]?.updatedAt ?? -1)) stored[k] = e;
}

const DOCS = ["settings", "progress", "follows", "collections", "downloads"];

/** Answers the sync and catalogue paths; false for every other path. */
function serveSync(sync, req, res) {
  const url = new URL(req.url, "http://fake");
  const path = url.pathname;
  const name = path.replace(/^\/api\//, "");
  const catalogue =
    path.startsWith("/api/catalog/") ||
    path === "/api/contrib/catalog" ||
    path.startsWith("/covers/") ||
    path === "/api/covers";
  if (!DOCS.includes(name) && !catalogue) return false;
  if (req.method === "OPTIONS") {
    res.writeHead(204, CORS);
    res.end();
    return true;
  }
  if (path.startsWith("/covers/")) {
    const bytes = path === "/covers/cover.jpg" ? sync.cover : sync.covers[path];
    res.writeHead(bytes ? 200 : 404, { ...CORS, "Content-Type": "image/jpeg" });
    res.end(bytes ?? "");
    return true;
  }
  if (path === "/api/covers") return (serveVolumeCovers(sync, url, res), true);
  if (path === "/api/catalog/index") return (json(res, 200, sync.index), true);
  if (path === "/api/contrib/catalog") return (json(res, 200, sync.overlay), true);
  if (path === "/api/catalog/updates") return (json(res, 200, sync.updates), true);
  if (path === "/api/catalog/plans") {
    const ids = (url.searchParams.get("ids") ?? "").split(",").filter(Boolean);
    sync.plansAsked.push(ids);
    if (sync.plansStatus !== 200)
      return (json(res, sync.plansStatus, sync.plansDetail ? { detail: sync.plansDetail } : undefined), true);
    const plans = {};
    const missing = [];
    for (const id of ids)
      if (sync.plans[id]) plans[id] = sync.plans[id];
      else missing.push(id);
    return (json(res, 200, { plans, missing }), true);
  }
  if (catalogue) return (json(res, 404, { detail: "Not found" }), true);
  if (!/^Bearer .+/.test(req.headers.authorization ?? ""))
    return (json(res, 401, { detail: "Not signed in" }), true);
  if (req.method === "GET") return (json(res, 200, sync[name]), true);
  readBody(req).then((body) => {
    if (!body || typeof body !== "object") return json(res, 400, { detail: "Bad body" });
    if (name === "settings")
      sync.settings = { settings: body.settings ?? {}, updatedAt: Number(body.updatedAt) || Date.now() };
    else if (name === "progress") progressMerge(sync.progress.entries, body.entries);
    else if (name === "follows") sync.follows = { ids: (body.ids ?? []).map(String) };
    else if (name === "collections")
      sync.collections = { status: body.status, collections: body.collections, updatedAt: Date.now() };
    else if (name === "downloads" && req.method === "POST") sync.downloads.items.push(body);
    else return json(res, 405, { detail: "Method not allowed" });
    return name === "follows" || name === "downloads" ? json(res, 204) : json(res, 200, sync[name]);
  });
  return true;
}

// ---------------------------------------------------------------------------------------------
// Requests and contributions: a seeded public board and the one account's requests, its
// contributions with their summary, the review queue (answered only while `admin` is on), and
// lookups for one AniList and one MangaDex address. `fail` set to 404 or 502 makes every
// "/api/contrib/" call answer that status with an HTML page, "nonjson" a 200 HTML page;
// `allFails` makes the public board fail. Sent bodies are kept in `submitted` and `reviews`.

export const ANILIST_LINK = "https://anilist.co/manga/30002";
export const MANGADEX_LINK = "https://mangadex.org/title/a1c7c817-4e59-43b7-9365-09675a149a6f";

function contribState() {
  const now = Math.floor(Date.now() / 1000);
  return {
    admin: false,
    fail: null,
    allFails: false,
    board: [
      {
        id: "r1",
        type: "series",
        title: "Tide Atlas",
        body: "Please add the later volumes.",
        status: "in_progress",
        private: false,
        created: now - 86400,
      },
      {
        id: "r2",
        type: "feature",
        title: "<b>Bold</b> reading <script>x()</script>",
        body: null,
        status: "completed",
        private: false,
        created_at: (now - 172800) * 1000,
      },
      {
        id: "r3",
        type: "bug",
        title: "Crash on open",
        body: "It crashes.",
        status: "rejected",
        private: false,
        created: new Date((now - 3 * 86400) * 1000).toISOString(),
      },
    ],
    mine: [
      {
        id: "m1",
        type: "feature",
        title: "Dark covers",
        body: "A mode.",
        status: "new",
        private: true,
        created: now - 3600,
      },
    ],
    items: [],
    max_pending: 10,
    month: { points: 13, rank: 4 },
    all: { points: 40, rank: 12 },
    queue: [],
    submitted: [],
    reviews: [],
    withdrawn: [],
    lookups: {
      [ANILIST_LINK]: {
        source: "AniList",
        fields: {
          title: "Harbor Lights",
          author: "Mika Oda",
          status: "Completed",
          volumes: 3,
          chapters: 24,
          genres: ["Drama", "Slice of Life"],
          coverImage: "https://example.test/cover.jpg",
          description: "A lighthouse keeper's daughter.",
          volumePlan: [{ n: 1, chapters: [1, 2, 3, 4, 5, 6, 7, 8] }],
        },
      },
      [MANGADEX_LINK]: {
        source: "MangaDex",
        fields: { title: "Tide Atlas", status: "Ongoing", volumes: 4, chapters: 20 },
      },
    },
    nextId: 100,
  };
}

const page = (res, status) => {
  res.writeHead(status, { ...CORS, "Content-Type": "text/html" });
  res.end("<html><body>Not here</body></html>");
};

function serveContrib(c, req, res) {
  const url = new URL(req.url, "http://fake");
  const path = url.pathname;
  if (!path.startsWith("/api/requests") && !path.startsWith("/api/contrib/")) return false;
  if (req.method === "OPTIONS") {
    res.writeHead(204, CORS);
    res.end();
    return true;
  }
  if (!/^Bearer .+/.test(req.headers.authorization ?? ""))
    return (json(res, 401, { detail: "Not signed in" }), true);
  const isContrib = path.startsWith("/api/contrib/");
  if (isContrib && c.fail === "nonjson") return (page(res, 200), true);
  if (isContrib && c.fail) return (page(res, c.fail), true);
  readBody(req).then((body) => {
    const m = (re) => re.exec(path);
    let g;
    if (req.method === "GET" && path === "/api/requests/mine")
      return json(res, 200, {
        requests: c.mine,
        hasActive: c.mine.some((r) => r.status === "new" || r.status === "in_progress"),
      });
    if (req.method === "GET" && path === "/api/requests/all") {
      if (c.allFails) return json(res, 500, { detail: "Board down" });
      return json(res, 200, { requests: [...c.mine.map((r) => ({ ...r, mine: true })), ...c.board] });
    }
    if (req.method === "POST" && path === "/api/requests") {
      const r = {
        id: `m${c.nextId++}`,
        type: body.type,
        title: body.title,
        body: body.body,
        private: body.private === true,
        status: "new",
        created: Math.floor(Date.now() / 1000),
      };
      c.mine.unshift(r);
      return json(res, 200, { ...r, mine: true });
    }
    if (req.method === "POST" && (g = m(/^\/api\/requests\/([^/]+)\/privacy$/))) {
      const r = c.mine.find((x) => x.id === decodeURIComponent(g[1]));
      if (!r) return json(res, 404, { detail: "No such request." });
      r.private = body.private === true;
      return json(res, 200, { private: r.private });
    }
    if (req.method === "GET" && path === "/api/contrib/mine")
      return json(res, 200, {
        items: c.items,
        max_pending: c.max_pending,
        admin: c.admin,
        month: c.month,
        all: c.all,
      });
    if (req.method === "GET" && path === "/api/contrib/lookup") {
      const found = c.lookups[url.searchParams.get("url") ?? ""];
      return found ? json(res, 200, found) : json(res, 422, { detail: "That link isn't one we can read." });
    }
    if (req.method === "POST" && path === "/api/contrib/submit") {
      c.submitted.push(body);
      const item = {
        id: `c${c.nextId++}`,
        kind: body.kind,
        status: "pending",
        series_id: body.series_id,
        series_title: body.series_title,
        fields: body.fields,
        link: body.link,
        note: body.note,
        points: 0,
        created: Date.now(),
      };
      c.items.unshift(item);
      return json(res, 200, item);
    }
    if (req.method === "DELETE" && (g = m(/^\/api\/contrib\/item\/([^/]+)$/))) {
      c.withdrawn.push(decodeURIComponent(g[1]));
      c.items = c.items.filter((i) => i.id !== decodeURIComponent(g[1]));
      return json(res, 204);
    }
    if (req.method === "GET" && path === "/api/contrib/queue") {
      if (!c.admin) return json(res, 403, { detail: "Reviewers only." });
      return json(res, 200, { items: c.queue });
    }
    if (req.method === "POST" && (g = m(/^\/api\/contrib\/item\/([^/]+)\/review$/))) {
      if (!c.admin) return json(res, 403, { detail: "Reviewers only." });
      c.reviews.push({ id: decodeURIComponent(g[1]), ...body });
      c.queue = c.queue.filter((i) => i.id !== decodeURIComponent(g[1]));
      return json(res, 204);
    }
    return page(res, 404);
  });
  return true;
}

/**
 * Catalogue records for series titles (ids from `firstId` on), each with a cover of its own colour
 * at base/covers/{id}.jpg drawn by ImageMagick; `sync` is the fake's sync state that serves them.
 */
export function catalogueRecords(sync, titles, { firstId = 201 } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "kavrel-covers-"));
  const colours = ["#3b6fd8", "#d8573b", "#3bb07a", "#b03bd8", "#d8b23b", "#3bc4d8"];
  const records = titles.map((title, i) => {
    const id = firstId + i;
    const file = join(dir, `${id}.jpg`);
    execFileSync("convert", ["-size", "200x300", `xc:${colours[i % colours.length]}`, file]);
    sync.covers[`/covers/${id}.jpg`] = readFileSync(file);
    return {
      id,
      title,
      author: `Author ${String.fromCharCode(65 + i)}`,
      status: i % 2 === 0 ? "Ongoing" : "Completed",
      vols: (i % 3) + 1,
      chaps: (i + 1) * 7,
      coverImage: `${sync.base}/covers/${id}.jpg`,
      genres: ["Drama"],
    };
  });
  rmSync(dir, { recursive: true, force: true });
  return records;
}

// ---------------------------------------------------------------------------------------------
// A generated catalogue of about 150 series for the Discover page: deterministic titles, genres and
// tags (a few adult-tagged or marked adult), scores, popularity, addition dates over the last months,
// volume plans, an updates feed, and some series without a cover whose volume covers come from
// "/api/covers". Covers are six coloured JPEGs drawn once.

function serveVolumeCovers(sync, url, res) {
  const id = url.searchParams.get("seriesId") ?? "";
  sync.coversAsked.push({
    seriesId: id,
    title: url.searchParams.get("title"),
    vols: url.searchParams.get("vols"),
    thumb: url.searchParams.get("thumb"),
  });
  const covers = sync.volumeCovers[id];
  json(res, 200, covers ? { matched: true, covers } : { matched: false, covers: {} });
}

const GEN_WORDS = [
  "Crimson",
  "Silent",
  "Paper",
  "Hollow",
  "Lantern",
  "Tide",
  "Iron",
  "Velvet",
  "Glass",
  "Ember",
  "Northern",
  "Willow",
  "Quiet",
  "Clockwork",
  "Amber",
];
const GEN_NOUNS = [
  "Garden",
  "Blade",
  "Harbor",
  "Library",
  "Orchard",
  "Circuit",
  "Academy",
  "Kingdom",
  "Diary",
  "Parade",
];
const GEN_GENRES = ["Action", "Romance", "Comedy", "Drama", "Fantasy", "Slice of Life", "Mystery", "Sci-Fi"];
const GEN_TAGS = [
  "Isekai",
  "School",
  "Magic",
  "Time Travel",
  "Cooking",
  "Martial Arts",
  "Office",
  "Music",
  "Vampires",
  "Sports",
  "Detective",
  "Robots",
  "Idols",
  "Space",
  "Survival",
  "Ghosts",
  "Dragons",
  "Pirates",
  "Post-Apocalyptic",
  "Gyaru",
  "Reincarnation",
  "Mecha",
  "Historical",
  "Family",
  "Found Family",
  "Villainess",
  "Card Games",
];
// Titles the browser tests look for; a hide word "isekai" hides the first two, not the third.
const GEN_FIXED = [
  { title: "Isekai Diner Tales", genres: ["Comedy"], tags: ["Cooking"] },
  { title: "Another Isekai Story", genres: ["Fantasy"], tags: [] },
  { title: "Isekaiverse", genres: ["Sci-Fi"], tags: [] },
  { title: "Moonlit Confessions", genres: ["Romance", "Comedy"], tags: ["School"] },
  { title: "Velvet Nights", genres: ["Romance"], tags: ["Nudity"] },
  { title: "Scarlet Hours", genres: ["Drama"], tags: [], isAdult: true },
];
export const GENERATED_COUNT = 150;
const DAY = 24 * 3600 * 1000;

/**
 * Fills the fake's catalogue (index, plans, updates feed, covers) with the generated series and
 * yields the records; ids run from 1001. `now` fixes the dates the series were added and updated.
 */
export function generatedCatalogue(sync, { count = GENERATED_COUNT, now = Date.now() } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "kavrel-gen-covers-"));
  const colours = ["#3b6fd8", "#d8573b", "#3bb07a", "#b03bd8", "#d8b23b", "#3bc4d8"];
  colours.forEach((c, i) => {
    const file = join(dir, `${i}.jpg`);
    execFileSync("convert", ["-size", "200x300", `xc:${c}`, file]);
    sync.covers[`/covers/gen/${i}.jpg`] = readFileSync(file);
  });
  rmSync(dir, { recursive: true, force: true });
  const records = [];
  const updates = {};
  for (let i = 0; i < count; i++) {
    const id = 1001 + i;
    const fixed = GEN_FIXED[i];
    const title =
      fixed?.title ??
      `${GEN_WORDS[i % GEN_WORDS.length]} ${GEN_NOUNS[Math.floor(i / GEN_WORDS.length) % GEN_NOUNS.length]}`;
    const genres = fixed?.genres ?? [
      GEN_GENRES[i % GEN_GENRES.length],
      ...(i % 3 === 0 ? [GEN_GENRES[(i + 3) % GEN_GENRES.length]] : []),
    ];
    const tags = fixed?.tags ?? [
      GEN_TAGS[i % GEN_TAGS.length],
      ...(i % 4 === 0 ? [GEN_TAGS[(i * 7) % GEN_TAGS.length]] : []),
    ];
    const vols = (i % 6) + 1;
    const perVolume = 5;
    const volumePlan = Array.from({ length: vols }, (_, v) => {
      const chapters = Array.from({ length: perVolume }, (_, c) => v * perVolume + c + 1);
      return { n: v + 1, chapters, count: perVolume, sizeBytes: 40_000_000 };
    });
    // Every 10th series has no cover: its first volume's cover comes from "/api/covers". Every
    // third of the first 30 has its cover at an AniList-style path (the spotlight asks its banner).
    const covered = i % 10 !== 7;
    const anilistPath = `/covers/gen/media/manga/cover/large/bx${id}-gen.jpg`;
    if (i < 30 && i % 3 === 0)
      sync.covers[anilistPath] = sync.covers[`/covers/gen/${i % colours.length}.jpg`];
    const r = {
      id,
      title,
      titleRomaji: i % 5 === 0 ? `${title} (romaji)` : undefined,
      altTitles: i % 7 === 0 ? [`Alt ${title}`] : [],
      author: `Writer ${String.fromCharCode(65 + (i % 26))}${Math.floor(i / 26)}`,
      description: `${title} is series ${i + 1} of the generated catalogue.`,
      status: ["Ongoing", "Completed", "Hiatus", "Cancelled"][i % 7 === 6 ? 2 : i % 11 === 10 ? 3 : i % 2],
      genre: genres[0],
      genres,
      tags,
      // Every 9th series is unrated; popularity falls with the position.
      score: i % 9 === 4 ? 0 : Math.round((5 + ((i * 37) % 50) / 10) * 10) / 10,
      popularity: (count - i) * 100,
      coverImage: !covered
        ? null
        : i < 30 && i % 3 === 0
          ? `${sync.base}${anilistPath}`
          : `${sync.base}/covers/gen/${i % colours.length}.jpg`,
      coverColor: colours[i % colours.length],
      vols,
      chaps: vols * perVolume,
      // Added over the last months: one every 3 days, the first ones most recently.
      addedAt: new Date(now - i * 3 * DAY - 3600 * 1000).toISOString(),
      ...(fixed?.isAdult ? { isAdult: true } : {}),
      ...(i % 8 === 5 ? { unverified: true } : {}),
    };
    if (r.titleRomaji === undefined) delete r.titleRomaji;
    if (!covered)
      sync.volumeCovers[String(id)] = Object.fromEntries(
        volumePlan.map((v) => [String(v.n), `${sync.base}/covers/gen/${(i + v.n) % colours.length}.jpg`]),
      );
    // Series 20–27 have news: a volume announced or new chapters in the last days.
    if (i >= 20 && i < 28) {
      const at = new Date(now - (i - 19) * DAY).toISOString();
      if (i % 2 === 0) r.pendingVolumes = [{ n: vols + 1, at }];
      else {
        r.newChapters = [vols * perVolume + 1, vols * perVolume + 2];
        r.newChaptersAt = at;
      }
      updates[String(id)] = i % 2 === 0 ? { volumePlanUpdatedAt: at } : { chaptersUpdatedAt: at };
    }
    sync.plans[String(id)] = volumePlan;
    records.push(r);
  }
  sync.index = records;
  sync.updates = { updates, windowDays: 7 };
  return records;
}

// ---------------------------------------------------------------------------------------------
// Other readers, follows, rankings and Social: profiles by username (public, private, locked and
// a follower of the signed-in viewer, whose username is VIEWER_NAME), follow and unfollow, follow
// lists, the ranking boards by "board:period", the contributors' leaderboard, the online and
// recent rows, popularity counts by window and the reports of searched series (`searches`).
// Requests are in the fake's one `requests` log. Setting `fail` to a status makes every profile
// call answer it.

export const VIEWER_NAME = "Robin";

function readersState() {
  const profile = (username, extra = {}) => ({
    username,
    image_url: "",
    joined: "2025-03-02T10:00:00Z",
    color: null,
    badges: {},
    reading: [{ id: "7", title: "Tide Atlas", read: 5, total: 16 }],
    follows: { followers: 3, following: 2, friends: 1 },
    follows_open: true,
    relation: { following: false, followed_by: false, friends: false },
    public: true,
    ...extra,
  });
  return {
    fail: null,
    profiles: {
      mika: profile("Mika", { relation: { following: false, followed_by: true, friends: false } }),
      rin: profile("Rin", { follows_open: false, reading: [] }),
      quiet: profile("Quiet", { public: false }),
      sora: profile("Sora", { public: false, lockedForViewer: true }),
      robin: profile(VIEWER_NAME),
    },
    lists: {
      mika: {
        followers: {
          rows: [
            { username: VIEWER_NAME, you: true },
            { username: "Quiet", private: true },
            { username: "Rin", following: true },
          ],
          total: 40,
        },
        following: { rows: [{ username: "Rin", friend: true }], total: 1 },
        friends: { rows: [], total: 0 },
      },
    },
    boards: {},
    leaderboard: {},
    online: { rows: [], recent: [] },
    popular: { 7: { rows: [], days: 7 }, 30: { rows: [], days: 30 } },
    searches: [],
  };
}

const signedIn = (req) => /^Bearer .+/.test(req.headers.authorization ?? "");

async function serveReaders(r, req, res) {
  const url = new URL(req.url, "http://fake");
  const path = url.pathname;
  const own = path === "/api/profile/me/follows";
  const mine = own || (path.startsWith("/api/profile/") && !path.startsWith("/api/profile/me"));
  if (!mine && path !== "/api/contrib/leaderboard") return false;
  if (req.method === "OPTIONS") {
    res.writeHead(204, CORS);
    res.end();
    return true;
  }
  if (r.fail && path !== "/api/contrib/leaderboard")
    return (json(res, r.fail, { detail: "Profiles are down." }), true);
  const body = req.method === "POST" || req.method === "PUT" ? await readBody(req) : null;
  let g;
  if (path === "/api/contrib/leaderboard") {
    const key = `${url.searchParams.get("by") ?? "points"}:${url.searchParams.get("period")}`;
    return (json(res, 200, r.leaderboard[key] ?? { rows: [] }), true);
  }
  if (path === "/api/profile/rankings") {
    const key = `${url.searchParams.get("board")}:${url.searchParams.get("period")}`;
    return (json(res, 200, r.boards[key] ?? { rows: [], me: null }), true);
  }
  if (path === "/api/profile/online") return (json(res, 200, r.online), true);
  if (path === "/api/profile/popular") {
    const days = Number(url.searchParams.get("days") ?? 7);
    return (json(res, 200, r.popular[days] ?? { rows: [], days }), true);
  }
  if (path === "/api/profile/popular/search" && req.method === "POST") {
    r.searches.push(body);
    return (json(res, 204), true);
  }
  if (path === "/api/profile/search") {
    const q = (url.searchParams.get("q") ?? "").toLowerCase();
    const results = Object.values(r.profiles)
      .filter((p) => p.public && p.username.toLowerCase().includes(q))
      .map((p) => ({ username: p.username, image_url: p.image_url }));
    return (json(res, 200, { results }), true);
  }
  // Nobody is related to a reader who is not signed in.
  const relationOf = (p) =>
    signedIn(req)
      ? { ...p.relation, friends: p.relation.following && p.relation.followed_by }
      : { following: false, followed_by: false, friends: false };
  const visible = (p) => p.public || (signedIn(req) && relationOf(p).friends);
  if (own) {
    if (!signedIn(req)) return (json(res, 401, { detail: "Not signed in" }), true);
    return (json(res, 200, { rows: [], total: 0 }), true);
  }
  if ((g = /^\/api\/profile\/follow\/([^/]+)$/.exec(path))) {
    if (!signedIn(req)) return (json(res, 401, { detail: "Not signed in" }), true);
    const p = r.profiles[decodeURIComponent(g[1]).toLowerCase()];
    if (!p) return (json(res, 404, { detail: "No such reader." }), true);
    const follow = req.method === "PUT";
    if (p.relation.following !== follow) p.follows.followers += follow ? 1 : -1;
    p.relation = { ...p.relation, following: follow };
    const relation = relationOf(p);
    p.relation.friends = relation.friends;
    return (json(res, 200, { relation, counts: p.follows }), true);
  }
  if ((g = /^\/api\/profile\/u\/([^/]+)(\/follows)?$/.exec(path))) {
    const key = decodeURIComponent(g[1]).toLowerCase();
    const p = r.profiles[key];
    if (!p) return (json(res, 404, undefined), true);
    if (g[2]) {
      if (!visible(p) || p.follows_open === false)
        return (json(res, 403, { detail: "These lists are private." }), true);
      const list = r.lists[key]?.[url.searchParams.get("list")] ?? { rows: [], total: 0 };
      return (json(res, 200, list), true);
    }
    if (!visible(p)) {
      if (p.lockedForViewer && signedIn(req))
        return (json(res, 200, { username: p.username, relation: relationOf(p), locked: true }), true);
      return (json(res, 404, { detail: "This profile isn't available." }), true);
    }
    const { public: _public, lockedForViewer: _locked, ...out } = p;
    return (json(res, 200, { ...out, relation: relationOf(p) }), true);
  }
  return (json(res, 404, { detail: "Not found" }), true);
}

// ---------------------------------------------------------------------------------------------
// The own profile: "/api/profile/me" and its sub-paths for the one account (any bearer), the
// uploaded pictures under "/api/profile/media/". Off until a test sets `profile.enabled` (before,
// the profile calls found nothing, and other tests count the toasts a profile brings); a test edits
// `profile.me` (badges, settings),
// sets `profile.fail` to a status (or "nonjson") to make the profile calls fail, `profile.taken`
// to refuse usernames, `profile.notices` to the follow notices; `profile.log` keeps every call
// with its parsed body, `profile.published` every snapshot sent.

export function ownProfileState() {
  return {
    me: {
      username: "",
      image_url: null,
      still_url: null,
      banner_url: null,
      joined: "2026-03-14T10:00:00Z",
      animated: false,
      has_photo: false,
      mascot_picked: false,
      photo_hidden: false,
      badges: {},
      follows: { followers: 2, following: 3, friends: 1 },
      settings: { public: true },
    },
    enabled: false,
    fail: 0,
    taken: ["taken"],
    notices: [],
    noticesNow: 0,
    log: [],
    published: [],
    media: new Map(),
    photo: null,
  };
}

function storeMedia(p, base, dataUrl) {
  const m = /^data:(image\/[a-z+]+);base64,(.*)$/s.exec(String(dataUrl ?? ""));
  if (!m) return null;
  const name = `${p.media.size + 1}.${m[1] === "image/gif" ? "gif" : "jpg"}`;
  p.media.set(name, { type: m[1], bytes: Buffer.from(m[2], "base64") });
  return `${base}/api/profile/media/${name}`;
}

async function serveOwnProfile(p, base, req, res) {
  const url = new URL(req.url, "http://fake");
  const path = url.pathname;
  if (path.startsWith("/api/profile/media/")) {
    const item = p.media.get(path.slice("/api/profile/media/".length));
    if (!item) return (json(res, 404, { detail: "Not found" }), true);
    res.writeHead(200, { ...CORS, "Content-Type": item.type });
    return (res.end(item.bytes), true);
  }
  if (path !== "/api/profile/me" && !path.startsWith("/api/profile/me/")) return false;
  if (!p.enabled) return false;
  if (req.method === "OPTIONS") {
    res.writeHead(204, CORS);
    res.end();
    return true;
  }
  const body = await readBody(req);
  p.log.push({ method: req.method, path, query: url.search, body });
  if (!/^Bearer .+/.test(req.headers.authorization ?? ""))
    return (json(res, 401, { detail: "Not signed in" }), true);
  // Notices and presence are background calls of their own; the failure switch is for the profile.
  const background = path === "/api/profile/me/notices" || path === "/api/profile/me/presence";
  if (p.fail === "nonjson" && !background) return (page(res, 200), true);
  if (p.fail && !background) return (json(res, p.fail, { detail: `HTTP ${p.fail}` }), true);
  const me = p.me;
  const mascotUrl = (id) => `${base}/api/profile/mascot/${id}.svg`;
  if (path === "/api/profile/me" && req.method === "GET") return (json(res, 200, me), true);
  if (path === "/api/profile/me" && req.method === "PUT") {
    if (body?.settings) me.settings = { ...me.settings, ...body.settings };
    p.published.push(body);
    return (json(res, 200, me), true);
  }
  if (path === "/api/profile/me/username" && req.method === "PUT") {
    const name = String(body?.username ?? "");
    if (!/^[A-Za-z0-9._-]{3,32}$/.test(name))
      return (json(res, 400, { detail: "That username isn't allowed." }), true);
    if (p.taken.includes(name.toLowerCase()))
      return (json(res, 409, { detail: "That username is taken." }), true);
    me.username = name;
    return (json(res, 200, me), true);
  }
  if (path === "/api/profile/me/avatar" && req.method === "POST") {
    const image = storeMedia(p, base, body?.image);
    if (!image) return (json(res, 400, { detail: "That picture couldn't be read." }), true);
    me.image_url = image;
    me.still_url = body?.still ? storeMedia(p, base, body.still) : null;
    me.animated = !!body?.still;
    me.has_photo = true;
    me.mascot_picked = false;
    p.photo = { image_url: me.image_url, still_url: me.still_url, animated: me.animated };
    return (json(res, 200, me), true);
  }
  if (path === "/api/profile/me/avatar" && req.method === "DELETE") {
    Object.assign(me, {
      image_url: null,
      still_url: null,
      animated: false,
      has_photo: false,
      mascot_picked: false,
    });
    p.photo = null;
    return (json(res, 200, me), true);
  }
  if (path === "/api/profile/me/banner" && req.method === "POST") {
    const image = storeMedia(p, base, body?.image);
    if (!image) return (json(res, 400, { detail: "That picture couldn't be read." }), true);
    me.banner_url = image;
    return (json(res, 200, me), true);
  }
  if (path === "/api/profile/me/banner" && req.method === "DELETE") {
    me.banner_url = null;
    return (json(res, 200, me), true);
  }
  if (path === "/api/profile/me/mascot" && req.method === "PUT") {
    const id = body?.mascot ?? null;
    me.mascot_picked = id !== null;
    if (id === null) Object.assign(me, p.photo ?? { image_url: null, still_url: null, animated: false });
    else Object.assign(me, { image_url: mascotUrl(id), still_url: null, animated: false });
    return (json(res, 200, me), true);
  }
  if (path === "/api/profile/me/presence" && req.method === "PUT") return (json(res, 204), true);
  if (path === "/api/profile/me/notices" && req.method === "GET") {
    const since = Number(url.searchParams.get("since") ?? 0);
    return (
      json(res, 200, { notices: p.notices.filter((n) => n.at > since), now: p.noticesNow || Date.now() }),
      true
    );
  }
  return (json(res, 404, { detail: "Not found" }), true);
}
