// The own profile against the real core and the one fake maker service, signed in on a library
// partly read: the published snapshot, the username, edit mode, photo and banner uploads with their
// limits, a failing service, and the reader search.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

import { LINKED_USER } from "./fakeService.mjs";
import { eventually, settleAnimations, until } from "./support.mjs";
import {
  DAY,
  fake,
  goProfile,
  openApp,
  png,
  resetProfile,
  shot,
  startProfile,
  wide,
} from "./profileSupport.mjs";

startProfile();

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
