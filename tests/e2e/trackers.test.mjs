// Tracking sites in the browser against the real core and fake sites: connecting Kitsu by password,
// MangaBaka by token and AniList through its authorisation page and a returned deep link (a forged
// return is refused), then progress reaching a site after reading, and the sheet's Kitsu panel.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";

import {
  startFakeAniList,
  startFakeKitsu,
  startFakeMangaBaka,
  startFakeMangaUpdates,
} from "./fakeTrackers.mjs";
import { generateLibrary, SERIES } from "./library.mjs";
import {
  eventually,
  launchBrowser,
  openLibrary,
  settleAnimations,
  startTesthost,
  until,
} from "./support.mjs";

const shots = join(dirname(process.env.KAVREL_TESTHOST ?? "."), "e2e-report");
const ID = "a".repeat(64);
const SECRET = "b".repeat(64);
const SITE_SERIES = [
  { id: 31, title: SERIES.cbz, chapters: 20, status: "current" },
  { id: 11, title: SERIES.folders },
  { id: 50, title: SERIES.volumes, chapters: 50, status: "finished" },
  { id: 12, title: SERIES.sevenZip },
  { id: 13, title: SERIES.slugA },
  { id: 60, title: "Slow Series" },
];

let host, browser, lib, anilist, baka, kitsu, mu;

before(async () => {
  mkdirSync(shots, { recursive: true });
  lib = generateLibrary();
  anilist = await startFakeAniList({ series: SITE_SERIES });
  baka = await startFakeMangaBaka({ series: SITE_SERIES, slow: "Slow Series" });
  kitsu = await startFakeKitsu({ series: SITE_SERIES, clientId: ID, clientSecret: SECRET });
  mu = await startFakeMangaUpdates({ series: SITE_SERIES });
  host = await startTesthost({
    testMode: true,
    deployment: {
      anilistApi: anilist.base,
      anilistAuth: anilist.base,
      anilistClientId: "1234",
      mangabakaApi: `${baka.base}/v1`,
      kitsuBase: kitsu.base,
      kitsuClientId: ID,
      kitsuClientSecret: SECRET,
      mangaupdatesApi: `${mu.base}/v1`,
    },
  });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
  for (const f of [anilist, baka, kitsu, mu]) await f?.close().catch(() => {});
});

async function shot(page, name) {
  await settleAnimations(page);
  await page.screenshot({ path: join(shots, `trackers-${name}.png`) });
}

