// The Discover series drawer, opened from the Discover page, against the real core, the fake maker
// service's generated catalogue with four series of our own, and the fake Suwayomi (Weeb Central
// and Comick): the source it picks, an owned chapter fetched again as a copy, the
// missing chapters of a half-owned series, a whole series with no match, a 12-volume series with
// its warning and picker, the volume states following the queue into the library, the related
// series, and the keyboard.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";

import { startFakeAnilist } from "./fakeAnilist.mjs";
import { generatedCatalogue, startFakeService } from "./fakeService.mjs";
import { defaultManga, png, startFakeSuwayomi } from "./fakeSuwayomi.mjs";
import { makeLooseLibrary } from "./organizeSupport.mjs";
import {
  closeAll,
  untilPasses,
  launchBrowser,
  openApp,
  settleAnimations,
  startTesthost,
  until,
} from "./support.mjs";

const shots = join(dirname(process.env.KAVREL_TESTHOST ?? "."), "e2e-report");
const ctx = {};

const range = (a, b) => Array.from({ length: b - a + 1 }, (_, i) => a + i);
const chapters = (from, to) => range(from, to).map((number) => ({ number, pageCount: 2 }));
const plan = (vols, per) =>
  range(1, vols).map((n) => ({
    n,
    chapters: range((n - 1) * per + 1, n * per),
    count: per,
    sizeBytes: 8 * 1024 * 1024,
  }));

// Long Road: 50 chapters in 5 volumes, the first 30 in the library; on both sources.
// Twelve Moons: 12 volumes of 2 chapters, only on Weeb Central. Nowhere Found: on no source.
const LONG_ROAD = 601;
const TWELVE = 602;
const NOWHERE = 603;
const WEEB_LONG_ROAD = 61;

before(async () => {
  mkdirSync(shots, { recursive: true });
  ctx.lib = makeLooseLibrary({ "Long Road": 30 });
  ctx.suwayomi = await startFakeSuwayomi({
    manga: [
      ...defaultManga(),
      { id: WEEB_LONG_ROAD, source: "101", title: "Long Road", author: "Rui Tan", chapters: chapters(1, 50) },
      { id: 62, source: "202", title: "Long Road", author: "Rui Tan", chapters: chapters(1, 50) },
      { id: 63, source: "101", title: "Twelve Moons", author: "Rui Tan", chapters: chapters(1, 24) },
    ],
  });
  ctx.service = await startFakeService();
  generatedCatalogue(ctx.service.sync);
  ctx.service.sync.index.push(
    {
      id: LONG_ROAD,
      coverImage: `${ctx.service.base}/covers/v1.png`,
      title: "Long Road",
      author: "Rui Tan",
      status: "Ongoing",
      vols: 5,
      chaps: 50,
      genres: ["Drama", "Slice of Life"],
      description: "A walk across the country, one town a chapter.",
    },
    {
      id: TWELVE,
      coverImage: `${ctx.service.base}/covers/v5.png`,
      title: "Twelve Moons",
      author: "Rui Tan",
      status: "Completed",
      vols: 12,
      chaps: 24,
      genres: ["Drama"],
    },
    {
      id: NOWHERE,
      title: "Nowhere Found",
      author: "Ada Lin",
      status: "Completed",
      vols: 3,
      chaps: 6,
      genres: ["Mystery"],
    },
    {
      id: 604,
      title: "Long Road Gaiden",
      author: "Other Hand",
      status: "Ongoing",
      vols: 1,
      chaps: 4,
      genres: ["Drama"],
      newChapters: [5, 6],
    },
  );
  Object.assign(ctx.service.sync.plans, {
    [LONG_ROAD]: plan(5, 10),
    [TWELVE]: plan(12, 2),
    [NOWHERE]: plan(3, 2),
    604: plan(1, 4),
  });
  // The maker's per-volume covers: one colour per volume.
  for (const n of range(1, 12))
    ctx.service.sync.covers[`/covers/v${n}.png`] = png(40, 60, [
      40 + ((n * 53) % 180),
      90 + ((n * 29) % 120),
      160 - ((n * 17) % 120),
    ]);
  for (const [id, vols] of [
    [LONG_ROAD, 5],
    [TWELVE, 12],
    [NOWHERE, 3],
  ])
    ctx.service.sync.volumeCovers[id] = Object.fromEntries(
      range(1, vols).map((n) => [n, `${ctx.service.base}/covers/v${n}.png`]),
    );
  // The spotlight's banner query goes to a fake AniList, never off the machine.
  ctx.anilist = await startFakeAnilist();
  ctx.host = await startTesthost({
    deployment: { serviceOrigin: ctx.service.base, anilistApi: ctx.anilist.endpoint },
  });
  ctx.browser = await launchBrowser();
});
after(() => closeAll(ctx));

