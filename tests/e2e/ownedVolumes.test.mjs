// Volumes the library holds as whole-volume archives of plain pages (as shops and our packer write
// them) against the catalogue's plan: the series view's missing card, its dialog, the Organize
// page's warning and the Discover drawer agree on what is owned, and the reader's end-of-volume
// panel names the next volume or the real gap of the volume being read.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";

import { startFakeService } from "./fakeService.mjs";
import { startFakeSuwayomi } from "./fakeSuwayomi.mjs";
import { makeLooseLibrary, shortcut } from "./organizeSupport.mjs";
import { closeAll, launchBrowser, openLibrary, settleAnimations, startTesthost, until } from "./support.mjs";

const shots = join(dirname(process.env.KAVREL_TESTHOST ?? "."), "e2e-report");
const ctx = {};

const range = (a, b) => Array.from({ length: b - a + 1 }, (_, i) => a + i);
const chapters = (from, to) => range(from, to).map((number) => ({ number, pageCount: 2 }));
// Three volumes of two chapters each.
const plan = (vols = 3, per = 2) =>
  range(1, vols).map((n) => ({
    n,
    chapters: range((n - 1) * per + 1, n * per),
    count: per,
    sizeBytes: 0,
  }));

/** Packs each loose chapter folder of a series into a flat "<name> v0N.cbz"; the folders go. */
function flatVolumes(root, name) {
  const series = join(root, name);
  for (const dir of readdirSync(series).filter((d) => d.startsWith("Chapter "))) {
    const n = String(Number(dir.slice("Chapter ".length))).padStart(2, "0");
    execFileSync("zip", [
      "-0",
      "-q",
      "-j",
      join(series, `${name} v${n}.cbz`),
      ...readdirSync(join(series, dir)).map((f) => join(series, dir, f)),
    ]);
    rmSync(join(series, dir), { recursive: true });
  }
}

before(async () => {
  mkdirSync(shots, { recursive: true });
  ctx.lib = makeLooseLibrary({ "Glass Harbor": 2, "Iron Bell": 3, "Pale Star": 2, "Tide Line": 4 });
  // Pale Star holds only Vol. 02.
  rmSync(join(ctx.lib.root, "Pale Star", "Chapter 1"), { recursive: true });
  for (const name of ["Glass Harbor", "Iron Bell", "Pale Star"]) flatVolumes(ctx.lib.root, name);
  // Tide Line keeps chapters 1, 2 and 4 loose: Vol. 1 lacks chapter 3.
  rmSync(join(ctx.lib.root, "Tide Line", "Chapter 3"), { recursive: true });
  ctx.suwayomi = await startFakeSuwayomi({
    manga: [{ id: 71, source: "101", title: "Glass Harbor", author: "Ana Reyes", chapters: chapters(1, 6) }],
  });
  ctx.service = await startFakeService();
  Object.assign(ctx.service.sync, {
    index: [
      { id: 701, title: "Glass Harbor", author: "Ana Reyes", status: "Ongoing", vols: 3, chaps: 6 },
      { id: 702, title: "Iron Bell", status: "Completed", vols: 3, chaps: 6 },
      { id: 703, title: "Tide Line", status: "Ongoing", vols: 2, chaps: 6 },
      { id: 704, title: "Pale Star", status: "Ongoing", vols: 3, chaps: 6 },
    ],
    plans: {
      701: plan(),
      702: plan(),
      704: plan(),
      703: [
        { n: 1, chapters: [1, 2, 3, 4], count: 4, sizeBytes: 0 },
        { n: 2, chapters: [5, 6], count: 2, sizeBytes: 0 },
      ],
    },
  });
  ctx.host = await startTesthost({ deployment: { serviceOrigin: ctx.service.base } });
  ctx.browser = await launchBrowser();
});
after(async () => {
  await closeAll(ctx);
  ctx.lib?.remove();
});

const open = (theme, waitFor = "Glass Harbor") =>
  openLibrary(ctx.browser, ctx.host, ctx.lib.root, {
    viewport: { width: 1280, height: 900 },
    storage: { "kavrel.suwayomi.url": ctx.suwayomi.base, "kavrel.theme": theme },
    waitFor,
  });

