// The source choice views in the browser against the real core and the fake Suwayomi, on a page
// of their own (Discover, which opens them, comes later): the "Download from" picker inside the
// download-all confirmation with a comparison's details, the Sources tab, and the "Download with
// Suwayomi" dialog from not connected to its hits.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, rmSync } from "node:fs";
import { dirname, extname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

import { startFakeSuwayomi } from "./fakeSuwayomi.mjs";
import {
  buildTestPage,
  eventually,
  launchBrowser,
  openApp,
  settleAnimations,
  startTesthost,
} from "./support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const shots = join(dirname(process.env.KAVREL_TESTHOST ?? "."), "e2e-report");
const ctx = {};
const PASSWORD = "harness-pw";

before(async () => {
  mkdirSync(shots, { recursive: true });
  // Signed in, so the covers come through the core as data, as they would from such a server.
  ctx.suwayomi = await startFakeSuwayomi({ auth: { user: "ann", pass: PASSWORD } });
  ctx.host = await startTesthost();
  await ctx.host.call("plugin:secrets|set", { name: "kavrel.suwayomi.pass", value: PASSWORD });
  ctx.browser = await launchBrowser();
  ctx.harness = await buildTestPage(join(here, "sourcesHarness"), "kavrel-e2e-sources-");
});
after(async () => {
  await ctx.browser?.close();
  await ctx.host?.stop();
  await ctx.suwayomi?.close();
  if (ctx.harness) rmSync(ctx.harness, { recursive: true, force: true });
});

/** The harness under the test host's own origin, so the page's bridge reaches the core. */
async function openHarness(query, suwayomiUrl = ctx.suwayomi.base) {
  const { page, errors } = await openApp(ctx.browser, ctx.host);
  await page.route(`${ctx.host.base}/harness/**`, (route) => {
    const path = new URL(route.request().url()).pathname.replace(/^\/harness\/?/, "");
    const file = join(ctx.harness, path === "" ? "index.html" : path);
    const types = {
      ".html": "text/html",
      ".js": "text/javascript",
      ".css": "text/css",
      ".woff2": "font/woff2",
    };
    route.fulfill({
      body: readFileSync(file),
      contentType: types[extname(file)] ?? "application/octet-stream",
    });
  });
  await page.addInitScript((url) => {
    localStorage.setItem("kavrel.suwayomi.url", url);
    localStorage.setItem("kavrel.suwayomi.user", "ann");
  }, suwayomiUrl);
  await page.setViewportSize({ width: 1000, height: 860 });
  await page.goto(`${ctx.host.base}/harness/?${query}`);
  return { page, errors };
}

const settle = settleAnimations;

test(
  "the picker inside the confirmation: checks, a pin, the details and Get from",
  { timeout: 90000 },
  async () => {
    for (const theme of ["light", "dark"]) {
      const { page, errors } = await openHarness(`view=picker&theme=${theme}`);
      const dialog = page.getByRole("dialog", { name: "Download every volume of Harbor Lights?" });
      await dialog.waitFor();
      const ok = dialog.getByRole("button", { name: "Download all" });
      // Weeb Central lists 12 chapters, Comick 20: against 4 volumes of 4 chapters.
      await dialog.getByText("12 ch · 4 missing").waitFor({ timeout: 20000 });
      await dialog.getByText("20 ch · +4 extra").waitFor({ timeout: 20000 });
      await eventually(() => ok.isDisabled(), false);
      await settle(page);
      await page.screenshot({ path: join(shots, `sources-picker-${theme}.png`) });

      await dialog.getByRole("radio").nth(1).getByRole("button", { name: "Details" }).click();
      const details = page.getByRole("dialog", { name: "Weeb Central" });
      await details.getByText("3 of 4 volumes complete here · 1 not here at all").waitFor();
      await details.getByText("Not on this source", { exact: true }).waitFor();
      await settle(page);
      await page.screenshot({ path: join(shots, `sources-details-${theme}.png`) });
      await details.getByRole("button", { name: "Get from Comick" }).click();
      await details.getByText("From Comick").waitFor();
      await dialog.getByText("Vol. 04 from Comick").waitFor();
      await details.getByRole("button", { name: "Download from Weeb Central" }).click();
      await details.waitFor({ state: "detached" });
      await eventually(() => dialog.getByRole("radio").nth(1).getAttribute("aria-checked"), "true");
      await settle(page);
      await page.screenshot({ path: join(shots, `sources-changes-${theme}.png`) });
      assert.deepEqual(errors, []);
      await page.context().close();
    }
  },
);

test(
  "the Sources tab compares every source and opens another entry's search",
  { timeout: 90000 },
  async () => {
    for (const theme of ["light", "dark"]) {
      const { page, errors } = await openHarness(`view=compare&theme=${theme}`);
      await page.getByText("2 sources").waitFor({ timeout: 20000 });
      await page.getByText("4 missing").waitFor({ timeout: 20000 });
      await page.getByText("+4 extra").waitFor();
      const weeb = page.locator(".src-card", { hasText: "Weeb Central" });
      await weeb.getByRole("button", { name: "Other matches" }).click();
      await weeb.getByText("Harbor Lights: Night Shift").waitFor();
      await weeb.getByText(" · current match", { exact: false }).waitFor();
      await settle(page);
      await page.screenshot({ path: join(shots, `sources-compare-${theme}.png`) });
      await weeb.getByRole("button", { name: "Use this source" }).click();
      await page.getByText("2 sources · pinned to Weeb Central").waitFor();
      assert.deepEqual(errors, []);
      await page.context().close();
    }
  },
);

test("the search dialog from not connected to the hits", { timeout: 90000 }, async () => {
  for (const theme of ["light", "dark"]) {
    const { page, errors } = await openHarness(`view=search&theme=${theme}`, "http://127.0.0.1:9");
    await page.getByRole("heading", { name: "Suwayomi is not connected" }).waitFor({ timeout: 20000 });
    await settle(page);
    await page.screenshot({ path: join(shots, `sources-search-offline-${theme}.png`) });
    // The server comes up: the dialog's next ping finds it.
    await page.evaluate((url) => localStorage.setItem("kavrel.suwayomi.url", url), ctx.suwayomi.base);
    await page.getByText("Best match").waitFor({ timeout: 20000 });
    await page.getByText("Downloading: Vol. 04").waitFor();
    await page.locator(".src-hit img").first().waitFor();
    await eventually(
      () => page.locator(".src-hit img").first().getAttribute("src"),
      /^data:image\/png;base64,/,
    );
    await settle(page);
    await page.screenshot({ path: join(shots, `sources-search-${theme}.png`) });
    await page.getByRole("button", { name: "Download" }).first().click();
    const queued = await eventually(
      () => page.evaluate(() => window.queued),
      (q) => q?.length === 1,
    );
    assert.equal(queued[0].seriesTitle, "Harbor Lights · Vol. 04");
    assert.equal(queued[0].mangaId, 11);
    assert.deepEqual(errors, []);
    await page.context().close();
  }
});
