// In the real window: a closed rail drawer holding Share carries Share's live mark with its tip,
// and a series matched in the catalogue shows its score and, behind "Show more", its alternative
// names. Dark, then light.
import { after, before, test } from "node:test";

import { catalogueRecords, startFakeService } from "../../e2e/fakeService.mjs";
import { makeLibrary } from "./library.mjs";
import { assert, startKavrel } from "./support.mjs";

const LIVE_TIP = "Kavrel Share — on: your other devices can find this one";
const LAYOUT = {
  top: ["library", "discover", { id: "d-net", name: "Network", items: ["share", "requests"] }],
  bottom: ["plugins", "downloads", "settings"],
  hidden: [],
};

let lib;
let service;
let app;
before(async () => {
  lib = await makeLibrary();
  service = await startFakeService();
  const [harbor] = catalogueRecords(service.sync, ["Harbor Lights"]);
  service.sync.index = [
    {
      ...harbor,
      score: 84,
      description: "Lights along a harbour at night.",
      altTitles: ["Minato no Akari", "Luces del puerto", "Hafenlichter"],
    },
  ];
  app = await startKavrel({
    library: lib.root,
    storage: {
      "kavrel.theme": "dark",
      "kavrel.share.enabled": "1",
      "kavrel.share.name": "Desk",
      "kavrel.rail.layout": JSON.stringify(LAYOUT),
    },
    deployment: { serviceOrigin: service.base },
  });
});
after(async () => {
  await app?.stop();
  await service?.close();
  lib?.remove();
});

/** On the expanded rail, the open drawer lists Share with the mark, and the drawer itself has none. */
async function openDrawer() {
  await app.evaluate(() => window.dispatchEvent(new Event("kavrel:rail-toggle")));
  await app.find('.kav-rail [data-drawer="d-net"] .rail-label');
  await app.click('.kav-rail [data-drawer="d-net"]');
  const shareTip = await app.waitFor(
    () => document.querySelector('.kav-rail [data-rail-section="share"] [data-testid=share-live]')?.title,
    { what: "Share's own live mark" },
  );
  assert.equal(shareTip, LIVE_TIP);
  assert.equal(
    await app.evaluate(() =>
      document.querySelector('.kav-rail [data-drawer="d-net"] [data-testid=share-live]'),
    ),
    null,
  );
  await app.screenshot("drawer-open");
  await app.click('.kav-rail [data-drawer="d-net"]');
  await app.waitFor(() => !document.querySelector('.kav-rail [data-rail-section="share"]'), {
    what: "the drawer closed",
  });
  await app.evaluate(() => window.dispatchEvent(new Event("kavrel:rail-toggle")));
  await app.waitFor(() => !document.querySelector(".kav-rail .rail-label"), { what: "the rail collapsed" });
}

test("a closed drawer's live mark, and the series hero's score and names", { timeout: 180000 }, async () => {
  for (const theme of ["dark", "light"]) {
    if (theme === "light") await app.reloadWith({ "kavrel.theme": "light" });
    // Share runs inside the closed "Network" drawer: the drawer carries its live mark and tip.
    const tip = await app.waitFor(
      () => document.querySelector('.kav-rail [data-drawer="d-net"] [data-testid=share-live]')?.title,
      { timeout: 30000, what: "the drawer's live mark" },
    );
    assert.equal(tip, LIVE_TIP);
    await app.screenshot(`drawer-live-${theme}`);
    if (theme === "dark") await openDrawer();

    // The hero: the score, and the alternative names once the description is shown in full.
    await app.click('.kav-rail [data-rail-section="library"]');
    await app.click('.lib-card-open[aria-label="Harbor Lights"]');
    const score = await app.waitFor(() => document.querySelector(".ser-author .kav-score")?.textContent, {
      timeout: 30000,
      what: "the score in the hero",
    });
    assert.match(score, /^8\.4/);
    assert.equal(await app.evaluate(() => document.querySelector("[data-testid=series-alt-names]")), null);
    await app.click(".ser-desc .ser-link");
    const names = await app.waitFor(
      () =>
        [...document.querySelectorAll("[data-testid=series-alt-names] li")]
          .map((l) => l.textContent)
          .join("|"),
      { what: "the alternative names" },
    );
    assert.equal(names, "Minato no Akari|Luces del puerto|Hafenlichter");
    assert.equal(
      await app.evaluate(() => document.querySelector(".ser-desc .ser-link").textContent),
      "Show less",
    );
    await app.screenshot(`hero-${theme}`);
  }
});
