// The Discover drawer in the real window: a series opened from its Discover card (the catalogue
// kept in storage, the fake Suwayomi serving the chapters), one volume downloaded into the library.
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
  // Harbor Lights with volumes 1 and 2 packed; the plan has a third.
  lib = makeLooseLibrary({ "Harbor Lights": 4 });
  packVolumes(lib.root, "Harbor Lights", [
    [1, 2],
    [3, 4],
  ]);
  suwayomi = await startFakeSuwayomi();
  const plan = [1, 2, 3].map((n) => ({ n, chapters: [2 * n - 1, 2 * n], count: 2 }));
  app = await startKavrel({
    library: lib.root,
    storage: {
      "kavrel.suwayomi.url": suwayomi.base,
      "kavrel.catalog.index": JSON.stringify([
        {
          id: 501,
          title: "Harbor Lights",
          author: "Mina Sato",
          status: "Ongoing",
          vols: 3,
          volumePlan: plan,
          genres: ["Drama"],
        },
      ]),
    },
  });
});
after(async () => {
  await app?.stop();
  await suwayomi?.close();
  lib?.remove();
});

test("a series opened in Discover downloads one volume into the library", { timeout: 150000 }, async () => {
  await app.openFromRail("Discover");
  await app.click('.dc-card[data-series-id="501"]');
  await app.find(".dd-panel .dd-vol-grid", { timeout: 30000 });
  await app.waitFor(() => document.querySelectorAll(".dd-vol").length === 3, { what: "three volume cards" });
  // What the library holds is looked up after the cards are drawn: the states come a moment later.
  const states = await app.waitFor(
    () => {
      const s = [...document.querySelectorAll(".dd-vol")].map(
        (v) => v.querySelector(".dd-vol-state")?.textContent ?? "",
      );
      return s.some((t) => t !== "") && s;
    },
    { what: "the volumes' states" },
  );
  assert.deepEqual(states, ["In your library", "In your library", ""]);
  await app.screenshot("drawer");

  const button = await app.waitFor(
    () =>
      [...document.querySelectorAll(".dd-vol button")].find(
        (b) => b.textContent === "Download just this volume",
      ),
    { what: "the third volume's download button" },
  );
  await app.click(button);
  const file = join(lib.root, "Harbor Lights", "volumes cbz", "Harbor Lights - Vol.03.cbz");
  await until(() => existsSync(file), "the packed volume on disk", 90000);
  const done = await app.waitFor(
    () => JSON.parse(localStorage.getItem("kavrel.downloads.queue") ?? "[]").find((i) => i.status === "done"),
    { timeout: 30000, what: "the item done and stored" },
  );
  assert.equal(done.title, "Harbor Lights · Vol. 03");
  await app.waitFor(
    () =>
      [...document.querySelectorAll(".dd-vol .dd-vol-state")].every(
        (s) => s.textContent === "In your library",
      ),
    { timeout: 30000, what: "every volume in the library" },
  );
  await app.screenshot("downloaded");
});
