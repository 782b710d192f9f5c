// Downloads in the real window: the series view's one missing volume (the catalogue entry kept in
// storage, the fake Suwayomi serving the chapters) is queued, downloaded and packed into the library.
import { existsSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { startFakeSuwayomi } from "../../e2e/fakeSuwayomi.mjs";
import { makeLooseLibrary, packVolumes } from "../../e2e/organizeSupport.mjs";
import { until } from "../../e2e/support.mjs";
import { assert, startKavrel } from "./support.mjs";

let lib;
let suwayomi;
let app;
before(async () => {
  lib = makeLooseLibrary({ "Harbor Lights": 4 });
  packVolumes(lib.root, "Harbor Lights", [
    [1, 2],
    [3, 4],
  ]);
  suwayomi = await startFakeSuwayomi();
  const plan = [
    { n: 1, chapters: [1, 2], count: 2 },
    { n: 2, chapters: [3, 4], count: 2 },
    { n: 3, chapters: [5, 6], count: 2 },
  ];
  app = await startKavrel({
    library: lib.root,
    storage: {
      "kavrel.suwayomi.url": suwayomi.base,
      "kavrel.catalog.index": JSON.stringify([
        { id: 501, title: "Harbor Lights", status: "Ongoing", volumePlan: plan },
      ]),
    },
  });
});
after(async () => {
  await app?.stop();
  await suwayomi?.close();
  lib?.remove();
});

test("the series view's missing volume is downloaded into the library", { timeout: 150000 }, async () => {
  await app.find(".kav-rail");
  await app.click('.lib-card-open[aria-label="Harbor Lights"]');
  const card = await app.find(".ser-missing-card", { timeout: 30000 });
  assert.equal(await app.evaluate((el) => el.getAttribute("title"), card), "Download missing volumes (1)");
  await app.screenshot("missing-card");
  await app.click(card);
  const file = join(lib.root, "Harbor Lights", "volumes cbz", "Harbor Lights - Vol.03.cbz");
  await until(() => existsSync(file), "the packed volume on disk", 90000);
  const done = await app.waitFor(
    () => JSON.parse(localStorage.getItem("kavrel.downloads.queue") ?? "[]").find((i) => i.status === "done"),
    { timeout: 30000, what: "the item done and stored" },
  );
  assert.equal(done.title, "Harbor Lights · 1 vol");
  await app.waitFor(() => document.body.textContent.includes("Downloaded 2 chapters · 1 volume."), {
    what: "the toast",
  });
  await app.screenshot("downloaded");
});
