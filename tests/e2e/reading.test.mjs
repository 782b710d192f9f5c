// Reading end to end: the series view over a generated library, then the reader in every layout,
// against the real core. Screenshots land in KAVREL_E2E_SHOTS (default: a temporary folder).
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { makeReadingLibrary } from "./readingLibrary.mjs";
import {
  eventually,
  launchBrowser,
  openLibrary,
  settleAnimations,
  startTesthost,
  until,
  wheelToRest,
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

/** The app with the generated library as its one root, opened on a series from the library page. */
async function openSeries(title) {
  const app = await openLibrary(browser, host, lib.root);
  await app.page.getByRole("button", { name: title, exact: true }).first().click({ timeout: 15000 });
  await app.page.locator("[data-testid=series-view]").waitFor({ timeout: 10000 });
  return app;
}

/** A reload starts on the library page again; the series is opened from its card. */
async function reopen(page, title) {
  await page.reload();
  await page.getByRole("button", { name: title, exact: true }).first().click({ timeout: 15000 });
  await page.locator("[data-testid=series-view]").waitFor({ timeout: 10000 });
}

async function shot(page, name) {
  // Once the page-turn slide and the tab fade are over.
  await settleAnimations(page);
  const file = join(shots, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

/** Waits until the stage shows that chapter and page (the first image of a spread). */
async function shows(page, chapter, index) {
  await page.waitForFunction(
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
}

const shownPages = (page) =>
  page.$$eval(".reader-page-img", (imgs) => imgs.map((i) => `${i.dataset.chapter}:${i.dataset.page}`));

const progressOf = (page, key) =>
  page.evaluate((k) => JSON.parse(localStorage.getItem("kavrel.progress") || "{}")[k] ?? null, key);

const texts = (locator) => () => locator.allTextContents();
const counter = (page) => () => page.locator("[data-testid=reader-counter]").textContent();

/** Waits for a bar of the reader (toolbar, bottom bar) to have slid in and come to rest. */
const barShown = (page, selector) =>
  page.waitForFunction((sel) => {
    const el = document.querySelector(sel);
    return el && el.getAnimations().length === 0 && getComputedStyle(el).transform === "none";
  }, selector);

test("the series view: volume grid and list, chapter groups, whole volumes", { timeout: 60000 }, async () => {
  const { page, clean } = await openSeries("Harbor Lights");
  await page.locator(".vol-grid-card img").first().waitFor({ timeout: 10000 });
  await eventually(texts(page.locator(".vol-grid-card .ser-card-name")), ["VOL.01", "VOL.02"]);
  await eventually(texts(page.locator(".ser-tab")), ["Volumes · 2", "Chapters · 4"]);
  await shot(page, "series-grid");

  await page.getByRole("button", { name: "List view" }).click();
  await eventually(
    texts(page.locator(".vol-card .ser-dim")),
    (d) =>
      d.length === 2 &&
      /^Ch\. 1–2 · 2 chapters · \d+ KB$/.test(d[0]) &&
      /^Ch\. 3–4 · 2 chapters · \d+ KB$/.test(d[1]),
  );
  await page.locator(".vol-card-row").first().click();
  await eventually(texts(page.locator(".vol-card-chapters button")), ["Chapter 1", "Chapter 2"]);
  await shot(page, "series-list");

  await page.getByRole("tab", { name: /Chapters/ }).click();
  await eventually(texts(page.locator(".ser-group-name")), ["Vol. 01", "Vol. 02"]);
  await eventually(
    () => page.locator(".ser-entry").evaluateAll((e) => e.map((x) => x.title)),
    ["Chapter 1 · unread", "Chapter 2 · unread", "Chapter 3 · unread", "Chapter 4 · unread"],
  );
  await shot(page, "series-chapters");

  // Whole-volume archives: one card per archive, "Full volume" in the list.
  const iron = await openSeries("Iron Tide");
  await iron.page.getByRole("button", { name: "List view" }).click();
  await eventually(texts(iron.page.locator(".vol-card .ser-dim")), ["Full volume", "Full volume"]);
  await shot(iron.page, "series-full-volume");

  // Loose CBZ chapters with a guessed volume count are chapter units on the Chapters tab.
  const paper = await openSeries("Paper Moon");
  await eventually(texts(paper.page.locator(".ser-tab")), ["Chapters · 3"]);
  await eventually(texts(paper.page.locator(".vol-grid-card .ser-card-name")), ["CH.01", "CH.02", "CH.03"]);
  clean();
  iron.clean();
  paper.clean();
});

test(
  "reading: keys turn pages, the next pages are asked for first, the place survives a reload",
  { timeout: 60000 },
  async () => {
    const { page, errors, clean } = await openSeries("Harbor Lights");
    const asked = [];
    page.on("request", (r) => {
      const m = /\/scheme\/reader\/\?.*[?&]c=(\d+)&pg=(\d+)/.exec(r.url());
      if (m) asked.push(`${m[1]}:${m[2]}`);
    });
    await page.getByRole("button", { name: "Read", exact: true }).click();
    await shows(page, 0, 0);
    await shot(page, "reader-c1p1");
    // The three pages after the shown one are requested before any turn: each once its page record
    // has come back from the core, a round trip after the shown page.
    for (const p of ["0:1", "0:2", "0:3"]) await until(() => asked.includes(p), `${p} requested ahead`);

    await page.keyboard.press("ArrowRight");
    await shows(page, 0, 1);
    await shot(page, "reader-c1p2-arrow");
    await page.keyboard.press("Space");
    await shows(page, 0, 2);
    await shot(page, "reader-c1p3-space");
    await page.keyboard.press("ArrowLeft");
    await shows(page, 0, 1);
    await page.keyboard.press("End");
    await shows(page, 0, 5);
    await shot(page, "reader-c1p6-end");
    await eventually(counter(page), "6/6");
    // Page 5 of 6 counts as reading the chapter.
    await eventually(async () => (await progressOf(page, "t:harbor-lights"))?.read, 1);
    await page.keyboard.press("ArrowRight");
    await shows(page, 1, 0);
    await page.keyboard.press("ArrowRight");
    await shows(page, 1, 1);

    // Escape leaves for the series view, which now offers to continue.
    await page.keyboard.press("Escape");
    await page.locator("[data-testid=series-view]").waitFor();
    await reopen(page, "Harbor Lights");
    const cont = page.getByRole("button", { name: /Continue reading/ }).first();
    await eventually(() => cont.textContent(), /Continue reading.*Vol\. 01 · Ch\. 2/);
    await shot(page, "series-continue");
    await cont.click();
    await shows(page, 1, 1);
    await shot(page, "reader-continued-c2p2");
    assert.deepEqual(
      errors.filter((e) => !/status of 400/.test(e)),
      [],
    );
    clean();
  },
);

test("double mode pairs pages and shows a landscape spread alone", { timeout: 60000 }, async () => {
  const { page, clean } = await openSeries("Harbor Lights");
  await page.getByRole("tab", { name: /Chapters/ }).click();
  await page.locator(".ser-entry", { hasText: "2" }).first().click();
  await shows(page, 1, 0);
  // Settings by keyboard: focus the button, open it, choose the two-page layout.
  await page.getByRole("button", { name: "Reader settings" }).focus();
  await page.keyboard.press("Enter");
  const dialog = page.getByRole("dialog", { name: "Reader settings" });
  await dialog.waitFor();
  await shot(page, "reader-settings");
  await dialog.getByRole("button", { name: "Double page" }).focus();
  await page.keyboard.press("Enter");
  await eventually(() => shownPages(page), ["1:0", "1:1"]);
  await dialog.getByText("Landscape pages solo").click();
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "hidden" });
  await page.keyboard.press("ArrowRight");
  await shows(page, 1, 2);
  await eventually(() => shownPages(page), ["1:2"]);
  await shot(page, "reader-double-landscape");
  await page.keyboard.press("ArrowRight");
  await shows(page, 1, 3);
  // The pair's second page joins the first once its page record is in.
  await eventually(() => shownPages(page), ["1:3", "1:4"]);
  await shot(page, "reader-double-pair");
  clean();
});

test("the scrubber seeks across the whole volume", { timeout: 60000 }, async () => {
  const { page, clean } = await openSeries("Harbor Lights");
  await page.evaluate(() => localStorage.setItem("kavrel.reader.mode", "single"));
  await page.getByRole("button", { name: "Read", exact: true }).click();
  await shows(page, 0, 0);
  // Volume 1 is chapters 1 and 2: 12 pages, with a tick where chapter 2 begins.
  await page.waitForFunction(() => document.querySelectorAll(".reader-tick").length === 1);
  // The bottom bar shows while the pointer rests at the bottom edge.
  await page.mouse.move(640, 797);
  await barShown(page, ".reader-progress");
  const scrub = page.locator(".reader-scrub");
  const box = await scrub.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.click(box.x + box.width - 1, box.y + box.height / 2);
  await shows(page, 1, 5);
  await page.locator(".reader-progress").hover();
  await shot(page, "reader-scrubbed-volume-end");
  await eventually(texts(page.locator(".reader-num")), ["12", "12"]);
  await page.mouse.click(box.x + box.width * 0.3, box.y + box.height / 2);
  await shows(page, 0, 3);
  clean();
});

test("the strip reports pages while it scrolls", { timeout: 60000 }, async () => {
  const { page, clean } = await openSeries("Harbor Lights");
  await page.evaluate(() => {
    localStorage.setItem("kavrel.reader.mode", "webtoon");
    localStorage.removeItem("kavrel.progress");
  });
  await reopen(page, "Harbor Lights");
  await page.getByRole("button", { name: "Read", exact: true }).click();
  const strip = page.locator("[data-testid=reader-strip]");
  await strip.waitFor();
  await page.waitForFunction(() => document.querySelectorAll(".reader-strip-page").length === 6);
  await page.waitForFunction(() => document.querySelector(".reader-strip-page")?.complete);
  // A wheel over the strip, as a reader scrolls, until page 4's top is just past the strip's top.
  // The pages after the first load lazily, so page 4's place is read again after every step.
  const below = () =>
    strip.evaluate(
      (el) =>
        el.querySelectorAll(".reader-strip-page")[3].getBoundingClientRect().top -
        el.getBoundingClientRect().top,
    );
  await page.mouse.move(640, 400);
  for (let i = 0, left = await below(); left > -5 && i < 200; i++, left = await below())
    await wheelToRest(page, Math.min(500, left + 5));
  await page.waitForFunction(
    () => JSON.parse(localStorage.getItem("kavrel.progress") || "{}")["t:harbor-lights"]?.pageIndex === 3,
    null,
    { timeout: 15000 },
  );
  await eventually(counter(page), "4/6");
  await shot(page, "reader-strip-page4");
  await page.evaluate(() => localStorage.setItem("kavrel.reader.mode", "single"));
  clean();
});

test("book mode turns a page with the flip component", { timeout: 60000 }, async () => {
  const { page, clean } = await openSeries("Harbor Lights");
  await page.evaluate(() => {
    localStorage.setItem("kavrel.reader.mode", "single");
    localStorage.removeItem("kavrel.progress");
    localStorage.removeItem("kavrel.reader.series.t:harbor-lights");
  });
  await reopen(page, "Harbor Lights");
  await page.getByRole("button", { name: "Read", exact: true }).click();
  await shows(page, 0, 0);
  // The toolbar shows while the pointer rests at the top edge.
  await page.mouse.move(640, 60);
  await barShown(page, ".reader-toolbar");
  await page.getByRole("button", { name: "Reader settings" }).click();
  await page.getByRole("dialog", { name: "Reader settings" }).getByText("Book mode").click();
  // Book mode needs the two-page layout and says so.
  await page.getByText("Switched to two pages — book mode shows a two-page spread.").waitFor();
  await page.keyboard.press("Escape");
  await page.locator("[data-testid=reader-book] .stf__wrapper").first().waitFor({ timeout: 10000 });
  await page.waitForFunction(() =>
    [...document.querySelectorAll(".reader-book-page img")].slice(0, 2).every((i) => i.complete),
  );
  await shot(page, "reader-book-open");
  await page.keyboard.press("ArrowRight");
  await page.waitForFunction(
    () =>
      (JSON.parse(localStorage.getItem("kavrel.progress") || "{}")["t:harbor-lights"]?.pageIndex ?? 0) >= 2,
    null,
    { timeout: 15000 },
  );
  // The turn is over once the flip component has put its shadows away (it shows them as blocks).
  await page.waitForFunction(() =>
    [...document.querySelectorAll("[data-testid=reader-book] [class*=Shadow]")].every(
      (s) => s.style.display !== "block",
    ),
  );
  await shot(page, "reader-book-turned");
  await eventually(counter(page), "3/6");
  clean();
});
