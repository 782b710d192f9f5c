// Downloads in the browser against the real core: the series view's missing volume queued, run
// through the fake Suwayomi and packed into the library; the reader's end-of-volume panel from idle
// to ready; a stopped Suwayomi and a failing chapter list.
import assert from "node:assert/strict";
import { existsSync, mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";

import { startFakeService } from "./fakeService.mjs";
import { defaultManga, startFakeSuwayomi } from "./fakeSuwayomi.mjs";
import { makeLooseLibrary, packVolumes } from "./organizeSupport.mjs";
import {
  closeAll,
  untilPasses,
  launchBrowser,
  openLibrary,
  recordToasts,
  startTesthost,
  until,
} from "./support.mjs";

const shots = join(dirname(process.env.KAVREL_TESTHOST ?? "."), "e2e-report");
const ctx = {};

const chapters = (from, to) =>
  Array.from({ length: to - from + 1 }, (_, i) => ({ number: from + i, pageCount: 2 }));

before(async () => {
  mkdirSync(shots, { recursive: true });
  ctx.lib = makeLooseLibrary({ "Harbor Lights": 4, "Quiet Bay": 2, "Still Water": 2, "Salt Marsh": 2 });
  // Harbor Lights and Salt Marsh as packed volumes (chapter folders inside each archive).
  packVolumes(ctx.lib.root, "Harbor Lights", [
    [1, 2],
    [3, 4],
  ]);
  packVolumes(ctx.lib.root, "Salt Marsh", [[1, 2]]);
  ctx.suwayomi = await startFakeSuwayomi({
    manga: [
      ...defaultManga(),
      { id: 41, source: "101", title: "Quiet Bay", author: "Ana Reyes", chapters: chapters(1, 4) },
      { id: 42, source: "101", title: "Still Water", author: "Ana Reyes", chapters: chapters(1, 4) },
      { id: 51, source: "101", title: "Salt Marsh", author: "Ana Reyes", chapters: chapters(1, 4) },
    ],
  });
  ctx.service = await startFakeService();
  const plan = (...vols) =>
    vols.map((chs, i) => ({ n: i + 1, chapters: chs, count: chs.length, sizeBytes: 0 }));
  Object.assign(ctx.service.sync, {
    index: [
      { id: 501, title: "Harbor Lights", status: "Ongoing" },
      { id: 502, title: "Quiet Bay", status: "Ongoing" },
      { id: 503, title: "Salt Marsh", status: "Ongoing" },
      { id: 504, title: "Still Water", status: "Ongoing" },
    ],
    plans: {
      501: plan([1, 2], [3, 4], [5, 6]),
      502: plan([1, 2], [3, 4]),
      503: plan([1, 2], [3], [4]),
      504: plan([1, 2], [3, 4]),
    },
  });
  ctx.host = await startTesthost({ deployment: { serviceOrigin: ctx.service.base } });
  ctx.browser = await launchBrowser();
});
after(() => closeAll(ctx));

const open = (storage = {}, waitFor = "Harbor Lights") =>
  openLibrary(ctx.browser, ctx.host, ctx.lib.root, {
    viewport: { width: 1280, height: 900 },
    storage: { "kavrel.suwayomi.url": ctx.suwayomi.base, ...storage },
    waitFor,
  });

async function openSeries(page, title) {
  await page.getByRole("button", { name: title, exact: true }).first().click();
  await page.locator(".ser-content").waitFor();
}

const stored = (page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem("kavrel.downloads.queue") ?? "[]"));

test(
  "the series view's one missing volume is queued, downloaded and packed into the library",
  { timeout: 120000 },
  async () => {
    for (const theme of ["light", "dark"]) {
      const { page } = await open({ "kavrel.theme": theme });
      await openSeries(page, "Salt Marsh");
      await page.getByRole("button", { name: /^2 missing/ }).click();
      const dialog = page.getByRole("dialog", { name: "Download missing volumes" });
      await dialog.getByText("0 of 2 selected").waitFor();
      await dialog.getByText("Vol. 02").waitFor();
      await dialog.getByLabel(/Vol\. 03/).check();
      await dialog.getByText("1 of 2 selected").waitFor();
      await dialog.getByRole("button", { name: "Download 1 volume" }).waitFor();
      await page.screenshot({ path: join(shots, `downloads-missing-dialog-${theme}.png`) });
      await dialog.getByRole("button", { name: "Close" }).click();
      await page.close();
    }

    ctx.suwayomi.state.pageDelayMs = 250;
    const { page, clean } = await open();
    await openSeries(page, "Harbor Lights");
    const card = page.getByRole("button", { name: /^1 missing/ });
    await card.waitFor({ timeout: 15000 });
    await untilPasses(async () =>
      assert.equal(await card.getAttribute("title"), "Download missing volumes (1)"),
    );
    await page.screenshot({ path: join(shots, "downloads-missing-card-light.png") });
    // The outcome's toast can come and go while the test reads the queue.
    const toasts = await recordToasts(page);
    await card.click();
    await until(async () => (await stored(page)).some((i) => i.status === "active"), "the item active");
    const file = join(ctx.lib.root, "Harbor Lights", "volumes cbz", "Harbor Lights - Vol.03.cbz");
    await until(async () => existsSync(file), "the packed volume on disk", 60000);
    await until(async () => (await stored(page)).some((i) => i.status === "done"), "the item done", 30000);
    // The volume's size is asked of the core once the item is done, and stored with the next write.
    await until(async () => (await stored(page))[0]?.bytes > 0, "the volume's size stored");
    const [item] = await stored(page);
    assert.equal(item.title, "Harbor Lights · 1 vol");
    assert.deepEqual(
      item.plan.map((v) => v.n),
      [3],
    );
    assert.ok(item.bytes > 0);
    await until(() => toasts.count("Downloaded 2 chapters · 1 volume."), "the outcome's toast");
    // The request opened Downloads; the rescan read the new volume: nothing is missing any more.
    await page.getByRole("button", { name: "Library", exact: true }).first().click();
    await openSeries(page, "Harbor Lights");
    await until(
      async () => (await page.getByRole("button", { name: /missing/ }).count()) === 0,
      "the card gone",
    );
    ctx.suwayomi.state.pageDelayMs = 0;
    clean();
    await page.close();
  },
);

