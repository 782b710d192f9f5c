// The shared catalogue in the browser against the real core and the one fake maker service:
// library cards take the catalogue's covers and facts, matched and followed series have their
// plans asked in one batch (never "u…" ids), and Organize packs a matched series by its plan.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";

import { startFakeService } from "./fakeService.mjs";
import { makeLooseLibrary, shortcut } from "./organizeSupport.mjs";
import { launchBrowser, openLibrary, settleAnimations, startTesthost, until } from "./support.mjs";

const shots = join(dirname(process.env.KAVREL_TESTHOST ?? "."), "e2e-report");
const ctx = {};

before(async () => {
  ctx.lib = makeLooseLibrary({ "Alpha Loose": 10, "Beta Loose": 3, "Gamma Loose": 2 });
  ctx.fake = await startFakeService();
  const cover = `${ctx.fake.base}/covers/cover.jpg`;
  Object.assign(ctx.fake.sync, {
    cover: readFileSync(ctx.lib.cover),
    index: [
      {
        id: 101,
        title: "Alpha Loose",
        status: "Ongoing",
        author: "Aki Mori",
        coverImage: cover,
        genres: ["Drama"],
      },
      { id: 102, title: "beta-loose", status: "Completed", coverImage: cover },
      { id: 103, title: "Unowned Series", status: "Ongoing" },
    ],
    plans: {
      101: [
        { n: 1, chapters: [1, 2, 3], count: 3, sizeBytes: 0 },
        { n: 2, chapters: [4, 5, 6, 7, 8, 9, 10], count: 7, sizeBytes: 0 },
      ],
    },
  });
  ctx.host = await startTesthost({ deployment: { serviceOrigin: ctx.fake.base } });
  ctx.browser = await launchBrowser();
});
after(async () => {
  await ctx.browser?.close();
  await ctx.host?.stop();
  await ctx.fake?.close();
  ctx.lib?.remove();
});

async function open(theme) {
  return openLibrary(ctx.browser, ctx.host, ctx.lib.root, {
    viewport: { width: 1280, height: 900 },
    storage: { "kavrel.theme": theme, "kavrel.discover.follows": JSON.stringify(["u7", "103"]) },
    waitFor: "Alpha Loose",
  });
}

test(
  "cards show catalogue covers and status; plans are asked for matched and followed series",
  { timeout: 60000 },
  async () => {
    for (const theme of ["dark", "light"]) {
      const { page, clean } = await open(theme);
      const cover = page.getByRole("button", { name: "Alpha Loose", exact: true }).locator("img");
      await cover.waitFor({ timeout: 15000 });
      // The card can show its first page before the catalogue, which comes from the service after
      // the library is drawn, gives it the catalogue's cover.
      await until(
        async () => (await cover.getAttribute("src")) === `${ctx.fake.base}/covers/cover.jpg`,
        "the catalogue's cover",
      );
      await page.waitForFunction(() =>
        JSON.parse(localStorage.getItem("kavrel.discover.follows") ?? "[]").includes("101"),
      );
      // the catalogue's status reaches the library's Status filter
      await page.getByRole("button", { name: "Filters" }).click();
      const status = page.getByRole("group", { name: "Status" });
      await status.waitFor({ timeout: 5000 });
      await until(
        async () => /Ongoing.*Completed|Completed.*Ongoing/.test(await status.textContent()),
        "both statuses in the filter",
      );
      await settleAnimations(page);
      await page.screenshot({ path: join(shots, `catalog-cards-${theme}.png`) });
      clean();
      await page.context().close();
    }
    const asked = ctx.fake.sync.plansAsked.flat();
    assert.ok(asked.includes("101") && asked.includes("102") && asked.includes("103"), String(asked));
    assert.ok(!asked.includes("u7"));
    assert.ok(ctx.fake.sync.plansAsked.every((b) => b.length <= 50));
  },
);

test("the series view shows the catalogue's facts", { timeout: 60000 }, async () => {
  const { page, clean } = await open("dark");
  await page.getByRole("button", { name: "Alpha Loose", exact: true }).first().click();
  await page.getByText("Aki Mori").first().waitFor({ timeout: 10000 });
  await settleAnimations(page);
  await page.screenshot({ path: join(shots, "catalog-series-dark.png") });
  clean();
  await page.context().close();
});

async function organizePreview(theme) {
  const app = await open(theme);
  const { page } = app;
  await shortcut(page, "3", "organize-page");
  await page.getByRole("checkbox", { name: /^Alpha Loose\b/ }).check();
  const cards = page.locator(".tool-preview .tool-card strong");
  // The cards can be drawn before the plan's answer gives them their volumes.
  await until(
    async () => (await cards.allTextContents()).join() === "VOL.01,VOL.02",
    "the plan's two volumes",
  );
  await page.locator(".tool-preview").scrollIntoViewIfNeeded();
  await settleAnimations(page);
  await page.screenshot({ path: join(shots, `catalog-organize-plan-${theme}.png`) });
  return app;
}

test("Organize packs a matched series by its plan", { timeout: 90000 }, async () => {
  const light = await organizePreview("light");
  light.clean();
  await light.page.context().close();
  const { page, clean } = await organizePreview("dark");
  await page.getByRole("button", { name: "Organize selected (1)" }).click();
  const results = page.locator("[data-testid=org-results]");
  await results.waitFor({ timeout: 30000 });
  assert.deepEqual(await results.locator(".tool-file").allTextContents(), [
    "Alpha Loose - Vol.01.cbz",
    "Alpha Loose - Vol.02.cbz",
  ]);
  const v1 = join(ctx.lib.root, "Alpha Loose", "volumes cbz", "Alpha Loose - Vol.01.cbz");
  const { execFileSync } = await import("node:child_process");
  const entries = execFileSync("unzip", ["-Z1", v1], { encoding: "utf8" }).trim().split("\n");
  // three chapters of two pages each by the plan (by count it would be eight)
  assert.equal(entries.filter((e) => /\.(jpe?g|png)$/i.test(e)).length, 6);
  clean();
  await page.context().close();
});

test("a used-up allowance stops plan requests and Organize says so", { timeout: 60000 }, async () => {
  Object.assign(ctx.fake.sync, {
    plansStatus: 429,
    plansDetail: "No more volume info today.",
    plansAsked: [],
  });
  try {
    const { page, errors } = await open("dark");
    await shortcut(page, "3", "organize-page");
    await page.getByRole("checkbox", { name: /^Alpha Loose\b/ }).check();
    await page.getByRole("button", { name: "Organize selected (1)" }).click();
    const message = page.getByText("No more volume info today.").first();
    await message.waitFor({ timeout: 15000 });
    await message.scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(shots, "catalog-plan-limit-dark.png") });
    // one refused batch, and nothing asked after it
    assert.equal(ctx.fake.sync.plansAsked.length, 1);
    // the organizer logs the run's failure; nothing else went wrong
    assert.deepEqual(
      errors.filter((e) => !/^organize selected failed: Error: No more volume info today\./.test(e)),
      [],
    );
    await page.context().close();
  } finally {
    Object.assign(ctx.fake.sync, { plansStatus: 200, plansDetail: "" });
  }
});
