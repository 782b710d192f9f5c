// A generated library for the page-editor and cover tests, drawn with vips: every page shows its
// name in large type, so screenshots and `identify` tell pages apart.
import { execFile, execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

import { drawPage } from "./readingLibrary.mjs";
import { after, before } from "node:test";

import { launchBrowser, settleAnimations, startTesthost } from "./support.mjs";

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
  await pack(
    join(scratch, "e1"),
    join(ember, "Vol 01.cbz"),
    await drawPages(join(scratch, "e1"), "V1", 4, [1]),
  );
  await pack(join(scratch, "e2"), join(ember, "Vol 02.cbz"), await drawPages(join(scratch, "e2"), "V2", 3));
  await pack(
    join(scratch, "e3"),
    join(ember, "Vol 03.7z"),
    await drawPages(join(scratch, "e3"), "V3", 2),
    "7z",
  );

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
  await pack(
    join(scratch, "s1"),
    join(salt, `${EDIT.single} v01.cbz`),
    await drawPages(join(scratch, "s1"), "S1", 2),
  );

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
  return {
    top,
    root,
    at,
    coverPng,
    mdCovers,
    remove: () => rmSync(top, { recursive: true, force: true }),
  };
}

/** Opens a series from its library card. */
export async function openSeriesCard(page, title) {
  await page.getByRole("button", { name: title, exact: true }).first().click({ timeout: 15000 });
  await page.locator("[data-testid=series-view] .vol-grid-card").first().waitFor({ timeout: 10000 });
}

/** Whether two files hold the same bytes (cmp fails the test otherwise). */
export function sameBytes(a, b) {
  execFileSync("cmp", [a, b]);
  return true;
}

/** Screenshots named `{prefix}-{name}.png` in KAVREL_E2E_SHOTS, after the animations settle. */
export function shooter(prefix) {
  const dir = process.env.KAVREL_E2E_SHOTS || join(tmpdir(), "kavrel-e2e-shots");
  mkdirSync(dir, { recursive: true });
  return async (page, name) => {
    await settleAnimations(page);
    await page.screenshot({ path: join(dir, `${prefix}-${name}.png`) });
  };
}

/**
 * One library, test host and browser for a test file: made before its tests, removed after.
 * `services(lib)` may start fakes the host is pointed at ({args, close}).
 */
export function editorSuite(prefix, { services } = {}) {
  const ctx = { shot: shooter(prefix) };
  before(async () => {
    ctx.lib = await makeEditorLibrary();
    ctx.keep = mkdtempSync(join(tmpdir(), `kavrel-${prefix}-copy-`));
    ctx.services = services ? await services(ctx.lib) : null;
    ctx.host = await startTesthost({ testMode: true, args: ctx.services?.args ?? [] });
    ctx.browser = await launchBrowser();
  });
  after(async () => {
    await ctx.browser?.close();
    await ctx.host?.stop();
    await ctx.services?.close();
    ctx.lib?.remove();
    if (ctx.keep) rmSync(ctx.keep, { recursive: true, force: true });
  });
  return ctx;
}
