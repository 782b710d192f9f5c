// The maker's web service as the browser tests need it, on 127.0.0.1 with a free port: the news
// ("/api/news"), the update feed ("/updates/latest.json") and its package ("/pkg"). Each test
// sets what the routes answer; later routes join this one fake.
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
  const desktop = desktopLink(state);
  const server = createServer(async (req, res) => {
    requests.push(`${req.method} ${req.url}`);
    if (await desktop(req, res)) return;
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
  return {
    base,
    state,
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
  const cors = { "Access-Control-Allow-Origin": "*" };
  const json = (res, status, body) => {
    res.writeHead(status, { "Content-Type": "application/json", ...cors });
    res.end(JSON.stringify(body));
  };
  const readBody = (req) =>
    new Promise((resolve) => {
      let text = "";
      req.on("data", (d) => (text += d));
      req.on("end", () => {
        try {
          resolve(JSON.parse(text || "{}"));
        } catch {
          resolve({});
        }
      });
    });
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
    const body = await readBody(req);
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

/** The update feed offering `version` for linux-x86_64 at `base`/pkg with its signature. */
export function updateFeed(base, version, signature, notes = "") {
  return {
    version,
    pub_date: "2026-12-20T10:00:00Z",
    notes,
    platforms: { "linux-x86_64": { url: `${base}/pkg`, signature: Buffer.from(signature).toString("base64") } },
    plugins: {},
  };
}
