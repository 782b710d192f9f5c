// The Plug-ins page in the browser against the real core: the Suwayomi card and its dialog over the
// fake Suwayomi server (Basic authentication), the one-click route the back end refuses here, the
// release notes of a pending update from the fake maker service, and the rail's new-feature dots.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";

import { minisignKeys, startFakeService, updateFeed } from "./fakeService.mjs";
import { startFakeSuwayomi } from "./fakeSuwayomi.mjs";
import {
  eventually,
  launchBrowser,
  openLibrary,
  settleAnimations,
  startTesthost,
  until,
} from "./support.mjs";

const shots = join(dirname(process.env.KAVREL_TESTHOST ?? "."), "e2e-report");
const PASSWORD = "s3cret-Pass!";
const REFUSED =
  "One-click install isn't available on this platform yet. Install Suwayomi yourself and connect it above.";

let suwayomi;
let service;
let keys;
let host;
let browser;
let root;

before(async () => {
  mkdirSync(shots, { recursive: true });
  root = mkdtempSync(join(tmpdir(), "kavrel-plugins-"));
  suwayomi = await startFakeSuwayomi({ auth: { user: "ann", pass: PASSWORD } });
  service = await startFakeService();
  keys = minisignKeys();
  host = await startTesthost({
    testMode: true,
    deployment: {
      serviceOrigin: service.base,
      updaterEndpoint: `${service.base}/updates/latest.json`,
      updaterPubkey: keys.pubkey,
    },
  });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
  await suwayomi?.close();
  await service?.close();
  keys?.remove();
  if (root) rmSync(root, { recursive: true, force: true });
});

// Taken once the pop-ups' entry animations are over (the endless pulses aside).
async function shot(page, name) {
  await settleAnimations(page);
  await page.screenshot({ path: join(shots, `plugins-${name}.png`) });
}

// Seen versions at their current values: no release-note bars unless a test wants them.
const SEEN = JSON.stringify({
  narrator: "1.1.0",
  translate: "1.2.0",
  learn: "0.1.0",
  readtogether: "0.2.0",
  music: "0.1.0",
  tracking: "0.1.0",
});

async function openPlugins(storage = {}, opts = {}) {
  const app = await openLibrary(browser, host, root, {
    storage: { "kavrel.plugins.seen": SEEN, ...storage },
    ...opts,
  });
  await app.page.getByRole("button", { name: "Plugins", exact: true }).click();
  await app.page.getByRole("heading", { name: "Plugins", level: 1 }).waitFor();
  return app;
}

const card = (page, name) => page.getByRole("article", { name, exact: true });

test(
  "the card connects to the server with its sign-in and lists the sources as data icons",
  { timeout: 90000 },
  async () => {
    await host.call("plugin:secrets|set", { name: "kavrel.suwayomi.pass", value: PASSWORD });
    for (const theme of ["light", "dark"]) {
      const { page, clean } = await openPlugins({
        "kavrel.theme": theme,
        "kavrel.suwayomi.url": suwayomi.base,
        "kavrel.suwayomi.user": "ann",
      });
      const suwa = card(page, "Suwayomi");
      await suwa.getByText("Ready — 3 sources available.").waitFor({ timeout: 15000 });
      await suwa.getByText("Connected", { exact: true }).waitFor();
      await suwa.getByText("v2.1.1867 (r1867)").waitFor();
      // Narrator, Translate and Learn are not offered on Linux.
      for (const name of ["Narrator", "Translate", "Learn"]) {
        await card(page, name).getByText("Available on macOS and Windows for now.").waitFor();
        assert.equal(
          await card(page, name)
            .getByRole("button", { name: /^Turn (on|off)$/ })
            .count(),
          0,
        );
      }
      await shot(page, `page-${theme}`);

      await suwa.getByRole("button", { name: "Manage" }).click();
      const dialog = page.getByRole("dialog", { name: "Manage Suwayomi" });
      await dialog.waitFor();
      const chips = dialog.locator(".plg-chip");
      await until(async () => (await chips.count()) === 2, "two source groups");
      assert.deepEqual(await chips.locator(".plg-chip-name").allTextContents(), ["Comick", "Weeb Central"]);
      assert.equal(await chips.first().getAttribute("title"), "Comick (en, ja)");
      await until(async () => (await dialog.locator("img.plg-chip-icon").count()) === 2, "both icons");
      for (const src of await dialog
        .locator("img.plg-chip-icon")
        .evaluateAll((imgs) => imgs.map((i) => i.getAttribute("src"))))
        assert.match(src, /^data:image\/png;base64,/);
      await dialog.getByText("Connection details").click();
      await dialog.getByRole("button", { name: "Test connection" }).click();
      await dialog.getByText("Connected · v2.1.1867 (r1867) · 3 sources").waitFor();
      await shot(page, `manage-${theme}`);
      // Not one attribute of the page holds the password, not even the password field's.
      const html = await page.content();
      assert.equal(html.includes(PASSWORD), false);
      assert.equal(html.includes(encodeURIComponent(PASSWORD)), false);
      assert.ok(suwayomi.requests.some((r) => r.authorization?.startsWith("Basic ")));
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      clean();
      await page.context().close();
    }
  },
);

