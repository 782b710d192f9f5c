// The library page in the real window: series cards with their covers drawn, a series opens.
import { test } from "node:test";

import { assert, withKavrel } from "./support.mjs";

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
