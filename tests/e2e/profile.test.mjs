// The own profile against the real core and the one fake maker service, signed in on a library
// partly read: the published snapshot, the username, edit mode, photo and banner uploads with their
// limits, the badge celebration on the page's clock, a failing service, and the reader search.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";

import { catalogueRecords, LINKED_USER, startFakeService } from "./fakeService.mjs";
import {
  eventually,
  launchBrowser,
  openLibrary,
  settleAnimations,
  startTesthost,
  until,
} from "./support.mjs";

const shots = join(dirname(process.env.KAVREL_TESTHOST ?? "."), "e2e-report");
const SERIES = ["Tide Atlas", "Glass Orchard", "Quiet Harbor", "Ember Parade"];
const DAY = 86_400_000;

let fake;
let host;
let browser;
let work;
let png;
let wide;

before(async () => {
  mkdirSync(shots, { recursive: true });
  work = mkdtempSync(join(tmpdir(), "kavrel-profile-"));
  for (const [i, title] of SERIES.entries())
    for (const ch of [1, 2]) {
      const dir = join(work, "Manga", title, `Chapter ${ch}`);
      mkdirSync(dir, { recursive: true });
      execFileSync("convert", [
        "-size",
        "300x450",
        `xc:${["#d8573b", "#3b6fd8", "#43c49b", "#b03bd8"][i]}`,
        join(dir, "001.jpg"),
      ]);
    }
  png = join(work, "photo.png");
  execFileSync("convert", ["-size", "800x600", "gradient:#3b6fd8-#d8573b", png]);
  wide = join(work, "banner.png");
  execFileSync("convert", ["-size", "1200x1200", "gradient:#43c49b-#8b5cf6", wide]);
  fake = await startFakeService();
  fake.profile.enabled = true;
  fake.sync.index = catalogueRecords(fake.sync, SERIES, { firstId: 7 });
  host = await startTesthost({ deployment: { serviceOrigin: fake.base } });
  await host.call("plugin:secrets|set", { name: "kavrel.desktop.auth", value: "desk-token" });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
  await fake?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

const shot = (page, name) => page.screenshot({ path: join(shots, `profile-${name}.png`) });

function readProgress() {
  const now = Date.now();
  return JSON.stringify({
    "t:tide-atlas": { title: "Tide Atlas", read: 3, updatedAt: now - DAY },
    "t:glass-orchard": { title: "Glass Orchard", read: 2, updatedAt: now - 40 * DAY },
  });
}

/** The app signed in on the partly read library; `noticed` skips the introductions. */
async function openApp({ theme = "dark", storage = {}, noticed = true } = {}) {
  // The account's settings document would bring the theme of the test before.
  fake.sync.settings = { settings: {}, updatedAt: 0 };
  return openLibrary(browser, host, join(work, "Manga"), {
    waitFor: "Tide Atlas",
    storage: {
      "kavrel.theme": theme,
      "kavrel.desktop.auth": JSON.stringify({ user: LINKED_USER }),
      "kavrel.progress": readProgress(),
      ...(noticed
        ? { "kavrel.profile.noticed": "1", "kavrel.badges.announced": "1", "kavrel.follows.noticed": "1" }
        : {}),
      ...storage,
    },
  });
}

async function goProfile(page) {
  await page.getByRole("button", { name: `Account: ${LINKED_USER.name}` }).click();
  await page.getByRole("menuitem", { name: new RegExp(LINKED_USER.name) }).click();
  await page.getByRole("heading", { name: "Profile", exact: true }).waitFor();
}

function resetProfile() {
  Object.assign(fake.profile.me, {
    username: "",
    image_url: null,
    still_url: null,
    banner_url: null,
    has_photo: false,
    mascot_picked: false,
    animated: false,
    badges: {},
    settings: { public: true },
  });
  fake.profile.fail = 0;
  fake.profile.log.length = 0;
  fake.profile.published.length = 0;
}

test(
  "publishes the reading, picks a username, edits the profile and uploads pictures",
  { timeout: 180000 },
  async () => {
    resetProfile();
    fake.profile.me.badges = { beta: Date.now() - 30 * DAY };
    const { page, clean } = await openApp({ theme: "dark", noticed: false });
    // The first profile on this device introduces itself.
    await page.getByText(/^Your profile is on: other readers can see your photo/).waitFor();
    await goProfile(page);

    // Published 3 s after loading: the read series within 30 days, the application's version.
    await until(() => fake.profile.published.length > 0, "the first publish");
    const sent = fake.profile.published[0];
    assert.deepEqual(
      sent.snapshot.reading.map((r) => [r.id, r.title, r.read, r.total]),
      [["7", "Tide Atlas", 3, 7]],
    );
    assert.equal(
      sent.version,
      JSON.parse(readFileSync(new URL("../../web/config/app.json", import.meta.url), "utf8")).version,
    );
    assert.equal(sent.milestones.chapters, 5);
    await until(() => fake.profile.log.some((c) => c.path === "/api/profile/me/presence"), "the presence");

    // No username yet: the editor is open; a refusal shows in place of the help.
    const editor = page.getByRole("form", { name: "Username" });
    await editor.getByText(/^Other readers find your profile by this name/).waitFor();
    const name = editor.getByRole("textbox", { name: "Username" });
    assert.equal(await name.getAttribute("maxlength"), "32");
    await name.fill("taken");
    await editor.getByRole("button", { name: "Save" }).click();
    await editor.getByText("That username is taken.").waitFor();
    await name.fill("robin_reads");
    await editor.getByRole("button", { name: "Save" }).click();
    await page.getByRole("heading", { name: "robin_reads" }).waitFor();
    await until(() => fake.profile.published.length > 1, "the publish after the username");

    await page
      .getByText("Nothing shared yet.")
      .waitFor({ state: "detached" })
      .catch(() => {});
    await settleAnimations(page);
    await shot(page, "view-dark");

    // Edit mode: sections and switches save at once.
    await page.getByRole("button", { name: "Edit profile" }).click();
    const online = page.getByRole("switch", { name: /Show me online in Social/ });
    assert.equal(await online.isDisabled(), false);
    await page.getByRole("switch", { name: /Show my profile to other readers/ }).uncheck();
    await until(() => fake.profile.me.settings.public === false, "the visibility saved");
    await eventually(() => online.isDisabled(), true);
    await eventually(() => online.isChecked(), false);
    await page.getByRole("switch", { name: /Show my profile to other readers/ }).check();
    await page.getByRole("switch", { name: "Show Reading now" }).check();
    await until(
      () => fake.profile.log.some((c) => c.method === "PUT" && c.body?.settings?.show_reading === true),
      "the section switch",
    );
    const body = fake.profile.log.findLast((c) => c.body?.settings?.show_reading === true).body;
    assert.deepEqual(Object.keys(body.settings), ["show_reading"]);
    await page.getByRole("button", { name: "Teal" }).click();
    await until(() => fake.profile.me.settings.color === "#14b8a6", "the colour");

    // The photo: a PNG is cut to a 512 square; an oversize GIF is refused before sending.
    await page.getByRole("button", { name: "Profile picture" }).click();
    const dialog = page.getByRole("dialog", { name: "Profile picture" });
    await dialog.getByText(/^Other readers see the \w+\. Animated GIFs work too\.$/).waitFor();
    await dialog.getByLabel("Photo file").setInputFiles(png);
    await page.getByText("Photo updated.").waitFor();
    const avatar = page.locator(".pf-head .pf-avatar");
    await until(
      async () => (await avatar.getAttribute("src"))?.startsWith(`${fake.base}/api/profile/media/`),
      "the uploaded photo",
    );
    assert.deepEqual(
      await avatar.evaluate(async (img) => (await img.decode(), [img.naturalWidth, img.naturalHeight])),
      [512, 512],
    );
    const before = fake.profile.log.length;
    const gif = Buffer.concat([Buffer.from("GIF89a"), Buffer.alloc(4_000_001 - 6)]);
    await dialog
      .getByLabel("Photo file")
      .setInputFiles({ name: "big.gif", mimeType: "image/gif", buffer: gif });
    await page.getByText("That GIF is too big (4 MB max).").waitFor();
    assert.equal(fake.profile.log.slice(before).filter((c) => c.path === "/api/profile/me/avatar").length, 0);
    await dialog.getByRole("button", { name: "Use my photo" }).waitFor({ state: "detached" });
    await dialog.getByRole("button", { name: "Frog" }).click();
    await until(() => fake.profile.me.mascot_picked, "the mascot");
    await dialog.getByRole("button", { name: "Use my photo" }).waitFor();
    // Keyboard: Tab stays inside, Escape closes and gives the focus back to the avatar.
    for (let i = 0; i < 25; i++) await page.keyboard.press("Tab");
    assert.ok(await dialog.evaluate((d) => d.contains(document.activeElement)));
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await eventually(
      () => page.evaluate(() => document.activeElement?.getAttribute("aria-label")),
      "Profile picture",
    );

    // The banner is cut to 3:1: a 1200 square becomes 1200 × 400.
    await page.getByLabel("Banner file").setInputFiles(wide);
    await page.getByText("Banner updated.").waitFor();
    const banner = page.locator(".pf-banner img");
    await banner.waitFor();
    assert.deepEqual(
      await banner.evaluate(async (img) => (await img.decode(), [img.naturalWidth, img.naturalHeight])),
      [1200, 400],
    );
    await settleAnimations(page);
    await shot(page, "edit-dark");
    await page.getByRole("button", { name: "Done" }).click();
    await page.getByRole("button", { name: "Edit profile" }).waitFor();
    clean();
    await page.context().close();
  },
);

test("light theme: view and edit", { timeout: 60000 }, async () => {
  resetProfile();
  Object.assign(fake.profile.me, {
    username: "robin_reads",
    badges: { beta: Date.now() - 30 * DAY, streak_7: Date.now() - DAY },
  });
  fake.profile.me.settings = { public: true, show_reading: true, show_stats: true, show_activity: true };
  const { page, clean } = await openApp({
    theme: "light",
    storage: { "kavrel.badges.seen": JSON.stringify(["beta", "streak_7"]) },
  });
  await goProfile(page);
  await page.getByRole("heading", { name: "robin_reads" }).waitFor();
  await page.getByRole("region", { name: "Stats" }).waitFor();
  await settleAnimations(page);
  await shot(page, "view-light");
  await page.getByRole("button", { name: "Edit profile" }).click();
  // Automatic: the first three earned are featured; unstarring one makes the choice by hand.
  await page.getByText("Your top 3 show next to your name. Star the ones you'd rather show.").waitFor();
  await page.getByRole("button", { name: "Stop featuring Week streak" }).click();
  await until(() => JSON.stringify(fake.profile.me.settings.badges) === '["beta"]', "the featured choice");
  await page.getByRole("button", { name: "Pick them for me" }).waitFor();
  await page.getByRole("region", { name: "Badges" }).getByText("Still to earn · 13").waitFor();
  await settleAnimations(page);
  await shot(page, "edit-light");
  clean();
  await page.context().close();
});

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

test(
  "a failing service: the error with Try again; the reader search still opens a typed name",
  { timeout: 60000 },
  async () => {
    resetProfile();
    fake.profile.fail = 500;
    const { page, clean } = await openApp({ theme: "dark" });
    await goProfile(page);
    await page.getByText("Couldn't load your profile. HTTP 500").waitFor();
    await shot(page, "error-dark");
    fake.profile.fail = "nonjson";
    await page.getByRole("button", { name: "Try again" }).click();
    await page
      .getByText(
        "Couldn't load your profile. The profile service didn't answer as expected. Try again in a moment.",
      )
      .waitFor();
    fake.profile.fail = 0;
    fake.profile.me.username = "robin_reads";
    await page.getByRole("button", { name: "Try again" }).click();
    await page.getByRole("heading", { name: "robin_reads" }).waitFor();

    // The reader search opens a found profile; with the service failing, Enter still opens the name.
    const search = page.getByRole("combobox", { name: "Find a reader by username" });
    await search.fill("mik");
    await page.getByRole("option", { name: "Mika" }).waitFor();
    await search.press("Enter");
    const dialog = page.getByRole("dialog", { name: "Reader profile" });
    await dialog.getByRole("heading", { name: "Mika" }).waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    fake.readers.fail = 500;
    await search.fill("kai");
    await page.getByText("Press Enter to open kai's profile.").waitFor();
    await search.press("Enter");
    await eventually(() => search.inputValue(), "");
    // The dialog for the typed name opens and asks for that profile; with the service down it ends on
    // its failure text (the loading line naming kai can be too brief to catch on a busy machine).
    await dialog.getByText(/Couldn't load it/).waitFor();
    assert.ok(
      fake.requests.some((r) => r.startsWith("GET /api/profile/u/kai")),
      "kai's profile was asked for",
    );
    fake.readers.fail = null;
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });

    // Signed out on the page: it asks to sign in.
    await page.getByRole("button", { name: `Account: ${LINKED_USER.name}` }).click();
    await page.getByRole("menuitem", { name: "Sign out" }).click();
    await page.getByRole("heading", { name: "Sign in to set up your profile" }).waitFor();
    await page
      .getByText("Your profile lives on your Kavrel account, so it's the same on every device.")
      .waitFor();
    await shot(page, "signed-out-dark");
    await page.locator(".pf-panel").getByRole("button", { name: "Sign in" }).click();
    await page.getByRole("dialog", { name: "Sign in" }).waitFor();
    clean();
    await page.context().close();
  },
);
