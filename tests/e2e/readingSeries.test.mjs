// Reading end to end: the series view over a generated library, then the reader's keys, the
// pages asked for first, and the place kept over a reload, against the real core.
import assert from "node:assert/strict";
import { test } from "node:test";

import { eventually, until } from "./support.mjs";
import {
  counter,
  openSeries,
  progressOf,
  reopen,
  shot,
  shows,
  startReading,
  texts,
} from "./readingSupport.mjs";

startReading();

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
