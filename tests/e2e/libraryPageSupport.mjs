// What the library page files share: the real core over the generated reading library, a browser,
// and the read counts the cards show. Screenshots in light and dark land in KAVREL_E2E_SHOTS.
import { mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before } from "node:test";

import { makeReadingLibrary } from "./readingLibrary.mjs";
import { launchBrowser, settleAnimations, startTesthost } from "./support.mjs";

const shots = process.env.KAVREL_E2E_SHOTS || join(tmpdir(), "kavrel-e2e-shots");
mkdirSync(shots, { recursive: true });

export let host;
export let browser;
export let lib;
/** The fakes, the test host and the browser, started before the calling file's tests. */
export function startLibraryPage() {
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

export const shot = async (page, name) => {
  await settleAnimations(page);
  await page.screenshot({ path: join(shots, `${name}.png`) });
};

/** "{read}/{chapters} read" of each card of the list view, by title. */
export const readTexts = (page) =>
  page.$$eval(".lib-cards .lib-row", (rows) =>
    Object.fromEntries(
      rows.map((r) => [
        r.querySelector(".lib-title")?.textContent,
        r.querySelector(".lib-row-progress .lib-meta")?.textContent,
      ]),
    ),
  );
export const waitReadTexts = (page, want) =>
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
export const progressOf = (page, key) =>
  page.evaluate((k) => JSON.parse(localStorage.getItem("kavrel.progress") || "{}")[k] ?? null, key);

export { readerShows as shows } from "./support.mjs";
