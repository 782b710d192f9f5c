// What the Organize and Optimize browser tests share: a generated library of loose-chapter series
// (pages drawn by vips once, then copied), a fake MangaDex on 127.0.0.1 and the app opened on it.
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { after, before } from "node:test";

import { startFakeMangadex } from "./fakeMangadex.mjs";
import { launchBrowser, openLibrary as openLibraryApp, settleAnimations, startTesthost } from "./support.mjs";

const run = (cmd, args) => execFileSync(cmd, args, { stdio: ["ignore", "ignore", "inherit"] });

/** A page with its label on noise, so re-encoding has something to shrink. */
function drawPage(file, label, width, height) {
  const noise = `${file}.noise.v`;
  const text = `${file}.text.v`;
  const flat = `${file}.flat.v`;
  run("vips", ["gaussnoise", noise, String(width), String(height), "--sigma", "40", "--mean", "170"]);
  run("vips", ["text", text, label, "--dpi", "300", "--width", String(Math.round(width * 0.8))]);
  run("vips", ["gravity", text, flat, "centre", String(width), String(height)]);
  run("vips", ["subtract", noise, flat, `${file}.sub.v`]);
  run("vips", ["cast", `${file}.sub.v`, `${file}.u8.v`, "uchar"]);
  run("vips", ["copy", `${file}.u8.v`, `${file}[Q=92]`]);
  for (const f of [noise, text, flat, `${file}.sub.v`, `${file}.u8.v`]) rmSync(f, { force: true });
}

/**
 * The library root with one series per entry of `series` ({name: chapters}); each chapter is a
 * folder of `pages` JPEG pages. `sevenZip` names series whose only chapter is a 7z archive.
 */
export function makeLooseLibrary(series, { pages = 2, width = 600, height = 900, sevenZip = [] } = {}) {
  const top = mkdtempSync(join(tmpdir(), "kavrel-e2e-org-"));
  const root = join(top, "Manga");
  const drawn = join(top, ".pages");
  mkdirSync(drawn, { recursive: true });
  const art = [];
  for (let p = 1; p <= pages; p++) {
    const file = join(drawn, `p${p}.jpg`);
    drawPage(file, `Page ${p}`, width, height);
    art.push(file);
  }
  for (const [name, chapters] of Object.entries(series))
    for (let c = 1; c <= chapters; c++) {
      const dir = join(root, name, `Chapter ${c}`);
      mkdirSync(dir, { recursive: true });
      art.forEach((file, i) => copyFileSync(file, join(dir, `${String(i + 1).padStart(3, "0")}.jpg`)));
    }
  for (const name of sevenZip) {
    const dir = join(root, name);
    mkdirSync(dir, { recursive: true });
    execFileSync("7zz", ["a", "-bd", "-bso0", join(dir, "Chapter 1.7z"), ...art], { stdio: "ignore" });
  }
  return {
    root,
    cover: art[0],
    remove: () => rmSync(top, { recursive: true, force: true }),
  };
}

/**
 * The app on the generated library (see `openLibrary` of support.mjs), in a window tall enough for
 * both steps of the Organize page.
 */
/** Packs chapters of a loose series into volumes ("<name> - Vol.01.cbz", …, in "volumes cbz"); the folders go. */
export function packVolumes(root, name, volumes) {
  const series = join(root, name);
  const out = join(series, "volumes cbz");
  mkdirSync(out, { recursive: true });
  volumes.forEach((chs, i) => {
    const file = join(out, `${name} - Vol.${String(i + 1).padStart(2, "0")}.cbz`);
    execFileSync("zip", ["-0", "-q", "-r", file, ...chs.map((c) => `Chapter ${c}`)], { cwd: series });
  });
  for (const chs of volumes) for (const c of chs) rmSync(join(series, `Chapter ${c}`), { recursive: true });
}

export const openLibrary = (browser, host, root, options = {}) =>
  openLibraryApp(browser, host, root, { viewport: { width: 1280, height: 900 }, ...options });

/** Shows a view through the frame's keyboard shortcut ("3" Organize, "4" Optimize). */
export async function shortcut(page, key, testId) {
  await page.locator("body").focus();
  await page.keyboard.press(key);
  await page.locator(`[data-testid=${testId}]`).waitFor({ timeout: 10000 });
}

const shots = process.env.KAVREL_E2E_SHOTS || join(tmpdir(), "kavrel-e2e-shots");
mkdirSync(shots, { recursive: true });

/** A screenshot into KAVREL_E2E_SHOTS (default: a temporary folder), once the page's animations ended. */
export async function shot(page, name) {
  await settleAnimations(page);
  await page.screenshot({ path: join(shots, `${name}.png`) });
}

/** Presses Tab until the focused element's name (label, aria-label or text) matches; fails after 60. */
export async function tabTo(page, pattern) {
  for (let i = 0; i < 60; i++) {
    await page.keyboard.press("Tab");
    const name = await page.evaluate(() => {
      const el = document.activeElement;
      if (!el) return "";
      const label = el.closest("label")?.textContent ?? "";
      return `${el.getAttribute("aria-label") ?? ""} ${label} ${el.textContent ?? ""}`.trim();
    });
    if (pattern.test(name)) return;
  }
  throw new Error(`no focusable element matching ${pattern}`);
}

/**
 * Before the file's tests: the generated library, the fake MangaDex (its `slow` titles answer
 * after `delayMs`), the test host pointed at it and the browser; all of them are gone after.
 */
export function withLibraryHost(series, libraryOptions, { slow = [], delayMs = 0 } = {}) {
  const ctx = {};
  before(async () => {
    ctx.lib = makeLooseLibrary(series, libraryOptions);
    // Every title is found, with covers for volumes 1 to 20.
    const jpeg = readFileSync(ctx.lib.cover);
    const covers = Array.from({ length: 20 }, (_, i) => ({
      volume: String(i + 1),
      file: `v${i + 1}.jpg`,
      bytes: jpeg,
    }));
    ctx.md = await startFakeMangadex(() => ({ covers }), { slow, delayMs });
    ctx.host = await startTesthost({ args: ctx.md.args });
    ctx.browser = await launchBrowser();
  });
  after(async () => {
    await ctx.browser?.close();
    await ctx.host?.stop();
    await ctx.md?.close();
    ctx.lib?.remove();
  });
  return ctx;
}
