// The maker's web service as the browser tests need it, on 127.0.0.1 with a free port: the news
// ("/api/news"), the update feed ("/updates/latest.json") and its package ("/pkg"). Each test
// sets what the routes answer; later routes join this one fake.
import { execFileSync } from "node:child_process";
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
  const server = createServer((req, res) => {
    requests.push(`${req.method} ${req.url}`);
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
