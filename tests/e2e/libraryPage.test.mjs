// The library page against the real core: "Mark read" and "Mark unread" on selected series, the
// spotlight's "Resume" and "Start reading", and a library folder that cannot be read. Screenshots
// in light and dark land in KAVREL_E2E_SHOTS.
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { manySeriesLibrary } from "./library.mjs";
import { makeReadingLibrary } from "./readingLibrary.mjs";
import {
  untilPasses,
  frames,
  launchBrowser,
  openLibrary,
  settleAnimations,
  startTesthost,
  until,
} from "./support.mjs";

const shots = process.env.KAVREL_E2E_SHOTS || join(tmpdir(), "kavrel-e2e-shots");
mkdirSync(shots, { recursive: true });

let host;
let browser;
let lib;
before(async () => {
  lib = await makeReadingLibrary();
  host = await startTesthost();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
  lib?.remove();
});

const shot = async (page, name) => {
  await settleAnimations(page);
  await page.screenshot({ path: join(shots, `${name}.png`) });
};

/** "{read}/{chapters} read" of each card of the list view, by title. */
const readTexts = (page) =>
  page.$$eval(".lib-cards .lib-row", (rows) =>
    Object.fromEntries(
      rows.map((r) => [
        r.querySelector(".lib-title")?.textContent,
        r.querySelector(".lib-row-progress .lib-meta")?.textContent,
      ]),
    ),
  );
const waitReadTexts = (page, want) =>
  page.waitForFunction(
    (w) =>
      Object.entries(w).every(([title, text]) =>
        [...document.querySelectorAll(".lib-cards .lib-row")].some(
          (r) =>
            r.querySelector(".lib-title")?.textContent === title &&
            r.querySelector(".lib-row-progress .lib-meta")?.textContent === text,
        ),
      ),
    want,
    { timeout: 10000 },
  );
const progressOf = (page, key) =>
  page.evaluate((k) => JSON.parse(localStorage.getItem("kavrel.progress") || "{}")[k] ?? null, key);

test(
  "Mark read and Mark unread set the read counts; the cards show them at once and after a reload",
  { timeout: 60000 },
  async () => {
    const { page, clean } = await openLibrary(browser, host, lib.root, {
      waitFor: "Harbor Lights",
      storage: { "kavrel.library.view": "list", "kavrel.theme": "dark" },
    });
    const select = (title) => page.getByRole("checkbox", { name: `Select ${title}` }).click();
    await waitReadTexts(page, { "Harbor Lights": "0/4 read", "Paper Moon": "0/3 read" });

    await select("Harbor Lights");
    await select("Paper Moon");
    await shot(page, "library-selection-bar-dark");
    await page.getByRole("button", { name: "Mark read", exact: true }).click();
    await waitReadTexts(page, { "Harbor Lights": "4/4 read", "Paper Moon": "3/3 read" });
    await untilPasses(async () =>
      assert.equal(
        await page.getByRole("checkbox", { name: "Select Harbor Lights" }).getAttribute("aria-checked"),
        "false",
      ),
    );
    await untilPasses(async () => assert.equal((await progressOf(page, "t:harbor-lights")).read, 4));
    await untilPasses(async () => assert.equal((await readTexts(page))["Iron Tide"].startsWith("0/"), true));
    await shot(page, "library-marked-read-dark");
    await page.reload();
    await waitReadTexts(page, { "Harbor Lights": "4/4 read", "Paper Moon": "3/3 read" });

    await select("Paper Moon");
    await page.getByRole("button", { name: "Mark unread", exact: true }).click();
    await waitReadTexts(page, { "Harbor Lights": "4/4 read", "Paper Moon": "0/3 read" });
    await page.reload();
    await waitReadTexts(page, { "Harbor Lights": "4/4 read", "Paper Moon": "0/3 read" });
    await untilPasses(async () => assert.equal((await progressOf(page, "t:paper-moon")).read, 0));
    clean();
  },
);

/** Waits until the reader shows that chapter and page with its picture loaded. */
const shows = (page, chapter, index) =>
  page.waitForFunction(
    ([c, p]) => {
      const img = document.querySelector(".reader-page-img");
      return (
        img &&
        img.complete &&
        img.naturalWidth > 0 &&
        img.dataset.chapter === String(c) &&
        img.dataset.page === String(p)
      );
    },
    [chapter, index],
    { timeout: 10000 },
  );

