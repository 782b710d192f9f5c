// The reader's layouts against the real core: double pages and spreads, the scrubber, the strip
// and book mode.
import { test } from "node:test";

import { eventually, wheelToRest } from "./support.mjs";
import {
  barShown,
  counter,
  openSeries,
  reopen,
  shot,
  shownPages,
  shows,
  startReading,
  texts,
} from "./readingSupport.mjs";

startReading();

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
