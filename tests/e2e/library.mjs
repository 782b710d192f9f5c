// A generated library for the browser tests: folder chapters whose pages show their numbers
// (drawn by vips), CBZ chapters (zip -0), volume archives, a 7z chapter, an empty folder, two
// titles with one slug and a CJK title.
import { execFileSync } from "node:child_process";
import { copyFileSync, linkSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const run = (cmd, args, cwd) => execFileSync(cmd, args, { cwd, stdio: ["ignore", "ignore", "inherit"] });

/** Page images "Ch {c} · p {p}", drawn once and copied wherever they are needed. */
function drawPages(dir, chapters, pages) {
  mkdirSync(dir, { recursive: true });
  const out = {};
  for (let c = 1; c <= chapters; c++)
    for (let p = 1; p <= pages; p++) {
      const file = join(dir, `c${c}p${p}.png`);
      const text = join(dir, `t${c}p${p}.png`);
      const ink = join(dir, `i${c}p${p}.png`);
      run("vips", ["text", text, `Ch ${c}\np ${p}`, "--width", "420", "--dpi", "400", "--align", "centre"]);
      run("vips", ["invert", text, ink]);
      run("vips", ["gravity", ink, file, "centre", "600", "900", "--extend", "white"]);
      out[`${c}.${p}`] = file;
    }
  return out;
}

function folderChapter(dir, pages, c, count) {
  mkdirSync(dir, { recursive: true });
  for (let p = 1; p <= count; p++)
    copyFileSync(pages[`${c}.${p}`], join(dir, `${String(p).padStart(3, "0")}.png`));
}

function archive(tool, file, pages, c, count, scratch) {
  const dir = mkdtempSync(join(scratch, "pack-"));
  folderChapter(dir, pages, c, count);
  const names = readdirSync(dir);
  if (tool === "zip") run("zip", ["-0", "-q", file, ...names], dir);
  else run("7zz", ["a", "-bd", "-bso0", file, ...names], dir);
}

export const SERIES = {
  folders: "Blue Lantern",
  cbz: "Salt Road",
  volumes: "Iron Tide",
  sevenZip: "Seven Knots",
  slugA: "Night Owl",
  slugB: "Night-Owl",
  cjk: "進撃の巨人",
  empty: "Empty Shelf",
};

/** Builds the library under a new temporary folder and yields its path. */
export function generateLibrary() {
  const top = mkdtempSync(join(tmpdir(), "kavrel-lib-"));
  const scratch = mkdtempSync(join(tmpdir(), "kavrel-pages-"));
  const root = join(top, "Manga");
  const pages = drawPages(scratch, 3, 2);
  for (let c = 1; c <= 3; c++) folderChapter(join(root, SERIES.folders, `Chapter ${c}`), pages, c, 2);
  mkdirSync(join(root, SERIES.cbz), { recursive: true });
  for (let c = 1; c <= 2; c++)
    archive("zip", join(root, SERIES.cbz, `${SERIES.cbz} c00${c}.cbz`), pages, c, 2, scratch);
  mkdirSync(join(root, SERIES.volumes), { recursive: true });
  for (let v = 1; v <= 2; v++)
    archive("zip", join(root, SERIES.volumes, `${SERIES.volumes} v0${v}.cbz`), pages, v, 2, scratch);
  mkdirSync(join(root, SERIES.sevenZip), { recursive: true });
  archive("7z", join(root, SERIES.sevenZip, "Chapter 1.7z"), pages, 1, 2, scratch);
  folderChapter(join(root, SERIES.slugA, "Chapter 1"), pages, 1, 2);
  folderChapter(join(root, SERIES.slugB, "Chapter 1"), pages, 2, 2);
  folderChapter(join(root, SERIES.cjk, "第1話"), pages, 1, 2);
  mkdirSync(join(root, SERIES.empty), { recursive: true });
  return {
    root,
    pages,
    addFolderSeries: (name, chapters = 1) => {
      for (let c = 1; c <= chapters; c++) folderChapter(join(root, name, `Chapter ${c}`), pages, c, 2);
    },
  };
}

/**
 * A long library: `count` series "Series 0000"… of one chapter each, every page a hard link to
 * one small black picture of `width` × `height`, so it is made in seconds.
 */
export function manySeriesLibrary(count, { width = 6, height = 9, digits = 3 } = {}) {
  const top = mkdtempSync(join(tmpdir(), "kavrel-many-"));
  const page = join(top, "page.png");
  run("vips", ["black", page, String(width), String(height)]);
  const root = join(top, "Manga");
  for (let i = 0; i < count; i++) {
    const chapter = join(root, `Series ${String(i).padStart(digits, "0")}`, "Chapter 1");
    mkdirSync(chapter, { recursive: true });
    linkSync(page, join(chapter, "001.png"));
  }
  return { top, root, remove: () => rmSync(top, { recursive: true, force: true }) };
}
