// A small library for the reading tests, drawn with vips: every page shows its chapter and page
// number, so a screenshot tells which page is shown.
import { execFile } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);

/** A JPEG page with its label in large type; landscape pages are twice as wide. */
export async function drawPage(file, label, { width = 600, height = 900 } = {}) {
  const text = `${file}.text.v`;
  const flat = `${file}.flat.v`;
  await run("vips", ["text", text, `<span foreground='#1c1c1c'>${label}</span>`, "--dpi", "500", "--rgba"]);
  await run("vips", ["flatten", text, flat, "--background", "246 242 232"]);
  await run("vips", [
    "gravity",
    flat,
    file,
    "centre",
    String(width),
    String(height),
    "--extend",
    "background",
    "--background",
    "246 242 232",
  ]);
  rmSync(text, { force: true });
  rmSync(flat, { force: true });
}

async function drawChapter(dir, chapter, pages, landscape = []) {
  mkdirSync(dir, { recursive: true });
  await Promise.all(
    Array.from({ length: pages }, (_, i) =>
      drawPage(
        join(dir, `${String(i + 1).padStart(3, "0")}.jpg`),
        `C${chapter} P${i + 1}`,
        landscape.includes(i) ? { width: 1200 } : {},
      ),
    ),
  );
}

async function zipStored(dir, archive) {
  await run("zip", ["-0", "-q", "-j", archive, ...(await listJpegs(dir))]);
  rmSync(dir, { recursive: true, force: true });
}

async function listJpegs(dir) {
  const { readdirSync } = await import("node:fs");
  return readdirSync(dir)
    .filter((n) => n.endsWith(".jpg"))
    .sort()
    .map((n) => join(dir, n));
}

/**
 * Three series: "Harbor Lights" (volume folders 1 and 2 holding folder chapters 1-2 and 3-4;
 * chapter 2 has a landscape spread as its 3rd page), "Paper Moon" (CBZ chapters 1-3) and "Iron Tide" (two whole-volume CBZ archives).
 */
export async function makeReadingLibrary() {
  const root = mkdtempSync(join(tmpdir(), "kavrel-e2e-reading-"));
  const harbor = join(root, "Harbor Lights");
  const paper = join(root, "Paper Moon");
  const iron = join(root, "Iron Tide");
  await Promise.all([
    drawChapter(join(harbor, "Vol. 1", "Chapter 1"), 1, 6),
    drawChapter(join(harbor, "Vol. 1", "Chapter 2"), 2, 6, [2]),
    drawChapter(join(harbor, "Vol. 2", "Chapter 3"), 3, 4),
    drawChapter(join(harbor, "Vol. 2", "Chapter 4"), 4, 4),
  ]);
  mkdirSync(paper, { recursive: true });
  mkdirSync(iron, { recursive: true });
  for (const c of [1, 2, 3]) {
    const tmp = join(root, `.paper-${c}`);
    await drawChapter(tmp, c, 5);
    await zipStored(tmp, join(paper, `Chapter ${c}.cbz`));
  }
  for (const v of [1, 2]) {
    const tmp = join(root, `.iron-${v}`);
    await drawChapter(tmp, v, 4);
    await zipStored(tmp, join(iron, `Iron Tide Vol. ${v}.cbz`));
  }
  return { root, harbor, paper, iron, remove: () => rmSync(root, { recursive: true, force: true }) };
}

/** The series records the front end keeps, from the core's own scan of each folder. */
export async function seriesRecords(host, paths) {
  const out = [];
  for (const path of paths) {
    const rec = await host.call("scan_series", { path });
    out.push({
      id: rec.id,
      title: rec.title,
      path: rec.path,
      author: "Local files",
      genre: "Local",
      kanji: rec.title[0],
      bg: "#2b3340",
      vols: rec.vols,
      chapters: rec.chapters,
      volumeArchives: rec.volume_archives,
      volumesEstimated: rec.volumes_estimated,
      chaptersPending: rec.chapters_pending,
      read: 0,
      status: "Local",
    });
  }
  return out;
}

/**
 * "Cracked Glass": CBZ chapters; chapter 1 (3 pages), chapter 2 a file that is no archive at all,
 * chapter 3 (3 pages) whose second page is not a picture.
 */
export async function makeBrokenLibrary() {
  const root = mkdtempSync(join(tmpdir(), "kavrel-e2e-broken-"));
  const series = join(root, "Cracked Glass");
  mkdirSync(series, { recursive: true });
  const one = join(root, ".one");
  const three = join(root, ".three");
  await Promise.all([drawChapter(one, 1, 3), drawChapter(three, 3, 3)]);
  writeFileSync(join(three, "002.jpg"), "not a picture\n");
  await zipStored(one, join(series, "Chapter 1.cbz"));
  await zipStored(three, join(series, "Chapter 3.cbz"));
  writeFileSync(join(series, "Chapter 2.cbz"), "this was never a zip archive\n");
  return { root, series, remove: () => rmSync(root, { recursive: true, force: true }) };
}
