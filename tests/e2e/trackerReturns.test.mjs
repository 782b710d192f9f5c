// Sign-in returns that this app did not ask for: a deep link carrying someone's AniList token
// without the state of the sign-in under way is refused with a toast and links nothing, and an
// address that only begins like the return address is not taken for it.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { startFakeAniList } from "./fakeTrackers.mjs";
import { generateLibrary, SERIES } from "./library.mjs";
import { launchBrowser, openLibrary, startTesthost, until } from "./support.mjs";

let host, browser, lib, anilist;

before(async () => {
  lib = generateLibrary();
  anilist = await startFakeAniList({ series: [{ id: 31, title: SERIES.cbz }] });
  host = await startTesthost({
    testMode: true,
    deployment: { anilistApi: anilist.base, anilistAuth: anilist.base, anilistClientId: "1234" },
  });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
  await anilist?.close().catch(() => {});
});

test("a return without the pending sign-in's state or address is refused", { timeout: 90000 }, async () => {
  const { page, clean } = await openLibrary(browser, host, lib.root, { waitFor: SERIES.cbz });
  const emit = (url) => fetch(`${host.base}/emit/deep-link`, { method: "POST", body: JSON.stringify([url]) });
  const viewerCalls = () => anilist.requests.filter((r) => /Viewer/.test(String(r.body?.query ?? ""))).length;
  const signInPages = async () => (await host.opened()).filter((u) => u.includes("/api/v2/oauth/authorize"));

  await page.getByRole("button", { name: "Plugins", exact: true }).click();
  await page.getByRole("button", { name: "Connect a tracker…" }).click();
  // Named "Connect a tracker" until a site is connected.
  const manager = page.getByRole("dialog", { name: /^(Connect a tracker|Manage trackers)$/ });
  await page
    .getByRole("navigation", { name: "Tracking sites" })
    .getByRole("button", { name: /AniList/ })
    .click();

  // A valid token of the fake site, but no state: it would sign in as its owner if taken.
  await manager.getByRole("button", { name: "Connect AniList" }).click();
  await until(async () => (await signInPages()).length === 1, "the AniList page");
  await emit("kavrel://anilist-auth#access_token=al-token&token_type=Bearer&expires_in=3600");
  await page
    .locator(".kav-toast", { hasText: "Kavrel didn't start this AniList sign-in, so it was refused." })
    .waitFor();
  await manager.getByText("AniList didn't connect. Try again.").waitFor();
  assert.equal(viewerCalls(), 0);

  // A look-alike address with the right state is not a return at all: the sign-in still waits,
  // and the real return after it connects.
  await manager.getByRole("button", { name: "Connect AniList" }).click();
  const second = await until(async () => (await signInPages())[1], "a second AniList page");
  const state = new URL(second).searchParams.get("state");
  await emit(`kavrel://anilist-authx#access_token=someone-else&state=${state}`);
  await emit(`kavrel://anilist-auth#access_token=al-token&expires_in=3600&state=${state}`);
  await manager.getByText("alreader").first().waitFor();
  assert.equal(viewerCalls(), 1);
  assert.ok(!anilist.requests.some((r) => r.headers.authorization === "Bearer someone-else"));
  await clean();
});
