// Collections in the real window: the empty overview from the rail, a status and a new collection
// set from the series view's pickers, and both found again in the Collections view. The program's
// service is its placeholder here, so the catalogue comes from the copy kept in local storage.
import { test } from "node:test";

import { assert, withKavrel } from "./support.mjs";

const INDEX = [
  {
    id: 301,
    title: "Harbor Lights",
    author: "Mina Sato",
    status: "Ongoing",
    vols: 2,
    chaps: 9,
    coverColor: "#2f6fd0",
  },
  {
    id: 302,
    title: "Paper Moon",
    author: "Ode Park",
    status: "Completed",
    vols: 1,
    chaps: 4,
    coverColor: "#c8553a",
  },
];
const kavrel = withKavrel({ storage: { "kavrel.catalog.index": JSON.stringify(INDEX) } });

test(
  "a status and a collection set from the series view show in the Collections view",
  { timeout: 120000 },
  async () => {
    const { app } = kavrel;
    await app.openFromRail("Collections");
    await app.find("[data-testid=collections-page]");
    await app.waitFor(() => document.body.textContent.includes("No series in your reading lists yet"), {
      what: "the empty reading lists",
    });
    await app.screenshot("empty-overview");

    await app.click('.kav-rail button[aria-label="Library"]');
    await app.click('.lib-card-open[aria-label="Harbor Lights"]');
    await app.click(".ser-actions .cc-status button");
    await app.find('[role=menu][aria-label="Reading status"]');
    await app.screenshot("status-picker");
    const reading = await app.waitFor(
      () =>
        [...document.querySelectorAll("[role=menuitemradio]")].find((e) => e.textContent.includes("Reading")),
      { what: "the Reading item" },
    );
    await app.click(reading);
    await app.waitFor(
      () => document.querySelector(".ser-actions .cc-status button")?.textContent === "Reading▾",
      {
        what: "the status on the picker's button",
      },
    );

    await app.click(".ser-actions .cc-collections button");
    await app.waitFor(() => document.body.textContent.includes("No collections yet — create one below."), {
      what: "the empty collections menu",
    });
    await app.click(".cc-new");
    await app.waitFor(() => document.activeElement?.matches('input[placeholder="Name…"]'), {
      what: "the name field, focused",
    });
    for (const ch of "Night reads") await app.key(ch);
    await app.key("Enter");
    await app.waitFor(() => document.querySelector("[role=menuitemcheckbox][aria-checked=true]"), {
      what: "the new collection, ticked",
    });
    await app.screenshot("collections-picker");
    await app.key("Escape");
    await app.waitFor(() => !document.querySelector('[role=menu][aria-label="Collections"]'), {
      what: "the menu to close",
    });

    await app.openFromRail("Collections");
    const tile = await app.waitFor(
      () =>
        [...document.querySelectorAll(".col-tile-open")].find(
          (e) => e.querySelector(".col-tile-name")?.textContent === "Reading",
        ),
      { what: "the Reading tile" },
    );
    assert.match(await app.evaluate((el) => el.textContent, tile), /Reading1 series/);
    await app.screenshot("overview");
    await app.click(tile);
    await app.waitFor(() => document.querySelector('.col-card-open[aria-label="Harbor Lights"]'), {
      what: "the series in the Reading list",
    });
    await app.screenshot("status-list");
    await app.click(".col-back");
    const name = await app.waitFor(
      () => [...document.querySelectorAll(".col-name-btn")].find((e) => e.textContent === "Night reads"),
      { what: "the new collection's tile" },
    );
    await app.click(name);
    await app.waitFor(() => document.querySelector('.col-card-open[aria-label="Harbor Lights"]'), {
      what: "the series in the collection",
    });
    await app.screenshot("collection");
    const doc = await app.evaluate(() => JSON.parse(localStorage.getItem("kavrel.collections")));
    assert.deepEqual(doc.status, { 301: "reading" });
    assert.deepEqual(
      doc.collections.map((c) => [c.name, c.ids]),
      [["Night reads", ["301"]]],
    );
  },
);
