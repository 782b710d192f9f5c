// Discover in the real window: opened from the rail on a catalogue kept in local storage (the
// service is its placeholder here), the spotlight swiped sideways with the wheel, a status filter
// with its chip, the sort reversed, and a card opened and the list still in place.
import { test } from "node:test";

import { assert, withKavrel } from "./support.mjs";

const COLOURS = ["#2f6fd0", "#c8553a", "#3bb07a", "#b03bd8", "#d8b23b"];
const cover = (c) =>
  `data:image/svg+xml,${encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" width="200" height="300"><rect width="200" height="300" fill="${c}"/></svg>`)}`;
const INDEX = Array.from({ length: 40 }, (_, i) => ({
  id: 501 + i,
  title: `Window Series ${String(i + 1).padStart(2, "0")}`,
  author: `Writer ${i}`,
  status: i % 3 === 0 ? "Completed" : "Ongoing",
  genres: [i % 2 ? "Drama" : "Comedy"],
  popularity: 1000 - i,
  score: 5 + (i % 5),
  vols: (i % 4) + 1,
  chaps: ((i % 4) + 1) * 6,
  coverImage: cover(COLOURS[i % COLOURS.length]),
  coverColor: COLOURS[i % COLOURS.length],
}));
const kavrel = withKavrel({ storage: { "kavrel.catalog.index": JSON.stringify(INDEX) } });

const heading = () => [...document.querySelectorAll(".dc-list-head h2")].map((h) => h.textContent).join();

test(
  "Discover filters, sorts, swipes its spotlight and opens a card in the real window",
  { timeout: 120000 },
  async () => {
    const { app } = kavrel;
    await app.openFromRail("Discover");
    await app.waitFor(() => document.querySelector(".dc-list-head h2")?.textContent === "All series · 40", {
      what: "the 40 series",
    });
    const spot = await app.find(".dc-spotlight");
    await app.click('.dc-spotlight [aria-label="Pause spotlight"]');
    await app.find('.dc-spotlight [aria-label="Play spotlight"]');
    const current = () =>
      document.querySelector(".kav-spot-dash[aria-current=true]")?.getAttribute("aria-label");
    const before = await app.evaluate(current);
    await app.wheel(spot, 0, 120);
    await app.waitFor(
      (was) =>
        document.querySelector(".kav-spot-dash[aria-current=true]")?.getAttribute("aria-label") !== was,
      {
        args: [before],
        what: "the spotlight to move one slide",
      },
    );
    await app.screenshot("discover");

    await app.click(
      await app.waitFor(() =>
        [...document.querySelectorAll(".dc-toolbar .kav-btn")].find((b) =>
          b.textContent.startsWith("Filters"),
        ),
      ),
    );
    const completed = await app.waitFor(
      () =>
        [...document.querySelectorAll('[aria-label="Status"] button')].find(
          (b) => b.textContent === "Completed",
        ),
      { what: "the Completed chip" },
    );
    await app.click(completed);
    const completedCount = INDEX.filter((r) => r.status === "Completed").length;
    await app.waitFor(
      (n) => document.querySelector(".dc-list-head h2")?.textContent === `All series · ${n}`,
      {
        args: [completedCount],
        what: heading,
      },
    );
    await app.find('.dc-chips [aria-label="Clear Completed"]');
    await app.screenshot("discover-filtered");

    // Reversed popularity: the least popular completed series first.
    await app.click('[aria-label="Reverse order"]');
    await app.waitFor(
      () => document.querySelector(".dc-sort option:checked")?.textContent === "Sort: Least popular",
      {
        what: "the reversed sort label",
      },
    );
    const least = INDEX.filter((r) => r.status === "Completed").sort(
      (a, b) => a.popularity - b.popularity,
    )[0];
    // The list follows the control a moment later (it is drawn from the deferred state).
    await app.waitFor(
      (t) => document.querySelector("[data-testid=discover-list] .dc-card")?.getAttribute("aria-label") === t,
      {
        args: [least.title],
        what: "the least popular completed series first",
      },
    );
    const first = await app.evaluate(() =>
      document.querySelector("[data-testid=discover-list] .dc-card")?.getAttribute("aria-label"),
    );
    assert.equal(first, least.title);

    // A card opens its series in the drawer; the list behind it stays as it was.
    await app.click(`[data-testid=discover-list] .dc-card[aria-label="${least.title}"]`);
    await app.find(".dd-panel[role=dialog]");
    await app.waitFor(
      (n) => document.querySelector(".dc-list-head h2")?.textContent === `All series · ${n}`,
      {
        args: [completedCount],
        what: heading,
      },
    );
    await app.click('.dd-panel [aria-label="Close"]');
    await app.waitFor(() => !document.querySelector(".dd-backdrop"), { what: "the drawer closed" });
    await app.click('.dc-chips [aria-label="Clear Completed"]');
    await app.waitFor(() => document.querySelector(".dc-list-head h2")?.textContent === "All series · 40", {
      what: heading,
    });
    await app.screenshot("discover-reversed");
  },
);
