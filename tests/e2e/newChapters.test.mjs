// New chapters in the browser against the real core: the bell's Updates tab from the catalogue's
// updates feed, its "Download" with Suwayomi stopped, the automatic pass queuing a now-complete
// volume into the library on the page's clock, and the series view's related series.
import assert from "node:assert/strict";
import { existsSync, mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";

import { startFakeAnilist } from "./fakeAnilist.mjs";
import { generatedCatalogue, startFakeService } from "./fakeService.mjs";
import { defaultManga, startFakeSuwayomi } from "./fakeSuwayomi.mjs";
import { makeLooseLibrary, packVolumes } from "./organizeSupport.mjs";
import {
  closeAll,
  untilPasses,
  launchBrowser,
  openLibrary,
  recordToasts,
  settleAnimations,
  startTesthost,
  until,
} from "./support.mjs";

const shots = join(dirname(process.env.KAVREL_TESTHOST ?? "."), "e2e-report");
const ctx = {};
const chapters = (from, to) =>
  Array.from({ length: to - from + 1 }, (_, i) => ({
    number: from + i,
    pageCount: 2,
  }));
const plan = (...vols) =>
  vols.map((chs, i) => ({
    n: i + 1,
    chapters: chs,
    count: chs.length,
    sizeBytes: 0,
  }));

before(async () => {
  mkdirSync(shots, { recursive: true });
  ctx.lib = makeLooseLibrary({ "Tide Pool": 4 });
  // Two packed volumes of two chapters each; the catalogue has a third.
  packVolumes(ctx.lib.root, "Tide Pool", [
    [1, 2],
    [3, 4],
  ]);
  ctx.suwayomi = await startFakeSuwayomi({
    manga: [
      ...defaultManga(),
      {
        id: 61,
        source: "101",
        title: "Tide Pool",
        author: "Rui Okada",
        chapters: chapters(1, 6),
      },
    ],
  });
  ctx.service = await startFakeService();
  const now = new Date().toISOString();
  // Our series among the generated catalogue's.
  const sync = ctx.service.sync;
  const generated = generatedCatalogue(sync);
  Object.assign(sync, {
    index: [
      ...generated,
      {
        id: 601,
        title: "Tide Pool",
        author: "Rui Okada",
        status: "Ongoing",
        chaps: 6,
        genres: ["Drama", "Sea"],
      },
      {
        id: 602,
        title: "Far Coast",
        author: "Ana Reyes",
        status: "Ongoing",
        chaps: 9,
        genres: ["Travel"],
      },
      {
        id: 603,
        title: "Tide Pool: Undertow",
        author: "Sei Mori",
        status: "Completed",
        chaps: 3,
        genres: ["Drama"],
      },
      {
        id: 604,
        title: "Salt Spray",
        author: "Lea Hart",
        status: "Ongoing",
        chaps: 5,
        genres: ["Drama", "Sea"],
      },
    ],
    plans: {
      ...sync.plans,
      601: plan([1, 2], [3, 4], [5, 6]),
      602: plan([1, 2, 3]),
    },
    updates: {
      windowDays: 7,
      updates: {
        ...sync.updates.updates,
        601: { chaptersUpdatedAt: now },
        602: { chaptersUpdatedAt: now },
      },
    },
  });
  // The generated covers include AniList-shaped ones: their banner query stays on this machine.
  ctx.anilist = await startFakeAnilist();
  ctx.host = await startTesthost({
    deployment: { serviceOrigin: ctx.service.base, anilistApi: ctx.anilist.endpoint },
  });
  ctx.browser = await launchBrowser();
});
after(() => closeAll(ctx));

const open = (storage = {}) =>
  openLibrary(ctx.browser, ctx.host, ctx.lib.root, {
    viewport: { width: 1280, height: 860 },
    storage: {
      "kavrel.suwayomi.url": ctx.suwayomi.base,
      "kavrel.plugin.quillbrook": "1",
      "kavrel.discover.follows": JSON.stringify(["602"]),
      "kavrel.downloads.autoFollow": "0",
      ...storage,
    },
    waitFor: "Tide Pool",
  });

async function openUpdates(page) {
  const bell = page.getByRole("button", { name: "Notifications, 2 new" });
  await bell.waitFor({ timeout: 20000 });
  await bell.click();
  const panel = page.getByRole("dialog", { name: "Notifications" });
  await panel.getByRole("tab", { name: /^Updates\s*2$/, selected: true }).waitFor();
  return panel;
}

const stored = (page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem("kavrel.downloads.queue") ?? "[]"));

test(
  "the Updates tab lists the library series with new chapters and the followed one",
  { timeout: 90000 },
  async () => {
    for (const theme of ["light", "dark"]) {
      const { page, clean } = await open({ "kavrel.theme": theme });
      const panel = await openUpdates(page);
      const rows = panel.locator(".nc-update");
      await until(async () => (await rows.count()) === 2, "two rows");
      await untilPasses(async () => {
        assert.deepEqual(await rows.locator(".nc-text").allTextContents(), [
          "+2 new chapters",
          "New chapters available · following",
        ]);
        assert.deepEqual(await rows.locator(".nc-title").allTextContents(), ["Tide Pool", "Far Coast"]);
      });
      await panel.getByRole("button", { name: "Download the new chapters of Tide Pool" }).waitFor();
      await settleAnimations(page);
      await page.screenshot({
        path: join(shots, `newchapters-updates-${theme}.png`),
      });
      // A row opens its series.
      await rows.first().locator(".nc-update-open").click();
      await page.locator("[data-testid=series-view] h1", { hasText: "Tide Pool" }).waitFor();
      clean();
      await page.close();
    }
  },
);

