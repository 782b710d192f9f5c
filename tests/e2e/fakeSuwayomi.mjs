// A Suwayomi server for the browser tests, on 127.0.0.1 with a free port: the REST routes and the
// one GraphQL mutation the back end calls, behind Basic authentication when `auth` is given.
// `state` holds what it answers: the sources (the local source among them, which the back end
// drops), the manga of each source with their authors and chapters, the extensions that an install
// adds, and switches that make a route fail. Icons, covers and pages are small PNG files.
import { createServer } from "node:http";
import { crc32, deflateSync } from "node:zlib";

import { json, readBody } from "./fakeService.mjs";

/** A solid-colour PNG of `width` × `height`. */
export function png(width, height, [r, g, b] = [200, 60, 60]) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, "latin1");
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])) >>> 0, 0);
    return Buffer.concat([head, data, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.alloc(1 + width * 3);
  for (let x = 0; x < width; x++) row.set([r, g, b], 1 + x * 3);
  const pixels = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(pixels)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

export const WEEB_CENTRAL_PKG = "eu.kanade.tachiyomi.extension.en.weebcentral";

const source = (id, name, lang, baseUrl, colour) => ({
  id,
  name,
  lang,
  displayName: `${name} (${lang.toUpperCase()})`,
  iconUrl: `/api/v1/extension/icon/${id}.png`,
  baseUrl,
  isNsfw: false,
  colour,
});

/** The sources a fresh fake lists: Weeb Central, one name in two languages, and the local source. */
export function defaultSources() {
  return [
    source("101", "Weeb Central", "en", "https://weebcentral.example", [40, 120, 200]),
    source("202", "Comick", "en", "https://comick.example", [60, 160, 90]),
    source("203", "Comick", "ja", "https://comick.example", [60, 160, 90]),
    {
      id: "0",
      name: "Local source",
      lang: "localsourcelang",
      displayName: "Local source",
      iconUrl: "",
      baseUrl: "",
    },
  ];
}

const chapters = (from, to, pages = 2) =>
  Array.from({ length: to - from + 1 }, (_, i) => ({ number: from + i, pageCount: pages }));

/** The manga a fresh fake carries, by source. */
export function defaultManga() {
  return [
    {
      id: 11,
      source: "101",
      title: "Harbor Lights",
      author: "Mina Sato",
      artist: "Mina Sato",
      chapters: chapters(1, 12),
    },
    {
      id: 12,
      source: "101",
      title: "Harbor Lights: Night Shift",
      author: "Ken Ito",
      artist: "Ken Ito",
      chapters: chapters(1, 3),
    },
    {
      id: 21,
      source: "202",
      title: "Harbor Lights",
      author: "Mina Sato",
      artist: "Mina Sato",
      chapters: chapters(1, 20),
    },
    {
      id: 31,
      source: "203",
      title: "港の灯",
      author: "佐藤美奈",
      artist: "佐藤美奈",
      chapters: chapters(1, 8),
    },
  ];
}

/**
 * Starts the fake. `auth` {user, pass} asks for Basic authentication on every route; the
 * extensions in `extensions` (package name → source) are what an install adds to the list.
 */
export async function startFakeSuwayomi({
  auth = null,
  sources = defaultSources(),
  manga = defaultManga(),
} = {}) {
  const state = {
    about: { version: "2.1.1867", revision: "r1867", buildType: "Stable" },
    sources,
    manga,
    extensions: {
      [WEEB_CENTRAL_PKG]: source("101", "Weeb Central", "en", "https://weebcentral.example", [40, 120, 200]),
    },
    // A non-empty text answers the install with that GraphQL error; false installs nothing.
    installError: "",
    installs: true,
    // Route paths that answer 500.
    failing: new Set(),
    // Milliseconds each page image waits before it is sent (a download then runs long enough to watch).
    pageDelayMs: 0,
  };
  const requests = [];
  const expected = auth ? "Basic " + Buffer.from(`${auth.user}:${auth.pass}`).toString("base64") : null;
  const mangaById = (id) => state.manga.find((m) => m.id === Number(id));
  const hit = (m) => ({
    id: m.id,
    sourceId: m.source,
    title: m.title,
    url: m.url ?? `/series/${m.id}`,
    thumbnailUrl: m.thumbnailUrl ?? `/api/v1/manga/${m.id}/thumbnail`,
    inLibrary: !!m.inLibrary,
    author: m.author,
  });
  const search = (sourceId, test) => ({
    mangaList: state.manga.filter((m) => m.source === sourceId && test(m)).map(hit),
    hasNextPage: false,
  });
  const image = (res, bytes) => {
    res.writeHead(200, { "Content-Type": "image/png", "Content-Length": String(bytes.length) });
    res.end(bytes);
  };

  const server = createServer(async (req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const path = url.pathname;
    requests.push({
      method: req.method,
      path,
      query: url.search,
      authorization: req.headers.authorization ?? null,
    });
    if (expected && req.headers.authorization !== expected) {
      res.writeHead(401, { "WWW-Authenticate": 'Basic realm="Suwayomi"' });
      return res.end();
    }
    if (state.failing.has(path)) return json(res, 500, { error: "failing on purpose" });
    let m;
    if (req.method === "GET" && path === "/api/v1/settings/about") return json(res, 200, state.about);
    if (req.method === "GET" && path === "/api/v1/source/list")
      return json(
        res,
        200,
        state.sources.map(({ colour: _c, ...s }) => s),
      );
    if (req.method === "GET" && (m = /^\/api\/v1\/extension\/icon\/(\d+)\.png$/.exec(path))) {
      const s = state.sources.find((x) => x.id === m[1]);
      return s ? image(res, png(96, 96, s.colour)) : json(res, 404, {});
    }
    if (req.method === "GET" && (m = /^\/api\/v1\/source\/([^/]+)\/search$/.exec(path))) {
      const words = (url.searchParams.get("searchTerm") ?? "").toLowerCase().split(/\s+/).filter(Boolean);
      return json(
        res,
        200,
        search(m[1], (x) => words.every((w) => x.title.toLowerCase().includes(w))),
      );
    }
    if (req.method === "GET" && (m = /^\/api\/v1\/source\/([^/]+)\/filters$/.exec(path)))
      return json(res, 200, [
        { type: "Header", filter: { name: "Filters ignore the search" } },
        { type: "Select", filter: { name: "Author sort", state: 0 } },
        { type: "Text", filter: { name: "Author", state: "" } },
      ]);
    if (req.method === "POST" && (m = /^\/api\/v1\/source\/([^/]+)\/quick-search$/.exec(path))) {
      const body = await readBody(req);
      const author = String(body?.filter?.[0]?.state ?? "").toLowerCase();
      return json(
        res,
        200,
        search(m[1], (x) => !!author && (x.author ?? "").toLowerCase().includes(author)),
      );
    }
    if (req.method === "GET" && (m = /^\/api\/v1\/manga\/(\d+)$/.exec(path))) {
      const x = mangaById(m[1]);
      if (!x) return json(res, 404, {});
      return json(res, 200, {
        ...hit(x),
        artist: x.artist ?? "",
        realUrl: x.realUrl ?? `${state.sources.find((s) => s.id === x.source)?.baseUrl ?? ""}/series/${x.id}`,
      });
    }
    if (req.method === "GET" && (m = /^\/api\/v1\/manga\/(\d+)\/thumbnail$/.exec(path)))
      return mangaById(m[1]) ? image(res, png(60, 90, [90, 90, 160])) : json(res, 404, {});
    if (req.method === "GET" && (m = /^\/api\/v1\/manga\/(\d+)\/chapters$/.exec(path))) {
      const x = mangaById(m[1]);
      if (!x) return json(res, 404, {});
      return json(
        res,
        200,
        x.chapters.map((c, i) => ({
          id: x.id * 1000 + i + 1,
          index: i + 1,
          sourceOrder: i + 1,
          chapterNumber: c.number,
          name: c.name ?? `Chapter ${c.number}`,
          pageCount: c.pageCount ?? 2,
        })),
      );
    }
    if (req.method === "GET" && (m = /^\/api\/v1\/manga\/(\d+)\/chapter\/(\d+)$/.exec(path))) {
      const c = mangaById(m[1])?.chapters[Number(m[2]) - 1];
      return c ? json(res, 200, { index: Number(m[2]), pageCount: c.pageCount ?? 2 }) : json(res, 404, {});
    }
    if (req.method === "GET" && (m = /^\/api\/v1\/manga\/(\d+)\/chapter\/(\d+)\/page\/(\d+)$/.exec(path))) {
      const c = mangaById(m[1])?.chapters[Number(m[2]) - 1];
      if (state.pageDelayMs > 0) await new Promise((r) => setTimeout(r, state.pageDelayMs));
      return c && Number(m[3]) < (c.pageCount ?? 2)
        ? image(res, png(40, 60, [30 * Number(m[3]), 100, 100]))
        : json(res, 404, {});
    }
    if (req.method === "POST" && path === "/api/graphql") {
      const body = await readBody(req);
      const pkg = /id:\s*"((?:[^"\\]|\\.)*)"/.exec(String(body?.query ?? ""))?.[1] ?? "";
      if (state.installError) return json(res, 200, { errors: [{ message: state.installError }] });
      const ext = state.extensions[pkg];
      if (!state.installs || !ext) return json(res, 200, { data: { updateExtension: { extension: null } } });
      if (!state.sources.some((s) => s.id === ext.id)) state.sources.unshift(ext);
      return json(res, 200, {
        data: { updateExtension: { extension: { isInstalled: true, name: ext.name } } },
      });
    }
    json(res, 404, {});
  });
  const port = await new Promise((r) => server.listen(0, "127.0.0.1", () => r(server.address().port)));
  return {
    base: `http://127.0.0.1:${port}`,
    state,
    requests,
    close: () => {
      server.closeAllConnections();
      return new Promise((r) => server.close(r));
    },
  };
}