/** Opens a series' drawer from its Discover card, found by a search for its title. */
async function openCard(page, id, title) {
  const search = page.getByRole("searchbox", { name: "Search catalog" });
  await search.fill(title);
  await page.locator(`.dc-card[data-series-id="${id}"]`).first().click();
  const drawer = page.locator(".dd-panel");
  await drawer.getByRole("heading", { name: title }).waitFor({ timeout: 20000 });
  return drawer;
}

const TITLES = { [LONG_ROAD]: "Long Road", [TWELVE]: "Twelve Moons", [NOWHERE]: "Nowhere Found" };

/** The app on Discover with the drawer of one series open. */
async function openDrawer(id, { theme = "dark", storage = {} } = {}) {
  const { page, errors } = await openApp(ctx.browser, ctx.host);
  await page.addInitScript(
    ([root, url, extra]) => {
      if (localStorage.getItem("kavrel.roots")) return;
      localStorage.setItem("kavrel.roots", JSON.stringify([root]));
      localStorage.setItem("kavrel.onboarding.done", "1");
      localStorage.setItem("kavrel.suwayomi.url", url);
      for (const [k, v] of Object.entries(extra)) localStorage.setItem(k, v);
    },
    [ctx.lib.root, ctx.suwayomi.base, { "kavrel.theme": theme, ...storage }],
  );
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.goto(`${ctx.host.base}/`);
  await page.locator('.kav-rail button[aria-label="Discover"]').click();
  const drawer = await openCard(page, id, TITLES[id]);
  const clean = () => {
    const own = errors.filter(
      (e) => !/Failed to load resource: the server responded with a status of [45]\d\d/.test(e),
    );
    assert.deepEqual(own, []);
  };
  return { page, drawer, clean };
}

const stored = (page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem("kavrel.downloads.queue") ?? "[]"));
async function shot(page, name) {
  await settleAnimations(page);
  await page.screenshot({ path: join(shots, `${name}.png`) });
}

test(
  "an owned chapter is fetched again as a copy from Weeb Central; download all queues the 20 missing",
  { timeout: 120000 },
  async () => {
    for (const theme of ["light", "dark"]) {
      // Comick is the preferred source, yet Weeb Central has the series, so it is used.
      const { page, drawer, clean } = await openDrawer(LONG_ROAD, {
        theme,
        storage: { "kavrel.downloads.preferredSources": JSON.stringify(["202"]) },
      });
      await drawer.getByRole("heading", { name: "Long Road" }).waitFor();
      await drawer.getByText("by Rui Tan").waitFor();
      await drawer.getByText("In library").first().waitFor();
      await drawer.getByRole("tab", { name: "Volumes · 5" }).waitFor({ timeout: 15000 });
      await until(async () => (await drawer.locator(".dd-vol-cover img").count()) === 5, "the volume covers");
      await shot(page, `discover-drawer-volumes-${theme}`);
      await drawer.getByRole("tab", { name: "Chapters · 50" }).click();
      await drawer.getByText("30 of 50 in library").waitFor({ timeout: 15000 });
      await shot(page, `discover-drawer-chapters-${theme}`);
      if (theme === "light") {
        clean();
        await page.close();
        continue;
      }

      // Slow pages keep the copy on its way while the rest is asked for.
      ctx.suwayomi.state.pageDelayMs = 1500;
      await drawer.getByRole("button", { name: /^Vol\. 02 ·/ }).click();
      await drawer.getByRole("button", { name: "Download chapter 12 again" }).click();
      const copy = page.getByRole("dialog", { name: "You already have Ch. 12" });
      await copy.getByText("It's already in your library. Download it again as a separate copy?").waitFor();
      await shot(page, "discover-drawer-copy-dark");
      await copy.getByRole("button", { name: "Download copy" }).click();
      await until(async () => (await stored(page)).length === 1, "the copy queued");
      const [one] = await stored(page);
      assert.equal(one.title, "Long Road · Ch. 12");
      assert.equal(one.mangaId, WEEB_LONG_ROAD);
      assert.equal(one.force, true);
      assert.equal(one.raw, true);
      assert.deepEqual(one.plan, [{ n: 2, chapters: [12], count: 1 }]);

      await drawer.getByRole("button", { name: "Download all" }).click();
      const some = page.getByRole("dialog", { name: "You already have 30 of these 50 chapters" });
      await some
        .getByText("Only the 20 chapters you're missing will be downloaded, unless you tick the box below.")
        .waitFor();
      await some.getByText("Also download the 30 chapters I already have, as copies").waitFor();
      await shot(page, "discover-drawer-missing-dark");
      await some.getByRole("button", { name: "Download", exact: true }).click();
      await until(async () => (await stored(page)).length === 2, "the missing chapters queued");
      const missing = (await stored(page)).find((i) => i.title === "Long Road · 20 chapters");
      assert.ok(missing, "the 20 chapters are one request");
      assert.equal(missing.force, false);
      assert.deepEqual(missing.plan, [
        { n: 4, chapters: range(31, 40), count: 10 },
        { n: 5, chapters: range(41, 50), count: 10 },
      ]);
      // The copy's row follows the queue.
      await drawer
        .getByText(/^(Queued|Downloading…|Downloaded)$/)
        .first()
        .waitFor({ timeout: 20000 });
      ctx.suwayomi.state.pageDelayMs = 0;

      // Comick pinned in the Sources tab: the next volume comes from there.
      await drawer.getByRole("tab", { name: /^Sources · / }).click();
      const comick = drawer.locator(".src-card", { hasText: "Comick" });
      await comick.getByRole("button", { name: "Use this source" }).click({ timeout: 20000 });
      await drawer.getByRole("tab", { name: "Volumes · 5" }).click();
      // Volume 4 is the first one not in the library (the first three can be read).
      const vol = (n) => drawer.locator(".dd-vol", { hasText: `VOL. ${n}` });
      for (const n of ["01", "02", "03"])
        await vol(n).getByRole("button", { name: "Read this volume" }).waitFor();
      await vol("04").getByRole("button", { name: "Download just this volume" }).click();
      await until(
        async () => (await stored(page)).some((i) => i.title === "Long Road · Vol. 04"),
        "the volume queued",
        30000,
      );
      assert.equal((await stored(page)).find((i) => i.title === "Long Road · Vol. 04").mangaId, 62);
      clean();
      await page.close();
    }
  },
);