test("Download with Suwayomi stopped asks to connect it and queues nothing", { timeout: 60000 }, async () => {
  const { page, clean } = await open({
    "kavrel.suwayomi.url": "http://127.0.0.1:9",
  });
  const panel = await openUpdates(page);
  // The check's notice lasts 3 s: it is recorded as it comes.
  const toasts = await recordToasts(page);
  await panel.getByRole("button", { name: "Download the new chapters of Tide Pool" }).click();
  await until(() => toasts.count("Checking Tide Pool for new chapters…"), "the check's notice");
  const toast = page.locator(".kav-toast", {
    hasText: "Connect Suwayomi (Plugins) to download new chapters.",
  });
  // Held under the pointer while its button is looked at.
  await toast.hover({ timeout: 20000 });
  await toast.getByRole("button", { name: "Plugins" }).waitFor();
  assert.deepEqual(await stored(page), []);
  clean();
  await page.close();
});

test(
  "90 s after start the pass queues the now complete volume and it lands in the library",
  { timeout: 240000 },
  async () => {
    const { page, clean } = await open({ "kavrel.downloads.autoFollow": "1" });
    // The page's calls in flight (the event stream aside): its own time limits run on the installed
    // clock, so the clock moves a second at a time and only once the calls made so far have been
    // answered; a loaded machine then never sees a call's deadline pass on the page while the call
    // still waits for real time (a call held longer than 10 s no longer holds the clock).
    const inFlight = new Map();
    const began = (r) => !r.url().endsWith("/events") && inFlight.set(r, Date.now());
    const done = (r) => inFlight.delete(r);
    page.on("request", began);
    page.on("requestfinished", done);
    page.on("requestfailed", done);
    const tick = async () => {
      await until(
        () => [...inFlight.values()].every((t) => Date.now() - t > 10000),
        "the page's calls answered",
        11000,
      );
      await page.clock.runFor(1000);
    };
    await page.clock.install();
    await page.reload();
    await page.getByRole("button", { name: "Notifications, 2 new" }).waitFor({ timeout: 20000 });
    // From here the page's time moves only by the test's steps (an installed clock otherwise runs on
    // at real speed, and a loaded machine spends many real seconds waiting for calls).
    const pageSeconds = () => page.evaluate(() => performance.now() / 1000);
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    while ((await pageSeconds()) < 85) await tick();
    // A pass started early would show only by what it queues: a short window lets it.
    await page.waitForTimeout(500);
    assert.deepEqual(await stored(page), [], "nothing before 90 s");
    while ((await pageSeconds()) < 91) await tick();
    // The pass asks Suwayomi and the catalogue; the clock keeps moving while it does, a second of
    // the page's clock per quarter second of real time.
    const queued = async () => (await stored(page)).length > 0;
    for (let i = 0; i < 240 && !(await queued()); i++) {
      await tick();
      await page.waitForTimeout(250);
    }
    assert.ok(await queued(), "the pass queued the volume");
    const [item] = await stored(page);
    assert.equal(item.title, "Tide Pool · Vol. 03");
    assert.deepEqual(
      item.plan.map((v) => v.n),
      [3],
    );
    // The queue runs on the page's clock too: let it move while the download goes through.
    const file = join(ctx.lib.root, "Tide Pool", "volumes cbz", "Tide Pool - Vol.03.cbz");
    for (let i = 0; i < 240 && !existsSync(file); i++) {
      await tick();
      await page.waitForTimeout(250);
    }
    assert.ok(existsSync(file), "the packed volume on disk");
    await until(async () => (await stored(page)).some((i) => i.status === "done"), "the item done", 30000);
    // The pass records what it checked once it has been through every series, which can be
    // after the download it queued has begun.
    const seenNow = () =>
      page.evaluate(() => JSON.parse(localStorage.getItem("kavrel.downloads.autoFollowSeen") ?? "{}"));
    await until(async () => Object.keys(await seenNow()).length >= 2, "the pass's record");
    assert.deepEqual(Object.keys(await seenNow()).sort(), ["601", "602"]);
    clean();
    await page.close();
  },
);

test(
  "the series view shows its related and similar series, the chips and View in Discover",
  { timeout: 90000 },
  async () => {
    for (const theme of ["light", "dark"]) {
      const { page, clean } = await open({ "kavrel.theme": theme });
      await page.getByRole("button", { name: "Tide Pool", exact: true }).first().click();
      await page.locator(".ser-content").waitFor();
      const related = page.getByRole("tab", { name: "Related · 1" });
      await related.waitFor({ timeout: 20000 });
      const similar = page.getByRole("tab", { name: /^Similar · \d+$/ });
      await similar.waitFor();
      await page.getByRole("button", { name: "Kavrel", exact: true }).waitFor();
      await page.getByRole("button", { name: "Weeb Central", exact: true }).waitFor({ timeout: 15000 });
      await related.click();
      await page.locator(".ser-related-card", { hasText: "Tide Pool: Undertow" }).waitFor();
      await settleAnimations(page);
      await page.screenshot({
        path: join(shots, `newchapters-series-related-${theme}.png`),
        fullPage: false,
      });
      await similar.click();
      // Salt Spray shares both genres; the generated series share one at most.
      await page.locator(".ser-related-card", { hasText: "Salt Spray" }).waitFor();
      // Discover opens with the series' drawer.
      await page.getByRole("button", { name: "More actions" }).click();
      await page.getByRole("menuitem", { name: /View in Discover/ }).click();
      const drawer = page.getByRole("dialog", { name: "Tide Pool", exact: true });
      await drawer.waitFor({ timeout: 20000 });
      assert.equal(await page.locator('.kav-pane[data-view="discover"]').count(), 1);
      clean();
      await page.close();
    }
  },
);
