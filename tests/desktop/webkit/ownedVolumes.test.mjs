// Whole-volume archives of plain pages in the real window: a series holding two of its three plan
// volumes shows one missing, one holding all three shows nothing missing.
import { execFileSync } from "node:child_process";
import { readdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { makeLooseLibrary } from "../../e2e/organizeSupport.mjs";
import { assert, startKavrel } from "./support.mjs";

let lib;
let app;
before(async () => {
  lib = makeLooseLibrary({ "Glass Harbor": 2, "Iron Bell": 3 });
  // Each chapter folder becomes a flat "<name> v0N.cbz", as shops sell whole volumes.
  for (const name of ["Glass Harbor", "Iron Bell"]) {
    const series = join(lib.root, name);
    for (const dir of readdirSync(series)) {
      const pages = readdirSync(join(series, dir)).map((f) => join(series, dir, f));
      execFileSync("zip", ["-0", "-q", "-j", join(series, `${name} v0${dir.slice(-1)}.cbz`), ...pages]);
      rmSync(join(series, dir), { recursive: true });
    }
  }
  const plan = [1, 2, 3].map((n) => ({ n, chapters: [2 * n - 1, 2 * n], count: 2 }));
  app = await startKavrel({
    library: lib.root,
    storage: {
      "kavrel.catalog.index": JSON.stringify([
        { id: 701, title: "Glass Harbor", status: "Ongoing", vols: 3, volumePlan: plan },
        { id: 702, title: "Iron Bell", status: "Completed", vols: 3, volumePlan: plan },
      ]),
    },
  });
});
after(async () => {
  await app?.stop();
  lib?.remove();
});

/** Opens a series from the library once the core answered what the disk holds of its plan. */
async function openSeries(title) {
  // The bridge's calls go through the page's fetch: count the answers of plan_completeness.
  await app.evaluate(() => {
    window.__held = 0;
    if (window.__heldFetch) return;
    window.__heldFetch = window.fetch;
    window.fetch = async (...args) => {
      const res = await window.__heldFetch(...args);
      if (String(args[0]).endsWith("/plan_completeness")) window.__held++;
      return res;
    };
  });
  await app.click(`.lib-card-open[aria-label="${title}"]`);
  await app.waitFor(() => document.querySelectorAll(".vol-grid-card").length > 0, {
    what: "the volume cards",
  });
  await app.waitFor(() => window.__held > 0, { timeout: 20000, what: "the completeness answer" });
  await app.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

const labels = () =>
  app.evaluate(() => [...document.querySelectorAll(".vol-grid-card")].map((c) => c.dataset.label));

test("owned whole-volume archives are not missing", { timeout: 150000 }, async () => {
  for (const theme of ["light", "dark"]) {
    await app.evaluate((t) => {
      if (localStorage.getItem("kavrel.theme") === t) return;
      localStorage.setItem("kavrel.theme", t);
      location.reload();
    }, theme);
    await app.find(".kav-rail .rail-btn");
    await app.waitFor(
      (t) => document.documentElement.classList.contains(t) || localStorage.getItem("kavrel.theme") === t,
      {
        args: [theme],
        what: `the ${theme} theme`,
      },
    );
    await openSeries("Glass Harbor");
    const card = await app.find(".ser-missing-card");
    assert.equal(await app.evaluate((el) => el.getAttribute("title"), card), "Download missing volumes (1)");
    assert.equal(
      await app.evaluate((el) => el.querySelector(".ser-missing-count").textContent, card),
      "1 missing",
    );
    assert.deepEqual(await labels(), ["01", "02"]);
    await app.screenshot(`two-of-three-${theme}`);

    await app.click('.kav-rail button[aria-label="Library"]');
    await openSeries("Iron Bell");
    assert.deepEqual(await labels(), ["01", "02", "03"]);
    assert.equal(await app.evaluate(() => document.querySelectorAll(".ser-missing-card").length), 0);
    await app.screenshot(`all-three-${theme}`);
    await app.click('.kav-rail button[aria-label="Library"]');
  }
});
