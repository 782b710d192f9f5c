// What the Organize and Optimize browser tests share: a generated library of loose-chapter series
// (pages drawn by vips once, then copied), a fake MangaDex on 127.0.0.1 and the app opened on it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { after, before } from "node:test";

import { launchBrowser, openApp, startTesthost } from "./support.mjs";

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
 * A fake MangaDex: every title search finds one manga with that exact title, whose covers are
 * volumes 1 to 20 in Japanese, all served as `coverFile`. Searches for titles in `slow` answer after
 * `delayMs`, so a cover step can be caught while it runs.
 */
export async function startFakeMangadex(coverFile, { slow = [], delayMs = 0 } = {}) {
  const { readFileSync } = await import("node:fs");
  const jpeg = readFileSync(coverFile);
  const ids = new Map();
  const server = createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const json = (body) => {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify(body));
    };
    if (url.pathname === "/manga") {
      const title = url.searchParams.get("title") ?? "";
      const id = ids.get(title) ?? `m${ids.size + 1}`;
      ids.set(title, id);
      const answer = () =>
        json({
          data: [{ id, attributes: { title: { en: title }, altTitles: [] } }],
        });
      if (slow.includes(title)) setTimeout(answer, delayMs);
      else answer();
    } else if (url.pathname === "/cover") {
      const offset = Number(url.searchParams.get("offset") ?? 0);
      const data =
        offset > 0
          ? []
          : Array.from({ length: 20 }, (_, i) => ({
              attributes: {
                volume: String(i + 1),
                locale: "ja",
                fileName: `v${i + 1}.jpg`,
              },
            }));
      json({ data });
    } else if (url.pathname.startsWith("/covers/")) {
      res.writeHead(200, { "Content-Type": "image/jpeg" });
      res.end(jpeg);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  const port = await new Promise((r) => server.listen(0, "127.0.0.1", () => r(server.address().port)));
  const base = `http://127.0.0.1:${port}`;
  return {
    args: ["--service", `mangadex-api=${base}`, "--service", `mangadex-covers=${base}/covers`],
    close: () => new Promise((r) => server.close(r)),
  };
}

// Commands only the desktop shell answers (its plug-ins, the tray); the frame ignores their failure.
const shellOnly = (name) => name.startsWith("plugin:") || name === "set_close_to_tray";

/**
 * The app with `root` as its one library root (and the `storage` keys set), on the library page;
 * `clean()` asserts that no console error and no failed command (other than `expected` ones) happened.
 */
export async function openLibrary(browser, host, root, { expected = [], storage = {} } = {}) {
  const { page, errors } = await openApp(browser, host);
  const failed = [];
  page.on("response", (r) => {
    if (r.status() < 400) return;
    const name = decodeURIComponent(new URL(r.url()).pathname.replace(/^\/ipc\//, ""));
    if (!shellOnly(name) && !expected.includes(name)) failed.push(`${r.status()} ${name}`);
  });
  await page.addInitScript(
    ([r, extra]) => {
      if (localStorage.getItem("kavrel.roots")) return;
      localStorage.setItem("kavrel.roots", JSON.stringify([r]));
      localStorage.setItem("kavrel.onboarding.done", "1");
      for (const [k, v] of Object.entries(extra)) localStorage.setItem(k, v);
    },
    [root, storage],
  );
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.goto(`${host.base}/`);
  const clean = () => {
    const own = errors.filter(
      (e) => !/Failed to load resource: the server responded with a status of [45]\d\d/.test(e),
    );
    assert.deepEqual([...own, ...failed], []);
  };
  return { page, errors, clean };
}

/** Shows a view through the frame's keyboard shortcut ("3" Organize, "4" Optimize). */
export async function shortcut(page, key, testId) {
  await page.locator("body").focus();
  await page.keyboard.press(key);
  await page.locator(`[data-testid=${testId}]`).waitFor({ timeout: 10000 });
}

const shots = process.env.KAVREL_E2E_SHOTS || join(tmpdir(), "kavrel-e2e-shots");
mkdirSync(shots, { recursive: true });

/** A screenshot into KAVREL_E2E_SHOTS (default: a temporary folder), once the page settled. */
export async function shot(page, name) {
  await page.waitForTimeout(250);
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
    ctx.md = await startFakeMangadex(ctx.lib.cover, { slow, delayMs });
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
