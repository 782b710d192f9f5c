// A fake MangaDex on 127.0.0.1 for the browser tests: "/manga?title=" finds what `find(title)`
// gives ({id?, covers: [{volume, file, bytes}]}, or null for no match; a missing id is made up),
// "/cover?manga[]=" lists that manga's covers in Japanese, "/covers/{id}/{file}" serves them.
// Searches for the titles in `slow` answer after `delayMs`, or sooner on `release()`, so a cover step
// can be caught running.
import { createServer } from "node:http";

export async function startFakeMangadex(find, { slow = [], delayMs = 0 } = {}) {
  const byId = new Map();
  const idOf = new Map();
  const requests = [];
  const held = new Set();
  const server = createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    requests.push(url.pathname + url.search);
    const json = (body) => {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify(body));
    };
    if (url.pathname === "/manga") {
      const title = url.searchParams.get("title") ?? "";
      const found = find(title);
      let data = [];
      if (found) {
        if (!idOf.has(title)) idOf.set(title, found.id ?? `m${idOf.size + 1}`);
        const id = idOf.get(title);
        byId.set(id, found);
        data = [{ id, attributes: { title: { en: title }, altTitles: [] } }];
      }
      if (slow.includes(title)) {
        const answer = () => {
          clearTimeout(timer);
          if (held.delete(answer)) json({ data });
        };
        const timer = setTimeout(answer, delayMs);
        held.add(answer);
      } else json({ data });
      return;
    }
    if (url.pathname === "/cover") {
      const manga = byId.get(url.searchParams.get("manga[]") ?? "");
      const offset = Number(url.searchParams.get("offset") ?? 0);
      const covers = offset > 0 || !manga ? [] : manga.covers;
      json({
        data: covers.map((c) => ({ attributes: { volume: c.volume, locale: "ja", fileName: c.file } })),
      });
      return;
    }
    const m = /^\/covers\/([^/]+)\/(.+)$/.exec(url.pathname);
    const cover =
      m && byId.get(decodeURIComponent(m[1]))?.covers.find((c) => c.file === decodeURIComponent(m[2]));
    if (cover) {
      res.writeHead(200, { "Content-Type": "image/jpeg" });
      res.end(cover.bytes);
      return;
    }
    res.writeHead(404);
    res.end();
  });
  const port = await new Promise((r) => server.listen(0, "127.0.0.1", () => r(server.address().port)));
  const base = `http://127.0.0.1:${port}`;
  return {
    base,
    requests,
    args: [
      "--service",
      `mangadex-api=${base}`,
      "--service",
      `mangadex-covers=${base}/covers`,
      "--service",
      `mangadex-uploads=${base}/`,
    ],
    /** Answers the held searches of `slow` titles now. */
    release: () => [...held].forEach((answer) => answer()),
    close: () => new Promise((r) => server.close(r)),
  };
}
