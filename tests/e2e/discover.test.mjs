// Discover against the real core, a generated library and the fake maker service's generated
// catalogue (150 series and one the library owns), with the fake AniList endpoint for banners:
// sections and paging, filters and chips, sorts with "See all" and "Back", hidden labels and
// words, the adult modes, the cover fallback, a request for an unknown title, and the catalogue
// unreachable.
import assert from "node:assert/strict";
import { mkdirSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";

import { startFakeAnilist } from "./fakeAnilist.mjs";
import { generatedCatalogue, startFakeService } from "./fakeService.mjs";
import { generateLibrary, SERIES } from "./library.mjs";
import {
  untilPasses,
  launchBrowser,
  openLibrary,
  settleAnimations,
  startTesthost,
  until,
} from "./support.mjs";

const shots = join(dirname(process.env.KAVREL_TESTHOST ?? "."), "e2e-report");
const ctx = {};

before(async () => {
  mkdirSync(shots, { recursive: true });
  ctx.root = generateLibrary().root;
  ctx.fake = await startFakeService();
  ctx.anilist = await startFakeAnilist();
  ctx.records = generatedCatalogue(ctx.fake.sync);
  // The index is the records' own array: this one joins both.
  ctx.fake.sync.index.push({
    id: 2001,
    title: SERIES.volumes,
    status: "Completed",
    genres: ["Drama"],
    popularity: 5,
    vols: 2,
  });
  // The series with an AniList-style cover (every third of the first 30) have a banner, but 1004.
  ctx.anilistIds = ctx.records
    .filter((r) => /\/media\/manga\/cover\//.test(r.coverImage ?? ""))
    .map((r) => r.id);
  ctx.anilist.state.banners = Object.fromEntries(
    ctx.anilistIds.filter((id) => id !== 1004).map((id) => [id, `${ctx.anilist.base}/banner.jpg`]),
  );
  ctx.host = await startTesthost({
    deployment: { serviceOrigin: ctx.fake.base, anilistApi: ctx.anilist.endpoint },
  });
  ctx.browser = await launchBrowser();
});
after(async () => {
  await ctx.browser?.close();
  await ctx.host?.stop();
  await ctx.fake?.close().catch(() => {});
  await ctx.anilist?.close().catch(() => {});
  if (ctx.root) rmSync(dirname(ctx.root), { recursive: true, force: true });
});

async function open(theme, { host = ctx.host, storage = {} } = {}) {
  const opened = await openLibrary(ctx.browser, host, ctx.root, {
    viewport: { width: 1280, height: 860 },
    storage: { "kavrel.theme": theme, ...storage },
    waitFor: SERIES.folders,
  });
  await opened.page.locator('.kav-rail button[aria-label="Discover"]').click();
  return opened;
}
const page$ = (page) => page.locator(".dc-page");
const cards = (page) => page.getByTestId("discover-list").locator(".dc-card");
const sortBox = (page) => page.getByRole("combobox", { name: "Sort" });
async function shot(page, name) {
  await settleAnimations(page);
  await page.screenshot({ path: join(shots, `${name}.png`) });
}
const filters = async (page) => {
  const panel = page.getByRole("region", { name: "Filters" });
  if (!(await panel.isVisible())) await page.getByRole("button", { name: /^Filters/ }).click();
  return panel;
};

test(
  "Discover lists the catalogue with its sections, pages by 120 and sorts with See all and Back",
  { timeout: 180000 },
  async () => {
    for (const theme of ["light", "dark"]) {
      const { page, clean } = await open(theme);
      const d = page$(page);
      await d.getByText("Browse 151 series in the Kavrel catalog").waitFor({ timeout: 20000 });
      await d.getByRole("heading", { name: "All series · 151" }).waitFor();
      // The spotlight: popular series, the first with the banner AniList has for it.
      const spot = d.getByRole("region", { name: "Popular series" });
      await spot.getByText(/#\d+ most popular/).waitFor();
      if (theme === "light") {
        // One query for the slides' AniList covers only; a slide with a banner shows it as its backdrop.
        await until(() => ctx.anilist.state.asked.length > 0, "the banner query");
        const asked = ctx.anilist.state.asked.flat();
        assert.ok(asked.length > 0 && asked.every((id) => ctx.anilistIds.includes(id)), String(asked));
        // The answer is stored once it has come back, a moment after the fake saw the query.
        const stored = await until(
          () => page.evaluate(() => JSON.parse(localStorage.getItem("kavrel.anilistBanners"))),
          "the banners stored",
        );
        assert.deepEqual(Object.keys(stored).sort(), asked.map(String).sort());
        await spot.getByRole("button", { name: "Pause spotlight" }).click();
        const dashes = spot.locator(".kav-spot-dash");
        // Each slide in turn; the slide draws its backdrop on the render after the switch.
        const aSlideShowsItsBanner = async () => {
          for (let k = 0; k < (await dashes.count()); k++) {
            await dashes.nth(k).click();
            const shown = await until(
              async () => (await spot.locator(".kav-spot-backdrop.banner").count()) === 1,
              "",
              2000,
            ).catch(() => false);
            if (shown) return true;
          }
          return false;
        };
        let banner = await aSlideShowsItsBanner();
        // The spotlight picks its ten slides at random among the thirty most popular series each
        // time the page loads; when none of them has a banner, the page is loaded again.
        for (let load = 0; load < 6 && !banner; load++) {
          // A new load asks the volume covers of its cards again: the once-a-run check below counts
          // the asks of the last load.
          ctx.fake.sync.coversAsked.length = 0;
          await page.reload();
          await page.locator('.kav-rail button[aria-label="Discover"]').click({ timeout: 20000 });
          await spot.getByText(/#\d+ most popular/).waitFor({ timeout: 20000 });
          await spot.getByRole("button", { name: "Pause spotlight" }).click();
          banner = await aSlideShowsItsBanner();
        }
        assert.ok(banner, "a slide shows its banner");
        // The backdrop goes on under the rail, whose buttons over it turn light; scrolled away, both go.
        await untilPasses(async () =>
          assert.equal(await page.locator(".kav-rail[data-spotlight-art]").count(), 1),
        );
        await untilPasses(async () =>
          assert.ok((await page.locator(".kav-rail .rail-btn[data-over-art]").count()) > 0),
        );
        await spot.getByRole("button", { name: "Play spotlight" }).click();
      }
      await d
        .getByRole("region", { name: "Recently added" })
        .getByText("Most popular of 5 added in 2 weeks")
        .waitFor();
      await d
        .getByRole("region", { name: "Recently updated" })
        .getByText("8 with new volumes or chapters")
        .waitFor();
      await shot(page, `discover-${theme}`);
      if (theme === "dark") {
        clean();
        await page.context().close();
        continue;
      }

      // 120 rows, then 120 more (all 151) once the end comes near.
      await until(async () => (await cards(page).count()) === 120, "120 cards");
      await d.evaluate((el) => el.scrollTo(0, el.scrollHeight));
      await until(
        async () =>
          (await page.locator(".kav-rail[data-spotlight-art], .rail-btn[data-over-art]").count()) === 0,
        "the art gone",
      );
      await until(async () => (await cards(page).count()) === 151, "the rest of the cards");
      // The series without a cover asked the volume covers, at the card size.
      await until(() => ctx.fake.sync.coversAsked.length > 0, "a volume cover look-up");
      assert.deepEqual(
        { ...ctx.fake.sync.coversAsked.find((a) => a.seriesId === "1008") },
        { seriesId: "1008", title: ctx.records[7].title, vols: "2", thumb: "256" },
      );
      assert.equal(
        new Set(ctx.fake.sync.coversAsked.map((a) => a.seriesId)).size,
        ctx.fake.sync.coversAsked.length,
      );
      await d.evaluate((el) => el.scrollTo(0, 0));

      // Top rated reversed: lowest rated first, unrated last; the control says so.
      await sortBox(page).selectOption("score");
      await page.getByRole("button", { name: "Reverse order" }).click();
      await until(
        async () => (await sortBox(page).locator("option:checked").textContent()) === "Sort: Lowest rated",
        "reversed label",
      );
      const scoreOf = async (card) => {
        const title = await card.getAttribute("aria-label");
        return ctx.records.find((r) => r.title === title).score ?? 0;
      };
      const lowest = Math.min(...ctx.records.map((r) => r.score ?? 0).filter((s) => s > 0));
      // The list follows the control a moment later (it is drawn from the deferred state).
      await until(async () => (await scoreOf(cards(page).first())) === lowest, "the lowest rated first");
      await d.evaluate((el) => el.scrollTo(0, el.scrollHeight));
      await until(async () => (await cards(page).count()) === 151, "all cards");
      // The catalogue's 17 unrated series and the owned one come last.
      await untilPasses(async () => assert.equal(await scoreOf(cards(page).last()), 0));
      await sortBox(page).selectOption("popularity");

      // "See all" on "Recently updated", then "Back" to "Most popular".
      await d.getByRole("button", { name: "See all: Recently updated" }).click();
      await d.getByRole("heading", { name: "Recently updated" }).waitFor();
      await d.getByText("Newest first").waitFor();
      await untilPasses(async () => assert.equal(await sortBox(page).inputValue(), "updated"));
      await shot(page, "discover-see-all-light");
      await d.getByRole("button", { name: "← Back" }).click();
      await d.getByRole("heading", { name: "All series · 151" }).waitFor();
      await untilPasses(async () =>
        assert.equal(await sortBox(page).locator("option:checked").textContent(), "Sort: Most popular"),
      );

      // Leaving and coming back finds the list where it was.
      // The page keeps its place from the scroll event, which comes on the next frame.
      await d.evaluate(
        (el) =>
          new Promise((resolve) => {
            if (el.scrollTop === 1500) return resolve();
            el.addEventListener("scroll", () => resolve(), { once: true });
            el.scrollTo(0, 1500);
          }),
      );
      await page.locator('.kav-rail button[aria-label="Library"]').click();
      await page.locator('.kav-rail button[aria-label="Discover"]').click();
      // (The spotlight takes its measured height after the first frame; the page keeps its place.)
      await until(
        async () => Math.abs((await d.evaluate((el) => el.scrollTop)) - 1500) <= 160,
        "the kept scroll position",
      );
      clean();
      await page.context().close();
    }
  },
);

test(
  "filters narrow the list with chips; labels include and hide; hide words keep to word edges; adult modes",
  { timeout: 120000 },
  async () => {
    const { page, clean } = await open("light");
    const d = page$(page);
    await d.getByRole("heading", { name: "All series · 151" }).waitFor({ timeout: 20000 });
    const panel = await filters(page);

    // Status and library: one chip each, cleared by "Clear all".
    await panel.getByRole("group", { name: "Status" }).getByRole("button", { name: "Completed" }).click();
    await panel
      .getByRole("group", { name: "Library" })
      .getByRole("button", { name: /In library/ })
      .click();
    await d.getByRole("heading", { name: "All series · 1" }).waitFor();
    await untilPasses(async () =>
      assert.equal(await cards(page).first().getAttribute("aria-label"), SERIES.volumes),
    );
    await d.getByRole("button", { name: "Clear In library" }).waitFor();
    await d.getByRole("button", { name: "Clear all" }).click();
    await d.getByRole("heading", { name: "All series · 151" }).waitFor();

    // Romance then Comedy included: all of them, then any of them.
    const label = (name) => panel.getByRole("button", { name: new RegExp(`^${name}, \\d+ series`) });
    await label("Romance").click();
    await label("Comedy").click();
    const both = ctx.records.filter(
      (r) => r.genres.includes("Romance") && r.genres.includes("Comedy"),
    ).length;
    await d.getByRole("heading", { name: `All series · ${both}` }).waitFor();
    await panel
      .getByRole("group", { name: "Show series with" })
      .getByRole("button", { name: "any of them" })
      .click();
    const either = ctx.records.filter(
      (r) => r.genres.includes("Romance") || r.genres.includes("Comedy"),
    ).length;
    await d.getByRole("heading", { name: `All series · ${either}` }).waitFor();
    await d.getByRole("button", { name: "Clear Romance" }).waitFor();
    await shot(page, "discover-filters-light");
    // Twice more each: hidden, then reset.
    await label("Romance").click();
    await label("Comedy").click();
    await label("Romance").click();
    await label("Comedy").click();
    await d.getByRole("heading", { name: "All series · 151" }).waitFor();

    // "isekai" hides two titles but not "Isekaiverse".
    await panel.getByRole("textbox", { name: "Add a word or phrase" }).fill("isekai");
    await panel.getByRole("textbox", { name: "Add a word or phrase" }).press("Enter");
    const edge = /(^|[^\p{L}\p{N}])isekai($|[^\p{L}\p{N}])/iu;
    const mentions = ctx.records.filter((r) =>
      [r.title, r.titleRomaji, ...(r.altTitles ?? []), r.description, ...r.genres, ...(r.tags ?? [])].some(
        (t) => t && edge.test(t),
      ),
    ).length;
    await d.getByRole("heading", { name: `All series · ${151 - mentions}` }).waitFor();
    await page.getByRole("searchbox", { name: "Search catalog" }).fill("isekai");
    await until(async () => (await cards(page).count()) === 1, "one isekai title");
    await untilPasses(async () =>
      assert.equal(await cards(page).first().getAttribute("aria-label"), "Isekaiverse"),
    );
    await panel.getByRole("button", { name: "Stop hiding “isekai”" }).click();
    await until(async () => (await cards(page).count()) === 3, "three isekai titles");

    // Adult series: blurred covers in "blur", gone in "hide", kept as the stored choice.
    await page.getByRole("searchbox", { name: "Search catalog" }).fill("velvet nights");
    await until(async () => (await cards(page).count()) === 1, "the adult-tagged series");
    const adult = await panel.getByRole("group", { name: "18+ series" });
    await adult.getByRole("button", { name: "Blur covers" }).click();
    await untilPasses(async () =>
      assert.equal(await page.evaluate(() => document.documentElement.dataset.nsfwBlur), "1"),
    );
    await cards(page).first().locator(".nsfw-cover img").waitFor();
    await untilPasses(async () =>
      assert.match(
        await cards(page)
          .first()
          .locator(".nsfw-cover img")
          .evaluate((img) => getComputedStyle(img).filter),
        /blur/,
      ),
    );
    await adult.getByRole("button", { name: "Hide" }).click();
    await d.getByText("Nothing in the catalog for “velvet nights”").waitFor();
    await untilPasses(async () =>
      assert.equal(
        await page.evaluate(() =>
          [document.documentElement.dataset.nsfwBlur, localStorage.getItem("kavrel.discover.nsfw")].join(),
        ),
        ",hide",
      ),
    );
    await adult.getByRole("button", { name: "Show" }).click();
    await until(async () => (await cards(page).count()) === 1, "shown again");

    // The keyboard: the chips are buttons in the tab order.
    await panel.getByRole("group", { name: "Status" }).getByRole("button", { name: "Ongoing" }).focus();
    await page.keyboard.press("Space");
    await d.getByRole("button", { name: "Clear Ongoing" }).waitFor();
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await d.getByRole("button", { name: "Clear Completed" }).waitFor();
    clean();
    await page.context().close();
  },
);

test(
  "a title the catalogue lacks offers a request, pre-filled on the Requests page",
  { timeout: 60000 },
  async () => {
    const { page, clean } = await open("dark");
    const d = page$(page);
    await d.getByRole("heading", { name: "All series · 151" }).waitFor({ timeout: 20000 });
    await page.getByRole("searchbox", { name: "Search catalog" }).fill("Nowhere Atlas");
    await d.getByText("Nothing in the catalog for “Nowhere Atlas”").waitFor();
    await d.getByText("Check the spelling, or try its English or Japanese title.").waitFor();
    await shot(page, "discover-request-dark");
    await d.getByRole("button", { name: "Request “Nowhere Atlas”" }).click();
    await until(
      async () => (await page.locator('.kav-pane[data-view="requests"]').count()) === 1,
      "the Requests page",
    );
    await until(
      async () =>
        (
          await page
            .locator('.kav-pane[data-view="requests"] input')
            .evaluateAll((els) => els.map((e) => e.value))
        ).includes("Nowhere Atlas"),
      "the pre-filled title",
    );
    // Back in Discover, the search is still there.
    await page.locator('.kav-rail button[aria-label="Discover"]').click();
    await untilPasses(async () =>
      assert.equal(
        await page.getByRole("searchbox", { name: "Search catalog" }).inputValue(),
        "Nowhere Atlas",
      ),
    );
    clean();
    await page.context().close();
  },
);

test("an unreachable catalogue shows Catalog unavailable", { timeout: 60000 }, async () => {
  // A port nothing listens on.
  const port = await new Promise((resolve) => {
    const s = createServer().listen(0, "127.0.0.1", () => {
      const p = s.address().port;
      s.close(() => resolve(p));
    });
  });
  const host = await startTesthost({ deployment: { serviceOrigin: `http://127.0.0.1:${port}` } });
  try {
    for (const theme of ["light", "dark"]) {
      const { page, errors } = await open(theme, { host });
      await page$(page).getByRole("heading", { name: "Catalog unavailable" }).waitFor({ timeout: 20000 });
      await page$(page).getByText("Check your internet connection, then reopen Discover.").waitFor();
      await shot(page, `discover-unavailable-${theme}`);
      // Only the refused connections themselves are reported.
      assert.deepEqual(
        errors.filter((e) => !/ERR_CONNECTION_REFUSED|Failed to load resource/.test(e)),
        [],
      );
      await page.context().close();
    }
  } finally {
    await host.stop();
  }
});
