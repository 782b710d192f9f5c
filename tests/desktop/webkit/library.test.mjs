// The library page in the real window: series cards with their covers drawn, a series opens; a
// long library scrolled down and back fast draws its covers again.
import { test } from "node:test";

import { manySeriesLibrary } from "../../e2e/library.mjs";
import { assert, startKavrel, withKavrel } from "./support.mjs";

const kavrel = withKavrel();

test(
  "the library page shows the series with their covers, and a series opens",
  { timeout: 90000 },
  async () => {
    // Each card's cover is loaded and laid out at the card's size.
    const covers = await kavrel.app.waitFor(
      () => {
        const cards = [...document.querySelectorAll(".lib-card")];
        const shown = cards.map((c) => {
          const img = c.querySelector("img.lib-cover");
          const r = img?.getBoundingClientRect();
          return img?.complete && img.naturalWidth > 0 && r.width > 0 && r.height > 0
            ? {
                title: c.querySelector(".lib-card-open")?.getAttribute("aria-label"),
                width: Math.round(r.width),
              }
            : null;
        });
        return shown.length >= 2 && shown.every(Boolean) && shown;
      },
      { timeout: 30000, what: "two cards with their covers drawn" },
    );
    assert.deepEqual(covers.map((c) => c.title).sort(), kavrel.lib.series);
    await kavrel.app.screenshot("library");

    await kavrel.app.click('.lib-card-open[aria-label="Harbor Lights"]');
    await kavrel.app.find("[data-testid=series-view]");
    const title = await kavrel.app.waitFor(
      () =>
        document.querySelector(".ser-read") &&
        document.querySelector(".ser-hero h1, .ser-title")?.textContent,
      {
        what: "the series view's title and Read button",
      },
    );
    assert.equal(title, "Harbor Lights");
    await kavrel.app.screenshot("series");
  },
);

test(
  "400 series scrolled to the bottom and back at speed: the first screen's covers are drawn",
  { timeout: 120000 },
  async () => {
    const many = manySeriesLibrary(400);
    const app = await startKavrel({ library: many.root, name: "library-many" });
    try {
      await app.waitFor(() => document.querySelectorAll(".lib-card").length > 10, {
        timeout: 60000,
        what: "the cards",
      });
      // Cards leave the built rows while their covers are still being made.
      await app.evaluate(
        () =>
          new Promise((done) => {
            const el = document.querySelector(".lib-page");
            let steps = 0;
            const step = () => {
              el.scrollTop += steps < 40 ? 700 : -700;
              if (++steps < 80) requestAnimationFrame(step);
              else done(true);
            };
            requestAnimationFrame(step);
          }),
      );
      // Covers still being made show placeholders until they come.
      const drawn = await app.waitFor(
        () => {
          const imgs = [...document.querySelectorAll(".lib-card img.lib-cover")].slice(0, 12);
          return (
            imgs.length === 12 &&
            imgs.every((i) => i.complete && i.naturalWidth > 0) &&
            !document.querySelector(".lib-cover.ph") &&
            imgs.length
          );
        },
        { timeout: 30000, what: "the first screen's covers drawn again, no placeholder left" },
      );
      assert.equal(drawn, 12);
      assert.equal(await app.evaluate(() => document.querySelector(".lib-page").scrollTop), 0);
      assert.equal(await app.evaluate(() => document.querySelectorAll(".lib-cover.ph").length), 0);
      await app.screenshot("many-back-at-top");
    } finally {
      await app.stop();
      many.remove();
    }
  },
);
