// Volume plans in the browser: an override kept in storage changes the plan that Organize packs
// by (against the real core and the fake maker service), and the plan editor and its popover,
// built on a page of their own since no view opens them yet, by mouse and keyboard in both themes.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync } from "node:fs";
import { dirname, extname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

import { startFakeService } from "./fakeService.mjs";
import { makeLooseLibrary, shortcut } from "./organizeSupport.mjs";
import {
  buildTestPage,
  eventually,
  launchBrowser,
  openApp,
  openLibrary,
  settleAnimations,
  startTesthost,
  until,
} from "./support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const shots = join(dirname(process.env.KAVREL_TESTHOST ?? "."), "e2e-report");
mkdirSync(shots, { recursive: true });
const ctx = {};

before(async () => {
  ctx.lib = makeLooseLibrary({ "Alpha Loose": 10 });
  ctx.fake = await startFakeService();
  Object.assign(ctx.fake.sync, {
    index: [{ id: 101, title: "Alpha Loose", status: "Ongoing" }],
    plans: {
      101: [
        { n: 1, chapters: [1, 2, 3], count: 3, sizeBytes: 0 },
        { n: 2, chapters: [4, 5, 6, 7, 8, 9, 10], count: 7, sizeBytes: 0 },
      ],
    },
  });
  ctx.host = await startTesthost({ deployment: { serviceOrigin: ctx.fake.base } });
  ctx.browser = await launchBrowser();
  ctx.harness = await buildTestPage(join(here, "planHarness"), "kavrel-e2e-plan-");
});
after(async () => {
  await ctx.browser?.close();
  await ctx.host?.stop();
  await ctx.fake?.close();
  ctx.lib?.remove();
  if (ctx.harness) rmSync(ctx.harness, { recursive: true, force: true });
});

test("an override in storage changing the plan Organize packs by", { timeout: 90000 }, async () => {
  // Chapters 4 and 5 moved into Vol. 1, chapter 10 left out.
  const override = { 101: { add: { 4: 1, 5: 1 }, drop: [10] } };
  const { page, clean } = await openLibrary(ctx.browser, ctx.host, ctx.lib.root, {
    viewport: { width: 1280, height: 900 },
    storage: { "kavrel.downloads.planOverrides": JSON.stringify(override) },
    waitFor: "Alpha Loose",
  });
  await shortcut(page, "3", "organize-page");
  await page.getByRole("checkbox", { name: /^Alpha Loose\b/ }).check();
  const cards = page.locator(".tool-preview .tool-card");
  await page.waitForFunction(() => document.querySelectorAll(".tool-preview .tool-card").length === 2);
  // Ten chapters make two volumes by count too: the cards take the plan's ranges once it has come
  // back from the service, which can be after the series is picked.
  await until(async () => /1.5/.test(await cards.nth(0).textContent()), "the cards by the plan");
  assert.deepEqual(await cards.locator("strong").allTextContents(), ["VOL.01", "VOL.02"]);
  assert.match(await cards.nth(0).textContent(), /1.5/);
  assert.match(await cards.nth(1).textContent(), /6.9/);
  await page.locator(".tool-preview").scrollIntoViewIfNeeded();
  await page.screenshot({ path: join(shots, "plans-organize-override.png") });

  await page.getByRole("button", { name: "Organize selected (1)" }).click();
  const results = page.locator("[data-testid=org-results]");
  await results.waitFor({ timeout: 60000 });
  const images = (file) =>
    execFileSync("unzip", ["-Z1", join(ctx.lib.root, "Alpha Loose", "volumes cbz", file)], {
      encoding: "utf8",
    })
      .split("\n")
      .filter((e) => /\.(jpe?g|png)$/i.test(e)).length;
  // two pages per chapter: five chapters, then four (the catalogue plan alone gives 3 and 7)
  assert.equal(images("Alpha Loose - Vol.01.cbz"), 10);
  assert.equal(images("Alpha Loose - Vol.02.cbz"), 8);
  clean();
  await page.context().close();
});

/** The harness page, served from its build folder through the browser's own routing. */
async function openHarness(query) {
  const { page, errors } = await openApp(ctx.browser, { base: "http://127.0.0.1:9" });
  await page.route("http://127.0.0.1:9/**", (route) => {
    const path = new URL(route.request().url()).pathname;
    const file = join(ctx.harness, path === "/" ? "index.html" : path);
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
  await page.setViewportSize({ width: 900, height: 900 });
  await page.goto(`http://127.0.0.1:9/?${query}`);
  await page.getByRole("button", { name: "Edit volume plan" }).waitFor({ timeout: 10000 });
  return { page, errors };
}

const settle = settleAnimations;
const focused = (page) => () => page.evaluate(() => document.activeElement?.id);

test(
  "the plan editor by keyboard, with a suggestion, a clash and a failing service",
  { timeout: 60000 },
  async () => {
    for (const theme of ["dark", "light"]) {
      const { page, errors } = await openHarness(`theme=${theme}&service=HTTP%20502`);
      const opener = page.getByRole("button", { name: "Edit volume plan" });
      await opener.focus();
      await page.keyboard.press("Enter");
      const dialog = page.getByRole("dialog", { name: "Harbour Lights" });
      await dialog.waitFor();
      await eventually(() => dialog.getByText("6 volumes · 60 chapters").count(), 1);
      await eventually(() => dialog.getByLabel("Vol. 07").getAttribute("placeholder"), "Suggested: 61-70");
      await eventually(() => dialog.getByLabel("Vol. 08").getAttribute("placeholder"), "Suggested: 71-75");
      await settle(page);
      await page.screenshot({ path: join(shots, `plans-editor-open-${theme}.png`) });

      await dialog.getByRole("button", { name: "Use 61-70" }).click();
      await eventually(focused(page), "plan-ed-7");
      await dialog.getByLabel("Vol. 06").fill("51-61");
      await eventually(
        () => dialog.getByRole("alert").textContent(),
        "Chapter 61 is in both Vol. 06 and Vol. 07.",
      );
      await eventually(() => dialog.getByRole("button", { name: "Save for me" }).isDisabled(), true);
      await dialog.getByLabel("Vol. 05").fill("41-50, x");
      await settle(page);
      await page.screenshot({ path: join(shots, `plans-editor-errors-${theme}.png`) });

      // Enter walks down the rows
      await dialog.getByLabel("Vol. 05").fill("41-50");
      await dialog.getByLabel("Vol. 06").fill("51-60");
      await dialog.getByLabel("Vol. 05").focus();
      await page.keyboard.press("Enter");
      await eventually(focused(page), "plan-ed-6");
      await dialog.getByRole("button", { name: "Save & suggest" }).click();
      await dialog.getByText("Contributions aren't available right now. Try again later.").waitFor();
      const sent = await page.evaluate(() => window.planSent);
      assert.deepEqual(sent[0].body.fields.volumes, 7);
      assert.equal(sent[0].body.kind, "edit");
      assert.equal(await page.evaluate(() => localStorage.getItem("kavrel.downloads.planOverrides")), null);
      await settle(page);
      await page.screenshot({ path: join(shots, `plans-editor-send-failed-${theme}.png`) });

      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      await eventually(() => page.evaluate(() => document.activeElement?.textContent), "Edit volume plan");
      assert.deepEqual(errors, []);
      await page.context().close();
    }
  },
);

test(
  "Save & suggest keeps the override once sent; the popover frame in both themes",
  { timeout: 60000 },
  async () => {
    for (const theme of ["dark", "light"]) {
      const { page, errors } = await openHarness(`theme=${theme}`);
      await page.getByRole("button", { name: "Edit volume plan" }).click();
      const dialog = page.getByRole("dialog", { name: "Harbour Lights" });
      await dialog.getByLabel("Vol. 02").fill("11-21");
      await dialog.getByLabel("Vol. 03").fill("22-30");
      await dialog.getByRole("button", { name: "Save & suggest" }).click();
      await dialog.getByText("Sent for review. +3 pts if it's approved.").waitFor();
      await eventually(
        async () =>
          JSON.parse(await page.evaluate(() => localStorage.getItem("kavrel.downloads.planOverrides"))),
        { 101: { add: { 21: 2 }, drop: [] } },
      );
      await settle(page);
      await page.screenshot({ path: join(shots, `plans-editor-sent-${theme}.png`) });
      await dialog.getByRole("button", { name: "Done" }).click();
      await dialog.waitFor({ state: "detached" });

      await page.getByRole("button", { name: "Compare" }).click();
      const pop = page.getByRole("dialog", { name: "MangaDex" });
      await pop.getByText("Against the volume plan").waitFor();
      await settle(page);
      await page.screenshot({ path: join(shots, `plans-popover-${theme}.png`) });
      await pop.getByRole("button", { name: "Close details" }).click();
      await pop.waitFor({ state: "detached" });
      assert.deepEqual(errors, []);
      await page.context().close();
    }
  },
);
