// The library page against the real core: a library folder that cannot be read, and covers that
// scroll out of the built rows while they load.
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";

import { manySeriesLibrary } from "./library.mjs";
import { frames, openLibrary, startTesthost, until } from "./support.mjs";
import { browser, host, shot, startLibraryPage } from "./libraryPageSupport.mjs";

startLibraryPage();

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