test("a wrong password or a dead address shows the server's own message", { timeout: 60000 }, async () => {
  await host.call("plugin:secrets|set", { name: "kavrel.suwayomi.pass", value: "wrong" });
  const { page, clean } = await openPlugins({
    "kavrel.suwayomi.url": suwayomi.base,
    "kavrel.suwayomi.user": "ann",
  });
  const suwa = card(page, "Suwayomi");
  await suwa.getByText("Not connected").waitFor({ timeout: 15000 });
  await suwa.getByText("Run Suwayomi and Kavrel connects automatically.").waitFor();
  await suwa.getByRole("button", { name: "Manage" }).click();
  const dialog = page.getByRole("dialog", { name: "Manage Suwayomi" });
  await dialog.getByRole("button", { name: "Test connection" }).click();
  await dialog.getByText("Suwayomi returned 401 Unauthorized for /api/v1/source/list").waitFor();
  await dialog.getByText("Connection details").click();
  await dialog.getByRole("textbox", { name: "Server URL" }).fill("http://127.0.0.1:9");
  await dialog.getByRole("button", { name: "Test connection" }).click();
  // The client's own text is kept below the dialog's sentence.
  await dialog.getByText("Couldn't reach Suwayomi at http://127.0.0.1:9", { exact: true }).waitFor();
  await dialog.getByText(/^Details: Could not reach Suwayomi: /).waitFor();
  await eventually(
    () => page.evaluate(() => localStorage.getItem("kavrel.suwayomi.url")),
    "http://127.0.0.1:9",
  );
  await shot(page, "manage-unreachable");
  await dialog.getByRole("textbox", { name: "Server URL" }).fill("nas:4567");
  await dialog.getByRole("button", { name: "Test connection" }).click();
  await dialog.getByText("“nas:4567” isn't a web address. It starts with http:// or https://.").waitFor();
  await dialog.getByText(/^Details: /).waitFor();
  await shot(page, "manage-not-an-address");
  clean();
  await page.context().close();
  await host.call("plugin:secrets|set", { name: "kavrel.suwayomi.pass", value: PASSWORD });
});