/** Opens a series once the core answered what the disk holds of its plan, and the view took it. */
async function openSeries(page, title) {
  const held = page.waitForResponse((r) => r.url().endsWith("/ipc/plan_completeness"), { timeout: 20000 });
  await page.getByRole("button", { name: title, exact: true }).first().click();
  await page.locator(".ser-content").waitFor();
  await page.locator(".vol-grid-card").first().waitFor({ timeout: 15000 });
  await held;
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

async function shot(page, name) {
  await settleAnimations(page);
  await page.screenshot({ path: join(shots, `${name}.png`) });
}

test(
  "owned whole-volume archives are never missing: series view, Organize and the Discover drawer agree",
  { timeout: 120000 },
  async () => {
    for (const theme of ["light", "dark"]) {
      const { page, clean } = await open(theme);
      await openSeries(page, "Glass Harbor");
      const card = page.getByRole("button", { name: /^1 missing/ });
      await card.waitFor({ timeout: 15000 });
      assert.equal(await card.getAttribute("title"), "Download missing volumes (1)");
      await until(async () => (await page.locator(".vol-grid-card").count()) === 2, "the two volume cards");
      assert.deepEqual(
        await page.locator(".vol-grid-card").evaluateAll((cards) => cards.map((c) => c.dataset.label)),
        ["01", "02"],
      );
      await shot(page, `owned-volumes-series-${theme}`);

      // Only Vol. 02 on disk: its card says so, and the dialog offers the other two.
      await page.getByRole("button", { name: "Library", exact: true }).first().click();
      await openSeries(page, "Pale Star");
      await until(
        async () => (await page.locator(".vol-grid-card").first().getAttribute("data-label")) === "02",
        "the card of Vol. 02",
      );
      await page.getByRole("button", { name: /^2 missing/ }).click();
      const dialog = page.getByRole("dialog", { name: "Download missing volumes" });
      await dialog.getByText("0 of 2 selected").waitFor();
      assert.deepEqual(await dialog.locator(".ser-missing-label").allTextContents(), ["Vol. 01", "Vol. 03"]);
      assert.equal(await dialog.locator(".kav-confirm-body").textContent(), "2 missing");
      await shot(page, `owned-volumes-dialog-${theme}`);
      await dialog.getByRole("button", { name: "Close" }).click();

      // Every volume on disk: nothing is missing.
      await page.getByRole("button", { name: "Library", exact: true }).first().click();
      await openSeries(page, "Iron Bell");
      await page.getByRole("heading", { name: "Iron Bell" }).first().waitFor();
      await until(
        async () => (await page.getByRole("button", { name: /missing/ }).count()) === 0,
        "no missing card",
      );
      if (theme === "dark") await shot(page, "owned-volumes-complete-dark");

      // Organize: the two volumes on disk are whole, so no volume is incomplete.
      await shortcut(page, "3", "organize-page");
      await page.getByRole("checkbox", { name: /^Glass Harbor\b/ }).check();
      const preview = page.locator(".tool-preview");
      await preview.locator(".tool-counts").waitFor();
      await until(async () => (await preview.locator(".tool-card").count()) > 0, "the preview cards");
      assert.doesNotMatch(await preview.locator(".tool-counts").textContent(), /incomplete/);
      const runButton = page.getByRole("button", { name: "Organize selected (1)" });
      assert.equal(await runButton.getAttribute("title"), null);
      if (theme === "light") await shot(page, "owned-volumes-organize-light");

      // Discover's drawer: Vol. 01 and 02 can be read, only Vol. 03 is offered.
      await page.locator('.kav-rail button[aria-label="Discover"]').click();
      await page.getByRole("searchbox", { name: "Search catalog" }).fill("Glass Harbor");
      await page.locator('.dc-card[data-series-id="701"]').first().click();
      const drawer = page.locator(".dd-panel");
      await drawer.getByRole("tab", { name: "Volumes · 3" }).waitFor({ timeout: 20000 });
      const vol = (n) => drawer.locator(".dd-vol", { hasText: `VOL. ${n}` });
      for (const n of ["01", "02"]) await vol(n).getByRole("button", { name: "Read this volume" }).waitFor();
      await vol("03").getByRole("button", { name: "Download just this volume" }).waitFor();
      assert.equal(await drawer.getByRole("button", { name: "Read this volume" }).count(), 2);
      await shot(page, `owned-volumes-drawer-${theme}`);
      clean();
      await page.close();
    }
  },
);

/** Reads from the series view's first volume to the end of what is on disk. */
async function readToTheEnd(page) {
  await page
    .getByRole("button", { name: /^(Read|Start reading|Continue reading)$/ })
    .first()
    .click();
  const stage = page.locator(".reader-stage");
  await page.locator("[data-testid=reader-counter]").waitFor({ timeout: 15000 });
  const panel = page.locator(".reader-endvol");
  // Each press waits for the page it asked for, so no turn is lost while a page opens.
  for (let i = 0; i < 12 && !(await panel.isVisible()); i++) {
    const before = `${await stage.getAttribute("data-chapter")}:${await stage.getAttribute("data-page")}`;
    await page.keyboard.press("ArrowRight");
    await until(
      async () =>
        (await panel.isVisible()) ||
        `${await stage.getAttribute("data-chapter")}:${await stage.getAttribute("data-page")}` !== before,
      "the next page",
    );
  }
  await panel.waitFor({ timeout: 15000 });
  return panel;
}

test(
  "the end-of-volume panel names the next volume after a whole one, and a real gap of the volume read",
  { timeout: 120000 },
  async () => {
    for (const theme of ["light", "dark"]) {
      const { page, clean } = await open(theme);
      await openSeries(page, "Glass Harbor");
      const panel = await readToTheEnd(page);
      await panel.getByText("Next up: Vol. 3").waitFor();
      assert.equal(await panel.getAttribute("aria-label"), "End of what you downloaded");
      assert.equal(await panel.getByText(/is missing chapters/).count(), 0);
      await panel.getByRole("button", { name: "Download the next volume" }).waitFor();
      await shot(page, `owned-volumes-endvol-next-${theme}`);
      await page.keyboard.press("Escape");

      await page.getByRole("button", { name: "Library", exact: true }).first().click();
      await openSeries(page, "Tide Line");
      const gap = await readToTheEnd(page);
      await gap.getByText("Vol. 1 is missing chapters").waitFor();
      assert.equal(await gap.getAttribute("aria-label"), "This volume is incomplete");
      assert.equal(await gap.locator(".reader-endvol-missing strong").textContent(), "Missing chapter (1)");
      assert.equal(await gap.locator(".reader-endvol-missing span").textContent(), "Ch. 3");
      await shot(page, `owned-volumes-endvol-gap-${theme}`);
      clean();
      await page.close();
    }
  },
);
