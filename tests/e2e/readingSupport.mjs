// What the reading files share: the real core over the generated reading library, a browser, and
// the steps that open a series and wait on the reader. Screenshots land in KAVREL_E2E_SHOTS
// (default: a temporary folder).
import { mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before } from "node:test";

import { makeReadingLibrary } from "./readingLibrary.mjs";
import { launchBrowser, openLibrary, settleAnimations, startTesthost } from "./support.mjs";

const shots = process.env.KAVREL_E2E_SHOTS || join(tmpdir(), "kavrel-e2e-shots");
mkdirSync(shots, { recursive: true });

let host;
let browser;
let lib;
/** The fakes, the test host and the browser, started before the calling file's tests. */
export function startReading() {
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
}

/** The app with the generated library as its one root, opened on a series from the library page. */
export async function openSeries(title) {
  const app = await openLibrary(browser, host, lib.root);
  await app.page.getByRole("button", { name: title, exact: true }).first().click({ timeout: 15000 });
  await app.page.locator("[data-testid=series-view]").waitFor({ timeout: 10000 });
  return app;
}

/** A reload starts on the library page again; the series is opened from its card. */
export async function reopen(page, title) {
  await page.reload();
  await page.getByRole("button", { name: title, exact: true }).first().click({ timeout: 15000 });
  await page.locator("[data-testid=series-view]").waitFor({ timeout: 10000 });
}

export async function shot(page, name) {
  // Once the page-turn slide and the tab fade are over.
  await settleAnimations(page);
  const file = join(shots, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

export { readerShows as shows } from "./support.mjs";

export const shownPages = (page) =>
  page.$$eval(".reader-page-img", (imgs) => imgs.map((i) => `${i.dataset.chapter}:${i.dataset.page}`));

export const progressOf = (page, key) =>
  page.evaluate((k) => JSON.parse(localStorage.getItem("kavrel.progress") || "{}")[k] ?? null, key);

export const texts = (locator) => () => locator.allTextContents();
export const counter = (page) => () => page.locator("[data-testid=reader-counter]").textContent();

/** Waits for a bar of the reader (toolbar, bottom bar) to have slid in and come to rest. */
export const barShown = (page, selector) =>
  page.waitForFunction((sel) => {
    const el = document.querySelector(sel);
    return el && el.getAnimations().length === 0 && getComputedStyle(el).transform === "none";
  }, selector);
