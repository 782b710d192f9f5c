// The maker's web service as the browser tests need it, on 127.0.0.1 with a free port: the news
// ("/api/news"), the update feed ("/updates/latest.json") and its package ("/pkg"), the account's
// five sync documents and the catalogue. Each test sets what the routes answer; later routes join
// this one fake.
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
  };
  const requests = [];
  const sync = syncState();
  const desktop = desktopLink(state);
  const server = createServer(async (req, res) => {
    requests.push(`${req.method} ${req.url}`);
    if (await desktop(req, res)) return;
    if (serveSync(sync, req, res)) return;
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
      const next = () => {
        if (i >= state.package.length) return res.end();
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
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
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
      res.writeHead(204, { ...cors, "Access-Control-Allow-Headers": "content-type, authorization", "Access-Control-Allow-Methods": "POST" });
      res.end();
      return true;
    }
    const body = (await readBody(req)) ?? {};
    if (path === "/api/desktop/start") {
      if (state.desktopStart !== 200) return json(res, state.desktopStart, { error: "down" }), true;
      const raw = [...randomBytes(12)].map((b) => LINK_ALPHABET[b % LINK_ALPHABET.length]).join("");
      const code = raw.replace(/(.{4})(?=.)/g, "$1-");
      state.codes.set(code, { secret: randomBytes(16).toString("hex"), status: "pending", token: "" });
      return json(res, 200, { code, secret: state.codes.get(code).secret }), true;
    }
    if (path === "/api/desktop/poll") {
      const entry = state.codes.get(body.code);
      if (!entry || entry.secret !== body.secret) return json(res, 404, { detail: "This code is invalid or has expired." }), true;
      if (entry.status !== "approved") return json(res, 200, { status: "pending" }), true;
      return json(res, 200, { status: "approved", token: entry.token, user: LINKED_USER }), true;
    }
    if (path === "/api/desktop/approve") {
      state.approvals.push({ code: body.code, auth: req.headers.authorization ?? "" });
      const entry = state.codes.get(body.code);
      if (!/^Bearer .+/.test(req.headers.authorization ?? "")) return json(res, 401, { detail: "Sign in first." }), true;
      if (!entry) return json(res, 404, { detail: "That code is invalid or has expired." }), true;
      entry.status = "approved";
      entry.token = `desk-${randomBytes(8).toString("hex")}`;
      return json(res, 200, { ok: true }), true;
    }
    if (path === "/api/desktop/exchange") {
      const entry = state.codes.get(body.code);
      if (!entry || entry.status !== "approved") return json(res, 404, { detail: "That code is invalid or has expired." }), true;
      return json(res, 200, { token: entry.token, user: LINKED_USER }), true;
    }
    return json(res, 404, { detail: "Not found" }), true;
  };
}

/** A minisign key pair made by Debian's minisign; `sign` answers a package's ".minisig" text. */
export function minisignKeys() {
  const dir = mkdtempSync(join(tmpdir(), "kavrel-minisign-"));
  const pub = join(dir, "key.pub");
  const sec = join(dir, "key.sec");
  execFileSync("minisign", ["-G", "-W", "-q", "-p", pub, "-s", sec], { stdio: "ignore" });
  return {
    /** The deployment setting: the Base64 of the two-line public-key file. */
    pubkey: Buffer.from(readFileSync(pub, "utf8")).toString("base64"),
    sign(content) {
      const file = join(dir, "package");
      writeFileSync(file, content);
      execFileSync("minisign", ["-S", "-W", "-q", "-s", sec, "-m", file, "-x", `${file}.minisig`], { stdio: "ignore" });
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
    platforms: { "linux-x86_64": { url: `${base}/pkg`, signature: Buffer.from(signature).toString("base64") } },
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
  const catalogue = path.startsWith("/api/catalog/") || path === "/api/contrib/catalog" || path === "/covers/cover.jpg";
  if (!DOCS.includes(name) && !catalogue) return false;
  if (req.method === "OPTIONS") {
    res.writeHead(204, CORS);
    res.end();
    return true;
  }
  if (path === "/covers/cover.jpg") {
    res.writeHead(sync.cover ? 200 : 404, { ...CORS, "Content-Type": "image/jpeg" });
    res.end(sync.cover ?? "");
    return true;
  }
  if (path === "/api/catalog/index") return json(res, 200, sync.index), true;
  if (path === "/api/contrib/catalog") return json(res, 200, sync.overlay), true;
  if (path === "/api/catalog/updates") return json(res, 200, sync.updates), true;
  if (path === "/api/catalog/plans") {
    const ids = (url.searchParams.get("ids") ?? "").split(",").filter(Boolean);
    sync.plansAsked.push(ids);
    if (sync.plansStatus !== 200)
      return json(res, sync.plansStatus, sync.plansDetail ? { detail: sync.plansDetail } : undefined), true;
    const plans = {};
    const missing = [];
    for (const id of ids) if (sync.plans[id]) plans[id] = sync.plans[id];
    else missing.push(id);
    return json(res, 200, { plans, missing }), true;
  }
  if (catalogue) return json(res, 404, { detail: "Not found" }), true;
  if (!/^Bearer .+/.test(req.headers.authorization ?? "")) return json(res, 401, { detail: "Not signed in" }), true;
  if (req.method === "GET") return json(res, 200, sync[name]), true;
  readBody(req).then((body) => {
    if (!body || typeof body !== "object") return json(res, 400, { detail: "Bad body" });
    if (name === "settings") sync.settings = { settings: body.settings ?? {}, updatedAt: Number(body.updatedAt) || Date.now() };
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