test(
  "Install Weeb Central adds the source, and a refusal reads the fixed text",
  { timeout: 90000 },
  async () => {
    await host.call("plugin:secrets|set", { name: "kavrel.suwayomi.pass", value: PASSWORD });
    const empty = await startFakeSuwayomi({ auth: { user: "ann", pass: PASSWORD }, sources: [] });
    try {
      for (const theme of ["light", "dark"]) {
        empty.state.sources = [];
        empty.state.installs = theme === "light";
        const { page, clean } = await openPlugins(
          { "kavrel.theme": theme, "kavrel.suwayomi.url": empty.base, "kavrel.suwayomi.user": "ann" },
          { expected: ["suwayomi_install_source"] },
        );
        const suwa = card(page, "Suwayomi");
        await suwa.getByText("Almost there — add a source to start downloading.").waitFor({ timeout: 15000 });
        await suwa.getByRole("button", { name: "Add a source" }).click();
        const dialog = page.getByRole("dialog", { name: "Manage Suwayomi" });
        await dialog.getByText("Almost there — add a source", { exact: true }).waitFor();
        await shot(page, `add-source-${theme}`);
        await dialog.getByRole("button", { name: "Install Weeb Central" }).click();
        if (theme === "light") {
          await dialog.getByText("Weeb Central installed — you can download now.").waitFor();
          await dialog.locator(".plg-chip-name", { hasText: "Weeb Central" }).waitFor();
          await suwa.getByText("Ready — 1 source available.").waitFor();
        } else {
          await dialog
            .getByText(
              "Couldn't install Weeb Central. Make sure you added a repository in Suwayomi first (Step 1), then try again.",
            )
            .waitFor();
          // A server error naming the missing extension reads the same.
          empty.state.installError = "Extension not found: eu.kanade.tachiyomi.extension.en.weebcentral";
          await dialog.getByRole("button", { name: "I added a repository — check again" }).click();
          await until(
            async () => empty.requests.filter((r) => r.path === "/api/graphql").length >= 2,
            "the second install",
          );
          await dialog.getByText(/^Couldn't install Weeb Central\./).waitFor();
          empty.state.installError = "";
        }
        clean();
        await page.context().close();
      }
    } finally {
      await empty.close();
    }
  },
);

test(
  "on Windows the one-click install runs and shows the back end's refusal; Escape steps back",
  { timeout: 90000 },
  async () => {
    for (const theme of ["light", "dark"]) {
      const { page, clean } = await openPlugins(
        { "kavrel.theme": theme, "kavrel.os": "windows", "kavrel.suwayomi.url": "http://127.0.0.1:9" },
        { expected: ["suwayomi_install_and_start"] },
      );
      const suwa = card(page, "Suwayomi");
      await suwa.getByText("Not installed — a one-time ~330 MB download.").waitFor({ timeout: 15000 });
      await card(page, "Translate").getByRole("button", { name: "Turn off" }).waitFor();
      // Escape closes the prompt, then the dialog, and the focus is back on "Manage".
      await suwa.getByRole("button", { name: "Manage" }).click();
      const dialog = page.getByRole("dialog", { name: "Manage Suwayomi" });
      await dialog.getByRole("button", { name: "Install automatically" }).click();
      const prompt = page.getByRole("dialog", { name: "Install Suwayomi?" });
      await prompt.waitFor();
      await shot(page, `install-prompt-${theme}`);
      await page.keyboard.press("Escape");
      await prompt.waitFor({ state: "detached" });
      assert.equal(await dialog.count(), 1);
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      await eventually(() => page.evaluate(() => document.activeElement?.textContent), "Manage");

      await suwa.getByRole("button", { name: "Install" }).click();
      await prompt.getByRole("button", { name: "Download & install" }).click();
      await suwa.getByText(REFUSED).waitFor();
      await suwa.getByRole("button", { name: "Details" }).waitFor();
      await shot(page, `install-refused-${theme}`);
      clean();
      await page.context().close();
    }
  },
);

test(
  "a pending update's plug-in notes show on the card with Update; the rail's dot goes once seen",
  { timeout: 90000 },
  async () => {
    service.state.feed = updateFeed(
      service.base,
      "0.12.0",
      keys.sign(Buffer.from("pkg"), "0.12.0"),
      "• Faster",
      {
        learn: [{ version: "0.2.0", new: ["Flashcards from every chapter"], improved: ["Quicker look-ups"] }],
      },
    );
    for (const theme of ["light", "dark"]) {
      // An upgraded installation: every marker unseen, the seen versions from before the record.
      const app = await openLibrary(browser, host, root, { storage: { "kavrel.theme": theme } });
      const { page, clean } = app;
      await page.getByRole("dialog", { name: "Kavrel 0.12.0 is here" }).waitFor({ timeout: 15000 });
      await page.getByRole("button", { name: "Later" }).click();
      const railPlugins = page.locator(".kav-rail").getByRole("button", { name: "Plugins", exact: true });
      await railPlugins.locator(".rail-new").waitFor();
      await railPlugins.click();
      const learn = card(page, "Learn");
      await learn.getByText("Update available").waitFor();
      await learn.getByText("v0.2.0").waitFor();
      await learn.getByRole("button", { name: "Update", exact: true }).waitFor();
      assert.equal(await learn.getByRole("button", { name: /^Dismiss/ }).count(), 0);
      // The pill stays for the visit though opening the page marked the feature seen.
      await learn.getByText("New", { exact: true }).waitFor();
      await learn.getByRole("button", { name: "See all 2 changes →" }).click();
      const notes = page.getByRole("dialog", { name: "Learn v0.2.0: what's new" });
      await notes.getByText("Flashcards from every chapter").waitFor();
      await shot(page, `notes-${theme}`);
      await notes.getByRole("button", { name: "Later" }).click();
      await shot(page, `update-bars-${theme}`);
      // The Translate bar of an upgrade: dismissing it records the version.
      const translate = card(page, "Translate");
      await translate.getByText("Updated").waitFor();
      await translate.getByRole("button", { name: "Dismiss Translate update notes" }).click();
      await translate.getByText("Updated").waitFor({ state: "detached" });
      await eventually(
        async () =>
          JSON.parse(await page.evaluate(() => localStorage.getItem("kavrel.plugins.seen"))).translate,
        "1.2.0",
      );
      // The update's Learn notes still mark the section.
      await railPlugins.locator(".rail-new").waitFor();
      clean();
      await page.context().close();
    }
    service.state.feed = null;
  },
);

test(
  "without news the rail's Plugins dot leaves as soon as the page is open",
  { timeout: 60000 },
  async () => {
    const { page, clean } = await openLibrary(browser, host, root, {
      storage: { "kavrel.plugins.seen": SEEN },
    });
    const railPlugins = page.locator(".kav-rail").getByRole("button", { name: "Plugins", exact: true });
    await railPlugins.locator(".rail-new").waitFor({ timeout: 15000 });
    await railPlugins.click();
    await card(page, "Learn").getByText("New", { exact: true }).waitFor();
    await railPlugins.locator(".rail-new").waitFor({ state: "detached" });
    const heading = page.getByRole("heading", { name: "Plugins", level: 1 });
    await page.locator(".kav-rail").getByRole("button", { name: "Library", exact: true }).click();
    await heading.waitFor({ state: "hidden" });
    // Back on the page (its heading and the Learn card drawn again), without the pill.
    await railPlugins.click();
    await heading.waitFor();
    await card(page, "Learn").getByText("Available on macOS and Windows for now.").waitFor();
    assert.equal(await card(page, "Learn").getByText("New", { exact: true }).count(), 0);
    clean();
    await page.context().close();
  },
);