test(
  "the end-of-volume panel goes from idle through queued and downloading to ready",
  { timeout: 150000 },
  async () => {
    ctx.suwayomi.state.pageDelayMs = 400;
    for (const [theme, title] of [
      ["light", "Quiet Bay"],
      ["dark", "Still Water"],
    ]) {
      const { page, clean } = await open({ "kavrel.theme": theme }, title);
      await openSeries(page, title);
      await page
        .getByRole("button", { name: /Read|Start reading|Continue/ })
        .first()
        .click();
      await page.locator("[data-testid=reader-counter]").waitFor({ timeout: 15000 });
      const panel = page.getByRole("region", { name: "End of what you downloaded" });
      const counter = page.locator("[data-testid=reader-counter]");
      // The reader drops a turn that comes while it still opens a page: each press waits for its
      // page (or the panel) before the next one goes.
      for (let i = 0; i < 8 && !(await panel.isVisible()); i++) {
        const was = await counter.textContent();
        await page.keyboard.press("ArrowRight");
        await until(
          async () => (await panel.isVisible()) || (await counter.textContent()) !== was,
          "the turn",
        );
      }
      await panel.getByText("Next up: Vol. 2").waitFor();
      await untilPasses(async () => assert.equal(await panel.getAttribute("data-state"), "idle"));
      await page.screenshot({ path: join(shots, `downloads-endvol-idle-${theme}.png`) });
      await panel.getByRole("button", { name: "Download the next volume" }).click();
      await until(
        async () => ["queued", "downloading"].includes(await panel.getAttribute("data-state")),
        "queued",
      );
      await panel.getByText("Downloading Vol. 2…").waitFor({ timeout: 15000 });
      await panel.getByRole("button", { name: "View in Downloads" }).waitFor();
      await page.screenshot({ path: join(shots, `downloads-endvol-downloading-${theme}.png`) });
      await panel.getByRole("button", { name: "Continue reading →" }).waitFor({ timeout: 60000 });
      await panel.getByText("Vol. 2 is ready").waitFor();
      await page.screenshot({ path: join(shots, `downloads-endvol-done-${theme}.png`) });
      assert.ok(existsSync(join(ctx.lib.root, title, "volumes cbz", `${title} - Vol.02.cbz`)));
      // The two loose chapters stay; the rescan reopens the series at the first new chapter.
      await panel.getByRole("button", { name: "Continue reading →" }).click();
      const stage = page.locator(".reader-stage");
      await until(
        async () => (await stage.getAttribute("data-chapter")) === "2",
        "the first new chapter",
        15000,
      );
      await untilPasses(async () => assert.equal(await stage.getAttribute("data-page"), "0"));
      clean();
      await page.close();
    }
    ctx.suwayomi.state.pageDelayMs = 0;
  },
);

test(
  "a stopped Suwayomi says so and opens Plugins; a failing chapter list is the item's error",
  { timeout: 90000 },
  async () => {
    const stopped = await open({ "kavrel.suwayomi.url": "http://127.0.0.1:9" });
    await openSeries(stopped.page, "Salt Marsh");
    await stopped.page.getByRole("button", { name: /^2 missing/ }).click();
    const dialog = stopped.page.getByRole("dialog", { name: "Download missing volumes" });
    await dialog.getByRole("button", { name: "Download all 2" }).click();
    await stopped.page
      .getByText("Connect Suwayomi (Plugins) to fetch the missing volumes.")
      .waitFor({ timeout: 20000 });
    await stopped.page.getByRole("heading", { name: "Plugins", level: 1 }).waitFor();
    assert.deepEqual(await stored(stopped.page), []);
    await stopped.page.close();

    ctx.suwayomi.state.failing.add("/api/v1/manga/51/chapters");
    const { page } = await open();
    await openSeries(page, "Salt Marsh");
    await page.getByRole("button", { name: /^2 missing/ }).click();
    await page
      .getByRole("dialog", { name: "Download missing volumes" })
      .getByRole("button", { name: "Download all 2" })
      .click();
    await until(async () => (await stored(page)).some((i) => i.status === "error"), "the item failed", 30000);
    const [item] = await stored(page);
    assert.equal(item.title, "Salt Marsh · 2 vols");
    assert.ok(item.error.length > 0, "the failure's message is kept");
    ctx.suwayomi.state.failing.clear();
    await page.close();
  },
);
