// Reading statuses and collections following the account, and still there with the service down.
import assert from "node:assert/strict";
import { test } from "node:test";

import { SERIES } from "./library.mjs";
import { untilPasses, until } from "./support.mjs";
import {
  ctx,
  DAY,
  open,
  rail,
  seededDoc,
  shot,
  startCollections,
  stored,
  view,
} from "./collectionsSupport.mjs";

startCollections();

test(
  "signed in: a newer account document wins at sign-in, changes go to the account; the service down keeps them here",
  { timeout: 120000 },
  async () => {
    const now = Date.now();
    ctx.fake.sync.collections = {
      status: { 204: "onhold" },
      collections: [
        {
          id: "cacc",
          name: "From the account",
          ids: ["204", "205"],
          createdAt: now - DAY,
          updatedAt: now - DAY,
        },
      ],
      updatedAt: now + 60_000,
    };
    const local = {
      status: { 201: "reading" },
      collections: [
        { id: "cloc", name: "Only here", ids: ["201"], createdAt: now - DAY, updatedAt: now - DAY },
      ],
      updatedAt: now - 1000,
    };
    const app = await open("light", { "kavrel.collections": JSON.stringify(local) });
    const { page } = app;
    // The open collection goes away with the account's document: the view returns to the overview.
    await rail(page, "Collections");
    await view(page).getByRole("button", { name: "Only here", exact: true }).click();
    await view(page).getByRole("heading", { name: "Only here" }).waitFor();
    await page.getByRole("button", { name: "Sign in", exact: true }).click();
    const panel = page.getByRole("dialog", { name: "Sign in" });
    await panel.getByText("Waiting for approval in browser…").waitFor({ timeout: 15000 });
    const code = (await panel.locator(".signin-code").textContent()).trim();
    await fetch(`${ctx.fake.base}/api/desktop/approve`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: "Bearer web-session" },
      body: JSON.stringify({ code }),
    });
    await panel.waitFor({ state: "detached", timeout: 10000 });
    await view(page).getByRole("button", { name: "From the account", exact: true }).waitFor();
    assert.equal(await view(page).getByRole("heading", { name: "Only here" }).count(), 0);
    await untilPasses(async () => assert.deepEqual((await stored(page)).status, { 204: "onhold" }));
    await shot(page, "collections-account-light");

    // A change here reaches the account's document.
    await rail(page, "Library");
    await page.getByRole("button", { name: SERIES.cbz, exact: true }).first().click();
    await page.locator(".ser-actions").getByRole("button", { name: "Status" }).click();
    await page.getByRole("menuitemradio", { name: "Plan to Read" }).click();
    await until(() => ctx.fake.sync.collections.status?.["202"] === "planning", "the change on the account");
    assert.equal(ctx.fake.sync.collections.status["204"], "onhold");

    // The service goes down: changes stay here, and the cached catalogue still fills the view.
    await ctx.fake.close();
    await page.locator(".ser-actions").getByRole("button", { name: "Plan to Read" }).click();
    await page.getByRole("menuitemradio", { name: "Dropped" }).click();
    await untilPasses(async () => assert.equal((await stored(page)).status["202"], "dropped"));
    await page.reload();
    await page.getByRole("button", { name: SERIES.folders, exact: true }).first().waitFor({ timeout: 20000 });
    await rail(page, "Collections");
    await view(page).locator(".col-tile", { hasText: "Dropped" }).click();
    await view(page).getByRole("button", { name: SERIES.cbz, exact: true }).waitFor();
    await shot(page, "collections-service-down-light");
    const own = app.errors.filter((e) => !/Failed to load resource|ERR_CONNECTION_REFUSED/.test(e));
    assert.deepEqual(own, []);
    await page.context().close();

    // Without a cached catalogue nothing can be shown, and the view says so instead of going blank.
    const bare = await open("dark", { "kavrel.collections": JSON.stringify(seededDoc(now)) });
    await rail(bare.page, "Collections");
    await view(bare.page).getByText("No series in your reading lists yet").waitFor();
    await untilPasses(async () =>
      assert.match(
        await view(bare.page).locator(".col-tile", { hasText: "Weekend reads" }).textContent(),
        /0 series/,
      ),
    );
    await view(bare.page).getByRole("button", { name: "Weekend reads", exact: true }).click();
    await view(bare.page).getByText("Empty — add series from").waitFor();
    await shot(bare.page, "collections-no-catalogue-dark");
    await bare.page.context().close();
  },
);
