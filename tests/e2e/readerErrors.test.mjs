// The reader over pages it cannot read, against the real core: a chapter that is no archive at all
// and a page that is no picture show the reader's own error state, and the arrow keys go on past
// them. Screenshots in light and dark land in KAVREL_E2E_SHOTS.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { makeBrokenLibrary } from "./readingLibrary.mjs";
import {
  eventually,
  launchBrowser,
  openLibrary,
  settleAnimations,
  startTesthost,
  wheelToRest,
} from "./support.mjs";

const shots = process.env.KAVREL_E2E_SHOTS || join(tmpdir(), "kavrel-e2e-shots");
mkdirSync(shots, { recursive: true });

let host;
let browser;
let lib;
before(async () => {
  lib = await makeBrokenLibrary();
  host = await startTesthost();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
  lib?.remove();
});

/** The stage's chapter and page, once nothing is loading: "c:p", or "c:error" for a failed open. */
const stageAt = (page) =>
  page.evaluate(() => {
    const stage = document.querySelector(".reader-stage");
    const img = document.querySelector(".reader-page-img");
    if (!stage) return "";
    if (stage.dataset.chapter === undefined)
      return document.querySelector("[data-testid=reader-error]") ? "error" : "";
    if (img && !(img.complete && img.naturalWidth > 0)) return "";
    return `${stage.dataset.chapter}:${stage.dataset.page}`;
  });
const waitStage = (page, want) =>
  page.waitForFunction(
    (w) => {
      const stage = document.querySelector(".reader-stage");
      if (!stage) return false;
      const error = document.querySelector("[data-testid=reader-error]");
      if (w === "error") return stage.dataset.chapter === undefined && !!error;
      const img = document.querySelector(".reader-page-img");
      const at = `${stage.dataset.chapter}:${stage.dataset.page}`;
      return at === w && (!!error || (img && img.complete && img.naturalWidth > 0));
    },
    want,
    { timeout: 10000 },
  );

for (const theme of ["dark", "light"]) {
  test(
    `unreadable chapter and page (${theme}): the reader's error state, and the arrows go on`,
    { timeout: 60000 },
    async () => {
      const { page, clean } = await openLibrary(browser, host, lib.root, {
        waitFor: "Cracked Glass",
        storage: { "kavrel.theme": theme },
        // The chapter that is no archive fails its page request, the page that is no picture its image.
        expected: ["reader_page", "/scheme/reader/"],
      });
      await page.getByRole("button", { name: "Cracked Glass", exact: true }).first().click();
      await page.locator("[data-testid=series-view]").waitFor({ timeout: 10000 });
      await page.getByRole("button", { name: "Read", exact: true }).click();
      await waitStage(page, "0:0");
      await page.keyboard.press("End");
      await waitStage(page, "0:2");

      // Into the chapter that cannot be read: its message, no page, and the arrows still work.
      await page.keyboard.press("ArrowRight");
      await waitStage(page, "error");
      const error = page.getByTestId("reader-error");
      assert.match(await error.textContent(), /No readable pages found in Chapter 2\.cbz/);
      assert.equal(await page.locator(".reader-page-img").count(), 0);
      await settleAnimations(page);
      await page.screenshot({ path: join(shots, `reader-error-chapter-${theme}.png`) });
      await page.keyboard.press("ArrowRight");
      await waitStage(page, "2:0");
      await page.keyboard.press("ArrowLeft");
      await waitStage(page, "error");
      await page.keyboard.press("ArrowLeft");
      await waitStage(page, "0:2");
      await page.keyboard.press("ArrowRight");
      await waitStage(page, "error");
      await page.keyboard.press("ArrowRight");
      await waitStage(page, "2:0");

      // A page that is not a picture: the error state in its place, not a broken image.
      await page.keyboard.press("ArrowRight");
      await waitStage(page, "2:1");
      await error.waitFor();
      assert.match(await error.textContent(), /This page couldn't be loaded.*Page 2 \/ 3/);
      assert.equal(await page.locator(".reader-page-img").count(), 0);
      await settleAnimations(page);
      await page.screenshot({ path: join(shots, `reader-error-page-${theme}.png`) });
      await page.keyboard.press("ArrowRight");
      // The stage can name the next page while the failed page's state is still drawn: it goes.
      await waitStage(page, "2:2");
      await error.waitFor({ state: "detached" });
      assert.equal(await stageAt(page), "2:2");
      clean();
    },
  );
}

test(
  "in the strip a page that is not a picture shows the error state in its place",
  { timeout: 60000 },
  async () => {
    const { page, clean } = await openLibrary(browser, host, lib.root, {
      waitFor: "Cracked Glass",
      storage: { "kavrel.reader.mode": "webtoon", "kavrel.theme": "dark" },
      // The next chapter's first page is asked for ahead, and that chapter is no archive.
      expected: ["reader_page", "/scheme/reader/"],
    });
    await page.getByRole("button", { name: "Cracked Glass", exact: true }).first().click();
    await page.locator("[data-testid=series-view]").waitFor({ timeout: 10000 });
    await page.getByRole("button", { name: "Read", exact: true }).click();
    await page.locator(".reader-strip-page").first().waitFor({ timeout: 10000 });
    await page.getByRole("combobox", { name: "Chapter" }).selectOption({ label: "Chapter 3.cbz" });
    const failed = page.locator(".reader-strip-failed");
    await failed.waitFor({ timeout: 10000 });
    assert.equal(await failed.getAttribute("data-page"), "1");
    assert.match(await failed.textContent(), /This page couldn't be loaded.*Page 2 \/ 3/);
    await eventually(
      () => page.$$eval("img.reader-strip-page", (imgs) => imgs.map((i) => i.dataset.page)),
      ["0", "2"],
    );
    // A wheel turn stops the strip's own scrolling to the opened page.
    await page.mouse.move(640, 400);
    await wheelToRest(page, 1300);
    await page.screenshot({ path: join(shots, "reader-error-strip-dark.png") });
    clean();
  },
);