test("sites connect from the manager, and reading sends progress to them", { timeout: 120000 }, async () => {
  const { page, clean } = await openLibrary(browser, host, lib.root, { waitFor: SERIES.cbz });
  await page.getByRole("button", { name: "Plugins", exact: true }).click();
  await page
    .getByText("Track your reading on AniList, MyAnimeList and 4 more sites.", { exact: false })
    .waitFor();
  await shot(page, "card-empty");
  await page.getByRole("button", { name: "Connect a tracker…" }).click();
  const dialog = page.getByRole("dialog", { name: "Connect a tracker" });
  await dialog.waitFor();
  await shot(page, "manager-all");
  const nav = page.getByRole("navigation", { name: "Tracking sites" });

  // MyAnimeList has no registration here.
  await nav.getByRole("button", { name: /MyAnimeList/ }).click();
  await dialog
    .getByText("MyAnimeList needs Kavrel to be registered with it first.", { exact: false })
    .waitFor();
  assert.match(await nav.getByRole("button", { name: /MyAnimeList/ }).innerText(), /Coming soon/);

  // Kitsu: a wrong password is refused with Kitsu's wording, the right one connects.
  await nav.getByRole("button", { name: /Kitsu/ }).click();
  await dialog.getByLabel("Email").fill("reader@example.com");
  await dialog.getByLabel("Password").fill("wrong");
  await dialog.getByRole("button", { name: "Connect Kitsu" }).click();
  await dialog.getByText("Kitsu didn't take that email and password.").waitFor();
  await dialog.getByLabel("Password").fill("pw");
  await dialog.getByRole("button", { name: "Connect Kitsu" }).click();
  await page.getByRole("dialog", { name: "Manage trackers" }).getByText("kitsureader").first().waitFor();
  const token = kitsu.requests.find(
    (r) => r.path === "/api/oauth/token" && r.body?.username === "reader@example.com",
  );
  assert.equal(token.body.client_id, ID);

  // MangaBaka by token.
  const manager = page.getByRole("dialog", { name: "Manage trackers" });
  await nav.getByRole("button", { name: /MangaBaka/ }).click();
  await manager.getByLabel("Access token").fill("mb-token");
  await manager.getByRole("button", { name: "Connect MangaBaka" }).click();
  await manager.getByText("bakauser").first().waitFor();

  // AniList: a forged return is refused; the real one comes back with the state it was sent.
  await nav.getByRole("button", { name: /AniList/ }).click();
  await manager.getByRole("button", { name: "Connect AniList" }).click();
  const opened = await until(
    async () => (await host.opened()).find((u) => u.includes("/api/v2/oauth/authorize")),
    "the AniList page",
  );
  const state = new URL(opened).searchParams.get("state");
  assert.ok(state && state.length >= 16);
  const emit = (url) => fetch(`${host.base}/emit/deep-link`, { method: "POST", body: JSON.stringify([url]) });
  await emit("kavrel://anilist-auth#access_token=al-token&state=forged");
  await manager.getByText("AniList didn't connect. Try again.").waitFor();
  await manager.getByRole("button", { name: "Connect AniList" }).click();
  const second = await until(
    async () => (await host.opened()).filter((u) => u.includes("/oauth/authorize"))[1],
    "a second AniList page",
  );
  await emit(
    `kavrel://anilist-auth#access_token=al-token&token_type=Bearer&expires_in=3600&state=${new URL(second).searchParams.get("state")}`,
  );
  await manager.getByText("alreader").first().waitFor();
  await shot(page, "manager-site");
  await manager.getByRole("button", { name: "Close" }).click();
  await page.getByText("Reading tracker · AniList, MangaBaka, Kitsu").waitFor();
  await shot(page, "card");

  // Reading: mark the series read, and the sites hear of it.
  await page.getByRole("button", { name: "Library", exact: true }).click();
  await page.getByRole("button", { name: SERIES.cbz, exact: true }).first().click();
  await page.getByRole("button", { name: "More actions" }).click();
  await page.getByRole("menuitem", { name: /Mark all read/ }).click();
  await page.evaluate(() => window.dispatchEvent(new Event("online")));
  await eventually(() => kitsu.entries.get(31)?.attributes.progress, 2, 30000);
  await eventually(() => baka.entries.get(31)?.progress_chapter, 2, 30000);
  await eventually(() => anilist.entries.get(31)?.progress, 2, 30000);

  // The sheet: Kitsu keeps no volumes.
  await page.getByRole("button", { name: "More actions" }).click();
  await page.getByRole("menuitem", { name: /Tracking/ }).click();
  const sheet = page.getByRole("dialog", { name: /Tracking/ });
  await sheet.getByRole("tab", { name: /Kitsu/ }).click();
  await sheet.getByLabel("Chapters").waitFor();
  assert.equal(await sheet.getByLabel("Volumes").count(), 0);
  await shot(page, "sheet");
  await sheet.getByLabel("Chapters").fill("12a3");
  await eventually(() => sheet.getByLabel("Chapters").inputValue(), "123");
  await sheet.getByLabel("Chapters").press("Enter");
  await eventually(() => sheet.getByLabel("Chapters").inputValue(), "20");
  await sheet.getByText("Saved to Kitsu").waitFor();
  await eventually(() => kitsu.entries.get(31).attributes.progress, 20);
  await sheet.getByRole("button", { name: "Close" }).click();

  // A failing site: the push preview reports it.
  kitsu.fail((r) => (r.path.startsWith("/api/edge/library-entries") ? 500 : 0));
  await page.getByRole("button", { name: "Plugins", exact: true }).click();
  await page.getByRole("button", { name: "Manage…" }).click();
  await nav.getByRole("button", { name: /Kitsu/ }).click();
  await page.getByRole("button", { name: "Send to Kitsu…" }).click();
  const sync = page.getByRole("dialog", { name: "Send to Kitsu" });
  await sync.getByText("Couldn't reach Kitsu").waitFor();
  await sync.getByText("Kitsu answered 500.").waitFor();
  await shot(page, "sync-error");
  kitsu.fail(null);
  clean();
});