test(
  "a 12-volume series warns and offers the picker; its volumes follow the queue into the library",
  { timeout: 180000 },
  async () => {
    const { page, drawer, clean } = await openDrawer(TWELVE, { theme: "dark" });
    await drawer.getByRole("tab", { name: "Volumes · 12" }).waitFor({ timeout: 15000 });
    await drawer.getByRole("button", { name: /^Download and Organize/ }).click();
    const ask = page.getByRole("dialog", { name: "Download every volume of Twelve Moons?" });
    await ask.getByText(/Suwayomi isn't a mass downloader/).waitFor();
    await ask.getByText("Download from").first().waitFor({ timeout: 20000 });
    await shot(page, "discover-drawer-twelve-dark");
    await ask.getByRole("button", { name: "Download all" }).click();
    await drawer.getByRole("button", { name: "Downloading — see Downloads" }).waitFor({ timeout: 20000 });
    await until(
      async () => (await stored(page)).some((i) => i.title === "Twelve Moons"),
      "the series queued",
    );
    const first = drawer.locator(".dd-vol").first();
    await first.getByText(/Queued for download|Downloading…/).waitFor({ timeout: 20000 });
    await shot(page, "discover-drawer-queued-dark");
    await first.getByText("In your library").waitFor({ timeout: 120000 });
    // The rescan after the download puts the series in the library.
    await drawer.getByRole("button", { name: "Open in library" }).waitFor({ timeout: 30000 });
    clean();
    await page.close();
  },
);

test(
  "with no match a volume download opens the search dialog; the whole series offers the search too",
  { timeout: 90000 },
  async () => {
    let { page, drawer, clean } = await openDrawer(NOWHERE, { theme: "light" });
    await drawer.getByRole("tab", { name: "Volumes · 3" }).waitFor({ timeout: 15000 });
    await drawer.getByRole("button", { name: "Download just this volume" }).first().click();
    const search = page.getByRole("dialog", { name: /Download with Suwayomi/ });
    await search.waitFor({ timeout: 30000 });
    await until(async () => (await page.locator(".dd-panel").count()) === 0, "the drawer closed");
    await shot(page, "discover-drawer-nomatch-light");
    assert.deepEqual(await stored(page), []);
    clean();
    await page.close();

    ({ page, drawer, clean } = await openDrawer(NOWHERE, { theme: "dark" }));
    await drawer.getByRole("button", { name: /^Download and Organize/ }).click();
    const ask = page.getByRole("dialog", { name: "Download every volume of Nowhere Found?" });
    await ask.getByRole("button", { name: "Search by hand" }).click({ timeout: 30000 });
    await page.getByRole("dialog", { name: /Download with Suwayomi/ }).waitFor({ timeout: 30000 });
    await until(async () => (await page.locator(".dd-panel").count()) === 0, "the drawer closed");
    clean();
    await page.close();
  },
);

test(
  "keyboard: tabs, the Open on menu, the volume viewer and Escape; related series open",
  { timeout: 90000 },
  async () => {
    const { page, drawer, clean } = await openDrawer(LONG_ROAD, { theme: "light" });
    const volumes = drawer.getByRole("tab", { name: "Volumes · 5" });
    await volumes.waitFor({ timeout: 15000 });
    await drawer.getByRole("tab", { name: /^Sources · / }).waitFor({ timeout: 15000 });
    const selected = () => drawer.locator('[role="tab"][aria-selected="true"]').textContent();
    await volumes.focus();
    await page.keyboard.press("ArrowRight");
    await untilPasses(async () => assert.match(await selected(), /^Chapters/));
    await page.keyboard.press("End");
    await untilPasses(async () => assert.match(await selected(), /^Sources/));
    await page.keyboard.press("Home");
    await untilPasses(async () => assert.match(await selected(), /^Volumes/));
    await page.keyboard.press("ArrowLeft");
    await untilPasses(async () => assert.match(await selected(), /^Sources/));
    await shot(page, "discover-drawer-sources-light");

    await drawer.getByRole("button", { name: "Open on ▾" }).click();
    const menu = drawer.getByRole("menu", { name: "Open on" });
    await untilPasses(async () =>
      assert.deepEqual(await menu.getByRole("menuitem").allTextContents(), [
        "Kavrel",
        "Weeb Central",
        "Comick",
      ]),
    );
    const focused = () => page.evaluate(() => document.activeElement?.textContent);
    await untilPasses(async () => assert.equal(await focused(), "Kavrel"));
    await page.keyboard.press("ArrowUp");
    await untilPasses(async () => assert.equal(await focused(), "Comick"));
    await page.keyboard.press("ArrowDown");
    await untilPasses(async () => assert.equal(await focused(), "Kavrel"));
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
    assert.equal(await page.locator(".dd-panel").count(), 1, "Escape in the menu leaves the drawer open");

    await volumes.click();
    await drawer.getByRole("button", { name: /^Vol\. 01,/ }).click();
    const viewer = drawer.getByRole("group", { name: "Volume 1 of 5" });
    await viewer.getByText("Ch. 1 – 10").waitFor();
    await page.keyboard.press("ArrowRight");
    await drawer.getByRole("group", { name: "Volume 2 of 5" }).getByText("Ch. 11 – 20").waitFor();
    await shot(page, "discover-drawer-viewer-light");
    // Selected in the viewer is selected in the grid.
    await drawer.getByRole("button", { name: "Select", exact: true }).last().click();
    await drawer.getByRole("button", { name: "Selected", exact: true }).waitFor();
    await page.keyboard.press("Escape");
    await drawer.getByRole("group", { name: /^Volume \d of 5$/ }).waitFor({ state: "detached" });
    await drawer.getByText("1 volume selected").waitFor();
    await drawer.getByRole("button", { name: "Deselect volume 2" }).click();
    await drawer.getByText("1 volume selected").waitFor({ state: "detached" });

    // The same author comes first, then series of like genres.
    await drawer.getByRole("tab", { name: /^More like this · \d+$/ }).click();
    const related = drawer.getByRole("list", { name: "More like this" });
    await untilPasses(async () => {
      const titles = await related.locator(".dd-related-title").allTextContents();
      assert.equal(titles[0], "Twelve Moons");
      assert.ok(titles.length > 1, "series of like genres follow");
    });
    assert.equal(await related.getByRole("listitem").first().locator(".dd-dim").textContent(), "Related");
    await shot(page, "discover-drawer-related-light");
    await related.getByRole("button", { name: /Twelve Moons/ }).click();
    await page.locator(".dd-panel").getByRole("heading", { name: "Twelve Moons" }).waitFor();

    // Chapters out past the plan: announced in the Volumes tab, listed without a volume.
    await page.keyboard.press("Escape");
    await until(async () => (await page.locator(".dd-panel").count()) === 0, "Escape closed the drawer");
    const gaiden = await openCard(page, 604, "Long Road Gaiden");
    await gaiden.getByText("2 new chapters · Ch. 5–6").waitFor();
    await gaiden.getByRole("tab", { name: "Chapters · 6" }).click();
    await gaiden.getByRole("button", { name: /^Sin volumen · 2/ }).click();
    await gaiden.getByText("Ch. 6", { exact: true }).waitFor();
    await shot(page, "discover-drawer-loose-light");

    // A tag narrows Discover to that one label and closes the drawer.
    await gaiden.getByRole("button", { name: "Show more" }).click();
    const tag = gaiden.locator('[aria-label="Tags"]').getByRole("button").first();
    const label = (await tag.getAttribute("title")).replace(/^Show only /, "");
    await tag.click();
    await until(async () => (await page.locator(".dd-panel").count()) === 0, "Show only closed the drawer");
    await page.getByRole("button", { name: `Clear ${label}` }).waitFor();
    clean();
    await page.close();
  },
);
