// A generated library for the page-editor and cover tests, drawn with vips: every page shows its
// name in large type, so screenshots and `identify` tell pages apart. Also a small fake MangaDex
// on loopback that answers the title search, the cover lists and the cover files.
import { execFile } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

import { drawPage } from "./readingLibrary.mjs";

const run = promisify(execFile);

export const EDIT = {
  volumes: "Ember Coast", // Vol 01.cbz (page 2 a spread), Vol 02.cbz, Vol 03.7z
  chapters: "Dusk Lantern", // Chapter 1/ and Chapter 2/, three pages each
  covers: "Glass Harbor", // five CBZ volumes; 02 and 04 already have covers
  single: "Salt Crown", // one CBZ volume
  folderVolume: "Paper Moon", // volume folders of folder chapters
};

async function pack(dir, archive, names, tool = "zip") {
  if (tool === "zip") await run("zip", ["-0", "-q", "-j", archive, ...names.map((n) => join(dir, n))]);
  else await run("7zz", ["a", "-bd", "-bso0", archive, ...names.map((n) => join(dir, n))]);
}

/** Pages named 001.jpg…; `spreads` lists 0-based pages drawn twice as wide. */
async function drawPages(dir, prefix, count, spreads = []) {
  mkdirSync(dir, { recursive: true });
  const names = [];
  await Promise.all(
    Array.from({ length: count }, (_, i) => {
      const name = `${String(i + 1).padStart(3, "0")}.jpg`;
      names.push(name);
      return drawPage(join(dir, name), `${prefix} P${i + 1}`, spreads.includes(i) ? { width: 1200 } : {});
    }),
  );
  return names.sort();
}

export async function makeEditorLibrary() {
  const top = mkdtempSync(join(tmpdir(), "kavrel-edit-"));
  const root = join(top, "Manga");
  const scratch = join(top, "scratch");
  const at = (...p) => join(root, ...p);

  const ember = at(EDIT.volumes);
  mkdirSync(ember, { recursive: true });
  await pack(join(scratch, "e1"), join(ember, "Vol 01.cbz"), await drawPages(join(scratch, "e1"), "V1", 4, [1]));
  await pack(join(scratch, "e2"), join(ember, "Vol 02.cbz"), await drawPages(join(scratch, "e2"), "V2", 3));
  await pack(join(scratch, "e3"), join(ember, "Vol 03.7z"), await drawPages(join(scratch, "e3"), "V3", 2), "7z");

  for (const c of [1, 2]) await drawPages(at(EDIT.chapters, `Chapter ${c}`), `C${c}`, 3);

  const glass = at(EDIT.covers);
  mkdirSync(glass, { recursive: true });
  for (const v of [1, 2, 3, 4, 5]) {
    const dir = join(scratch, `g${v}`);
    const names = await drawPages(dir, `G${v}`, 2);
    if (v === 2 || v === 4) {
      await drawPage(join(dir, "!0000_cover_custom.jpg"), `Old cover ${v}`);
      names.unshift("!0000_cover_custom.jpg");
    }
    await pack(dir, join(glass, `${EDIT.covers} v0${v}.cbz`), names);
  }

  const salt = at(EDIT.single);
  mkdirSync(salt, { recursive: true });
  await pack(join(scratch, "s1"), join(salt, `${EDIT.single} v01.cbz`), await drawPages(join(scratch, "s1"), "S1", 2));

  await drawPages(at(EDIT.folderVolume, "Vol. 1", "Chapter 1"), "M1", 2);
  await drawPages(at(EDIT.folderVolume, "Vol. 2", "Chapter 2"), "M2", 2);

  // A local cover image and the fake service's covers.
  const coverPng = join(top, "my cover.png");
  await run("vips", ["black", coverPng, "300", "450", "--bands", "3"]);
  const mdCovers = {};
  for (const [key, label] of [
    ["g1", "MD G1"],
    ["g2", "MD G2"],
    ["g3", "MD G3"],
    ["g4", "MD G4"],
    ["s1", "MD S1"],
  ]) {
    const file = join(scratch, `${key}-md.jpg`);
    await drawPage(file, label, { width: 500, height: 750 });
    mdCovers[key] = readFileSync(file);
  }
  return { top, root, at, coverPng, mdCovers, remove: () => rmSync(top, { recursive: true, force: true }) };
}

/**
 * A fake MangaDex: "/manga?title=" finds the titles given, "/cover?manga[]=" lists their covers
 * (volume, locale, file name), "/covers/{id}/{file}" serves the files. Yields its base address.
 */
export async function startFakeMangadex(titles) {
  const byTitle = new Map(titles.map((t) => [t.title, t]));
  const byId = new Map(titles.map((t) => [t.id, t]));
  const requests = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    requests.push(url.pathname + url.search);
    const json = (body) => {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify(body));
    };
    if (url.pathname === "/manga") {
      const t = byTitle.get(url.searchParams.get("title") ?? "");
      return json({ data: t ? [{ id: t.id, attributes: { title: { en: t.title }, altTitles: [] } }] : [] });
    }
    if (url.pathname === "/cover") {
      const t = byId.get(url.searchParams.get("manga[]") ?? "");
      const offset = Number(url.searchParams.get("offset") ?? 0);
      const covers = offset > 0 || !t ? [] : t.covers;
      return json({
        data: covers.map((c) => ({ attributes: { volume: c.volume, locale: "ja", fileName: c.file } })),
      });
    }
    const m = /^\/covers\/([^/]+)\/(.+)$/.exec(url.pathname);
    const cover = m && byId.get(m[1])?.covers.find((c) => c.file === decodeURIComponent(m[2]));
    if (cover) {
      res.writeHead(200, { "Content-Type": "image/jpeg" });
      return res.end(cover.bytes);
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
    close: () => new Promise((r) => server.close(r)),
  };
}