// Signed in through storage and the protected store, as a restart finds it.
async function signedIn(theme) {
  for (const [name, value] of [
    ["kavrel.mangabaka.auth.token", "mb-token"],
    ["kavrel.kitsu.auth.token", "kitsu-token"],
    ["kavrel.mangaupdates.auth.token", "mu-token"],
  ])
    await host.call("plugin:secrets|set", { name, value });
  const user = (id, name) => JSON.stringify({ expiresAt: null, user: { id, name, avatar: "", url: "" } });
  const progress = Object.fromEntries(
    [SERIES.folders, SERIES.cbz, SERIES.volumes, SERIES.sevenZip, SERIES.slugA].map((t) => [
      "t:" + t.toLowerCase().replace(/[^a-z0-9]+/g, "-"),
      { read: 1, title: t },
    ]),
  );
  return openLibrary(browser, host, lib.root, {
    waitFor: SERIES.cbz,
    storage: {
      "kavrel.theme": theme,
      "kavrel.mangabaka.auth": user("u1", "bakauser"),
      "kavrel.kitsu.auth": user("42", "kitsureader"),
      "kavrel.mangaupdates.auth": JSON.stringify({
        expiresAt: null,
        uid: 77,
        user: { id: 77, name: "mureader", avatar: "", url: "" },
      }),
      "kavrel.progress": JSON.stringify(progress),
    },
  });
}

const todayText = () => {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
};