test(
  "the spotlight's Resume opens the reader where reading stopped, Start reading at the first page",
  { timeout: 60000 },
  async () => {
    // Harbor Lights stopped on chapter 2, page 3; Paper Moon was never read, but a page of its last
    // chapter was once shown.
    const progress = {
      "t:harbor-lights": {
        read: 1,
        chapterIndex: 1,
        pageIndex: 2,
        chapterPages: { 1: 2 },
        title: "Harbor Lights",
      },
      "t:paper-moon": { read: 0, chapterIndex: 2, pageIndex: 3, chapterPages: { 2: 3 }, title: "Paper Moon" },
    };
    for (const theme of ["light", "dark"]) {
      const { page, clean } = await openLibrary(browser, host, lib.root, {
        waitFor: "Harbor Lights",
        storage: { "kavrel.progress": JSON.stringify(progress), "kavrel.theme": theme },
      });
      const spotlight = page.getByRole("region", { name: "Spotlight" });
      await spotlight.getByRole("heading", { name: "Harbor Lights" }).waitFor({ timeout: 10000 });
      await spotlight.getByRole("button", { name: "Pause spotlight" }).click();
      await shot(page, `library-spotlight-resume-${theme}`);
      if (theme === "dark") {
        await spotlight.getByRole("button", { name: "Resume", exact: true }).click();
        await shows(page, 1, 2);
        await page.locator("[data-testid=series-view]").waitFor({ state: "detached" });
      } else {
        await spotlight.getByRole("button", { name: /^Paper Moon, \d+ of \d+$/ }).click();
        await spotlight.getByRole("heading", { name: "Paper Moon" }).waitFor();
        await shot(page, `library-spotlight-start-${theme}`);
        assert.equal(await spotlight.getByRole("button", { name: "Resume", exact: true }).count(), 0);
        await spotlight.getByRole("button", { name: "Start reading", exact: true }).click();
        await shows(page, 0, 0);
      }
      clean();
      await page.close();
    }
  },
);

test(
  "a library folder Kavrel cannot read says so with the system's reason",
  { timeout: 60000 },
  async (t) => {
    const top = mkdtempSync(join(tmpdir(), "kavrel-e2e-locked-"));
    const locked = join(top, "Locked");
    mkdirSync(join(locked, "Some Series", "Chapter 1"), { recursive: true });
    chmodSync(locked, 0o000);
    // Root reads every folder; the host then runs as the owner of the test's files instead.
    const own = await startTesthost({ unprivileged: true }).catch((e) => e);
    if (own instanceof Error) {
      chmodSync(locked, 0o755);
      rmSync(top, { recursive: true, force: true });
      t.skip(`cannot start the host without root's rights here: ${own.message}`);
      return;
    }
    try {
      for (const theme of ["dark", "light"]) {
        const { page, clean } = await openLibrary(browser, own, locked, {
          storage: { "kavrel.theme": theme },
          expected: ["scan_library_stat"],
        });
        await page
          .getByRole("heading", { name: "Kavrel can't read this folder" })
          .waitFor({ timeout: 15000 });
        assert.equal(await page.getByText(`Kavrel can't read ${locked}: Permission denied`).count(), 1);
        assert.equal(await page.getByText("No series found here").count(), 0);
        assert.equal(await page.getByText(/Pick the folder where your manga lives/).count(), 0);
        await shot(page, `library-unreadable-${theme}`);
        clean();
        await page.close();
      }
    } finally {
      await own.stop();
      chmodSync(locked, 0o755);
      rmSync(top, { recursive: true, force: true });
    }
  },
);

test(
  "covers still loading when their cards scroll out of the built rows are dropped; back in view they load",
  { timeout: 90000 },
  async () => {
    // 400 series of one tiny page each, so the grid builds a small part of them at a time.
    const many = manySeriesLibrary(400);
    const { page, clean } = await openLibrary(browser, host, many.root, {
      waitFor: "Series 000",
      viewport: { width: 1280, height: 800 },
    });
    // Covers are held unanswered from here on, as a busy core would hold them.
    const held = [];
    const aborted = new Set();
    const isCover = (url) => url.includes("/scheme/reader/");
    await page.route(
      (url) => isCover(url.href),
      (route) => held.push(route),
    );
    page.on("requestfailed", (r) => {
      if (isCover(r.url()) && /ABORTED/.test(r.failure()?.errorText ?? "")) aborted.add(r.url());
    });
    await page.reload();
    await page.getByRole("button", { name: "Series 000", exact: true }).first().waitFor({ timeout: 20000 });
    await page.waitForFunction(() => document.querySelectorAll("img.lib-cover").length > 10);
    const firstCovers = await page.$$eval("img.lib-cover", (imgs) => imgs.map((i) => i.src));
    // Down to the bottom and back, a screen at a time, each drawn before the next.
    for (const dir of [1, -1])
      for (let i = 0; i < 40; i++) {
        await page.evaluate((d) => (document.querySelector(".lib-page").scrollTop += d * 700), dir);
        await frames(page);
      }
    await frames(page);
    const shown = await page.$$eval("img.lib-cover", (imgs) => imgs.map((i) => i.src));
    // The covers of cards no longer built were given up; those built have their address still. A
    // given-up request reaches the test from the browser's network side on its own time (a count
    // still short after the wait shows in the check).
    await until(() => aborted.size > 20, "the dropped covers").catch(() => {});
    assert.ok(aborted.size > 20, `${aborted.size} covers dropped`);
    assert.ok(
      shown.every((src) => src && isCover(src)),
      JSON.stringify(shown.slice(0, 3)),
    );
    assert.ok(
      firstCovers.some((src) => aborted.has(src)),
      "a cover of the first screen was dropped on the way down",
    );
    // Once the core answers, the covers in view load, the first screen's again.
    await page.unroute(() => true);
    await Promise.all(held.map((r) => r.continue().catch(() => {})));
    await page.waitForFunction(
      () =>
        [...document.querySelectorAll("img.lib-cover")]
          .slice(0, 6)
          .every((i) => i.complete && i.naturalWidth > 0),
      null,
      { timeout: 20000 },
    );
    clean();
    await page.close();
    many.remove();
  },
);
