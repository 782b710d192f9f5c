// The badge celebration on the page's clock, on the own profile signed in on a library partly read.
import assert from "node:assert/strict";
import { test } from "node:test";

import { settleAnimations, until } from "./support.mjs";
import { DAY, fake, goProfile, openApp, resetProfile, shot, startProfile } from "./profileSupport.mjs";

startProfile();

test(
  "a badge earned between two loads celebrates once; hover pauses, Escape closes all, muted still shows",
  { timeout: 180000 },
  async () => {
    resetProfile();
    const t = Date.now() - DAY;
    fake.profile.me.username = "robin_reads";
    fake.profile.me.badges = { beta: t };
    for (const theme of ["dark", "light"]) {
      fake.profile.me.badges = { beta: t };
      const { page, clean } = await openApp({
        theme,
        storage: { "kavrel.badges.seen": JSON.stringify(["beta"]) },
      });
      await page.clock.install();
      await goProfile(page);
      await page.getByRole("heading", { name: "robin_reads" }).waitFor();
      // Earned meanwhile: the next load of the profile brings it.
      fake.profile.me.badges = {
        beta: t,
        streak_7: Date.now(),
        chapters_100: Date.now(),
        completed_10: Date.now(),
      };
      await page.reload();
      const overlay = page.getByRole("dialog", { name: "Week streak" });
      await overlay.waitFor({ timeout: 20000 });
      await overlay.getByText("New badge · 1 of 3").waitFor();
      await page
        .getByRole("status")
        .filter({ hasText: "New badge: Week streak. Read 7 days in a row." })
        .waitFor();
      await page.clock.runFor(1500);
      await settleAnimations(page);
      await shot(page, `celebration-${theme}`);
      // The pointer on it holds it past 8 s; off it, the next badge comes after 8 s.
      await overlay.hover();
      await page.clock.runFor(9000);
      assert.equal(await overlay.isVisible(), true);
      await page.mouse.move(2, 2);
      await page.clock.runFor(8300);
      await page.getByRole("dialog", { name: "Avid reader" }).waitFor();
      await page.keyboard.press("Escape");
      await page.getByRole("dialog", { name: "Avid reader" }).waitFor({ state: "detached" });
      await page.clock.runFor(9000);
      assert.equal(await page.locator(".bc-box").count(), 0);
      // Once: a third load shows nothing.
      const asked = fake.profile.log.length;
      await page.reload();
      await until(
        () => fake.profile.log.slice(asked).some((c) => c.method === "GET" && c.path === "/api/profile/me"),
        "the profile loaded again",
      );
      await page.getByRole("button", { name: "Tide Atlas", exact: true }).first().waitFor();
      await page.clock.runFor(3000);
      assert.equal(await page.locator(".bc-box").count(), 0);
      clean();
      await page.context().close();
    }

    // Muted, a new badge still shows (with the mute button offering the sound back).
    fake.profile.me.badges = { beta: t };
    const { page, clean } = await openApp({
      storage: { "kavrel.badges.seen": JSON.stringify(["beta"]), "kavrel.badges.muted": "1" },
    });
    fake.profile.me.badges = { beta: t, curator: Date.now() };
    await page.reload();
    const overlay = page.getByRole("dialog", { name: "Curator" });
    await overlay.waitFor({ timeout: 20000 });
    await overlay.getByRole("button", { name: "Turn on badge sounds" }).waitFor();
    await overlay.getByRole("button", { name: "Close" }).click();
    await overlay.waitFor({ state: "detached" });
    clean();
    await page.context().close();
  },
);
