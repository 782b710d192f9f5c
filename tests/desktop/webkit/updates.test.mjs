// New chapters in the real window: the bell's Updates tab lists a library series the stored
// catalogue has more chapters of, and the series view shows its related series.
import { after, before, test } from "node:test";

import { makeLooseLibrary, packVolumes } from "../../e2e/organizeSupport.mjs";
import { assert, startKavrel } from "./support.mjs";

let lib;
let app;
before(async () => {
  lib = makeLooseLibrary({ "Tide Pool": 4 });
  packVolumes(lib.root, "Tide Pool", [
    [1, 2],
    [3, 4],
  ]);
  const now = new Date().toISOString();
  app = await startKavrel({
    library: lib.root,
    storage: {
      "kavrel.plugin.quillbrook": "1",
      "kavrel.catalog.index": JSON.stringify([
        {
          id: 601,
          title: "Tide Pool",
          author: "Rui Okada",
          status: "Ongoing",
          chaps: 7,
          genres: ["Drama"],
        },
        {
          id: 603,
          title: "Tide Pool: Undertow",
          author: "Sei Mori",
          status: "Completed",
          chaps: 3,
          genres: ["Drama"],
        },
      ]),
      "kavrel.catalog.updates": JSON.stringify({
        windowDays: 7,
        updates: { 601: { chaptersUpdatedAt: now } },
      }),
    },
  });
});
after(async () => {
  await app?.stop();
  lib?.remove();
});

test("the Updates tab and the series view's Related tab", { timeout: 90000 }, async () => {
  await app.find(".kav-rail");
  await app.click(
    await app.find('.kav-rail button[aria-label="Notifications, 1 new"]', {
      timeout: 30000,
    }),
  );
  const row = await app.find(".nc-update");
  assert.equal(await app.evaluate((el) => el.querySelector(".nc-text").textContent, row), "+3 new chapters");
  await app.find('button[aria-label="Download the new chapters of Tide Pool"]');
  await app.screenshot("updates-tab");
  await app.click(".nc-update-open");
  const related = await app.waitFor(
    () => [...document.querySelectorAll(".ser-tab")].find((t) => t.textContent === "Related · 1"),
    { timeout: 20000, what: "the Related tab" },
  );
  await app.click(related);
  await app.find(".ser-related-card");
  assert.match(
    await app.evaluate(() => document.querySelector(".ser-related-card").textContent),
    /Tide Pool: Undertow/,
  );
  await app.screenshot("series-related");
});
