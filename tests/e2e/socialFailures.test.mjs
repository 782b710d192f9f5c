// The Social page against a maker service whose profile calls fail: "Online now" and "Popular" say
// they couldn't load, with the service's words, instead of reading as an empty page ("Nobody else
// is online"); once the service answers again, "Refresh Social" brings the readers back.
import assert from "node:assert/strict";
import { mkdirSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";

import { LINKED_USER, startFakeService } from "./fakeService.mjs";
import { SERIES, generateLibrary } from "./library.mjs";
import { closeAll, launchBrowser, openLibrary, settleAnimations, startTesthost } from "./support.mjs";

const shots = join(dirname(process.env.KAVREL_TESTHOST ?? "."), "e2e-report");
const ctx = {};

before(async () => {
  mkdirSync(shots, { recursive: true });
  const lib = generateLibrary();
  ctx.lib = { ...lib, remove: () => rmSync(dirname(lib.root), { recursive: true, force: true }) };
  ctx.service = await startFakeService();
  ctx.service.readers.online = {
    rows: [{ username: "Mika", friend: false, following: false, reading: null }],
    recent: [],
  };
  ctx.host = await startTesthost({ deployment: { serviceOrigin: ctx.service.base } });
  await ctx.host.call("plugin:secrets|set", { name: "kavrel.desktop.auth", value: "desk-token" });
  ctx.browser = await launchBrowser();
});
after(() => closeAll(ctx));

for (const theme of ["light", "dark"]) {
  test(`Social says what failed, then recovers (${theme})`, { timeout: 90000 }, async () => {
    ctx.service.readers.fail = 503;
    const { page, clean } = await openLibrary(ctx.browser, ctx.host, ctx.lib.root, {
      waitFor: SERIES.folders,
      // The failing answers are what this test is about.
      ignore: (name) => name.startsWith("/api/profile/"),
      storage: { "kavrel.theme": theme, "kavrel.desktop.auth": JSON.stringify({ user: LINKED_USER }) },
    });
    try {
      await page.locator(".kav-rail").getByRole("button", { name: "Social", exact: true }).click();
      const online = page.locator('[data-section="online"]');
      await online.getByRole("alert").getByText("Profiles are down.").waitFor({ timeout: 30000 });
      assert.equal(await online.getByText(/^Nobody else is online right now/).count(), 0);
      await page.locator('[data-section="popular"]').getByRole("alert").waitFor();
      await settleAnimations(page);
      await page.screenshot({ path: join(shots, `social-failures-${theme}.png`) });

      ctx.service.readers.fail = null;
      await page.getByRole("button", { name: "Refresh Social" }).click();
      await online.getByRole("button", { name: "Mika" }).waitFor({ timeout: 30000 });
      assert.equal(await online.getByRole("alert").count(), 0);
    } finally {
      clean();
      await page.context().close();
    }
  });
}