test(
  "the sheet edits one series per site, and failures read as the site's",
  { timeout: 120000 },
  async () => {
    kitsu.entries.set(50, {
      id: "700",
      attributes: { status: "on_hold", progress: 20, startedAt: null, finishedAt: null },
    });
    const { page, clean } = await signedIn("dark");
    await page.getByRole("button", { name: "Plugins", exact: true }).click();
    await page.getByText("Reading tracker · MangaBaka, Kitsu, MangaUpdates").waitFor();
    await page.locator("[data-plugin=tracking]").scrollIntoViewIfNeeded();
    await shot(page, "card-dark");
    await page.getByRole("button", { name: "Manage…" }).click();
    await page.getByRole("dialog", { name: "Manage trackers" }).getByText("kitsureader").first().waitFor();
    await shot(page, "manager-dark");
    await page.keyboard.press("Escape");
    await page.getByRole("dialog", { name: "Manage trackers" }).waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Library", exact: true }).click();
    await page.getByRole("button", { name: SERIES.volumes, exact: true }).first().click();
    await page.getByRole("button", { name: "More actions" }).click();
    await page.getByRole("menuitem", { name: /Tracking/ }).click();
    const sheet = page.getByRole("dialog", { name: /Tracking/ });
    await sheet.getByRole("tab", { name: /Kitsu/ }).click();
    await sheet.getByLabel("Status").selectOption("completed");
    await sheet.getByText("Saved to Kitsu").waitFor();
    const done = (
      await eventually(
        () => kitsu.entries.get(50),
        (e) => e.attributes.status === "completed",
      )
    ).attributes;
    assert.equal(done.progress, 50);
    assert.equal(done.finishedAt, `${todayText()}T00:00:00.000Z`);
    assert.equal(done.startedAt, `${todayText()}T00:00:00.000Z`);
    await shot(page, "sheet-dark");

    // MangaUpdates keeps no dates; a series not on the list yet can be added at once.
    await sheet.getByRole("tab", { name: /MangaUpdates/ }).click();
    await sheet.getByRole("button", { name: "Add as Reading" }).click();
    await sheet.getByLabel("Chapters").waitFor();
    assert.equal(await sheet.getByLabel("Started").count(), 0);
    assert.equal(await sheet.getByLabel("Volumes").count(), 1);
    assert.equal(mu.entries.get(50).list_id, 0);

    // The match dialog: only the later of two quick searches is shown.
    await sheet.getByRole("tab", { name: /MangaBaka/ }).click();
    await sheet.getByRole("button", { name: "Wrong series? Change…" }).click();
    const match = page.getByRole("dialog", { name: "Change MangaBaka match" });
    const field = match.getByLabel("Search MangaBaka");
    const slowBefore = baka.slowAnswered();
    await field.fill("Slow Series");
    await field.press("Enter");
    await field.fill(SERIES.volumes);
    await field.press("Enter");
    await match.getByText(SERIES.volumes, { exact: true }).waitFor();
    // The first search's answer comes in late; once the fake sent it, the page is given a moment to
    // take it in: an answer that is dropped draws nothing, so no later sign would show it was.
    await until(() => baka.slowAnswered() > slowBefore, "the slow search answered");
    await page.waitForTimeout(500);
    assert.equal(await match.getByText("Slow Series").count(), 0);
    await shot(page, "match-dark");
    await page.keyboard.press("Escape");
    await match.waitFor({ state: "detached" });
    await page.keyboard.press("Escape");
    await sheet.waitFor({ state: "detached" });

    // A site answering 500 says so in its panel; one that cannot be reached says that.
    baka.fail((r) => (r.path === "/v1/series/50" ? 500 : 0));
    await page.getByRole("button", { name: "More actions" }).click();
    await page.getByRole("menuitem", { name: /Tracking/ }).click();
    await sheet.getByRole("tab", { name: /MangaBaka/ }).click();
    await sheet.getByText("MangaBaka answered 500.").waitFor();
    baka.fail(null);
    await mu.close();
    await sheet.getByRole("tab", { name: /MangaUpdates/ }).click();
    await sheet.getByText("Can't reach MangaUpdates. Check your connection.").waitFor();
    await page.keyboard.press("Escape");
    clean();
  },
);

test("a push that meets a busy site part-way says how far it got", { timeout: 120000 }, async () => {
  for (const s of SITE_SERIES)
    baka.entries.set(s.id, { state: "reading", progress_chapter: 0, progress_volume: 0 });
  let patches = 0;
  baka.fail((r) => (r.method === "PATCH" && ++patches === 3 ? 429 : 0));
  const { page, clean } = await signedIn("light");
  await page.getByRole("button", { name: "Plugins", exact: true }).click();
  await page.getByText("Reading tracker · MangaBaka, Kitsu").waitFor();
  await page.getByRole("button", { name: /^MangaBaka/ }).click();
  const manager = page.getByRole("dialog", { name: "Manage trackers" });
  await manager.getByRole("button", { name: "Send to MangaBaka…" }).click();
  const sync = page.getByRole("dialog", { name: "Send to MangaBaka" });
  await sync.getByRole("button", { name: "Send 5 changes" }).waitFor({ timeout: 30000 });
  await shot(page, "sync-review");
  await sync.getByRole("button", { name: "Send 5 changes" }).click();
  await sync.getByText("2 of 5 sent").waitFor();
  await sync
    .getByText("MangaBaka is busy. Kavrel will try again in a minute. Send again to try the rest.")
    .waitFor();
  await shot(page, "sync-partial");
  baka.fail(null);
  clean();
});
