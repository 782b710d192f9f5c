// Updates, news, the centre behind the bell, the meter and cover colours, in the browser against
// the real core (its updater plug-in included) and the one fake maker service.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";

import { minisignKeys, startFakeService, updateFeed } from "./fakeService.mjs";
import { launchBrowser, openLibrary, startTesthost, until } from "./support.mjs";

const shots = join(dirname(process.env.KAVREL_TESTHOST ?? "."), "e2e-report");
const PACKAGE = Buffer.from("#!/bin/sh\necho kavrel 0.12.0\n" + "x".repeat(1_500_000));
const TITLE = "Harbor Blue";

let fake;
let keys;
let host;
let browser;
let work;
let target;

// One series whose pages are a strong blue (the theme's own accent is red), so its cover has a colour to give.
function colouredLibrary() {
  const root = join(work, "Manga");
  const black = join(work, "black.png");
  execFileSync("vips", ["black", black, "300", "450", "--bands", "3"]);
  for (const c of [1, 2]) {
    const dir = join(root, TITLE, `Chapter ${c}`);
    mkdirSync(dir, { recursive: true });
    for (const p of ["001", "002"])
      execFileSync("vips", ["linear", black, join(dir, `${p}.png`), "1 1 1", "36 110 214", "--uchar"]);
  }
  return root;
}

before(async () => {
  mkdirSync(shots, { recursive: true });
  work = mkdtempSync(join(tmpdir(), "kavrel-notify-"));
  target = join(work, "installed-kavrel");
  writeFileSync(target, "old program");
  fake = await startFakeService();
  keys = minisignKeys();
  host = await startTesthost({
    testMode: true,
    deployment: {
      serviceOrigin: fake.base,
      updaterEndpoint: `${fake.base}/updates/latest.json`,
      updaterPubkey: keys.pubkey,
    },
    args: ["--update-target", target],
  });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
  await fake?.close();
  keys?.remove();
  if (work) rmSync(work, { recursive: true, force: true });
});

let root;
async function open(storage = {}, opts = {}) {
  root ??= colouredLibrary();
  return openLibrary(browser, host, root, { storage, waitFor: undefined, ...opts });
}
// A search hides the library's spotlight, so the banner takes the line under the title bar.
const hideSpotlight = (page) => page.locator(".lib-search input").fill(TITLE);
const shot = (page, name) => page.screenshot({ path: join(shots, `notify-${name}.png`) });

test(
  "a signed update offered at start downloads without a total and is installed",
  { timeout: 60000 },
  async () => {
    fake.state.feed = updateFeed(
      fake.base,
      "0.12.0",
      keys.sign(PACKAGE, "0.12.0"),
      "• Reader: pages turn faster\n- Library scans resume",
    );
    Object.assign(fake.state, { package: PACKAGE, chunked: true, pieces: 10, pieceDelayMs: 250 });
    for (const [theme, answer] of [
      ["dark", "Update now"],
      ["light", "Update now"],
      ["light", "Later"],
    ]) {
      writeFileSync(target, "old program");
      const { page, clean } = await open({ "kavrel.theme": theme });
      const dialog = page.getByRole("dialog", { name: "Kavrel 0.12.0 is here" });
      await dialog.waitFor({ timeout: 15000 });
      await page.getByText("What's new · 2 changes").waitFor();
      if (answer === "Later") {
        // "Later" keeps the offer on the strip.
        await page.getByRole("button", { name: "Later" }).click();
        await page.getByText("Update available — Kavrel 0.12.0").waitFor();
        await shot(page, "update-banner-light");
        assert.equal(readFileSync(target, "utf8"), "old program");
        clean();
        await page.context().close();
        continue;
      }
      await shot(page, `update-offer-${theme}`);
      // The last piece waits until the running download has been seen.
      let release;
      fake.state.hold = new Promise((r) => (release = r));
      await page.getByRole("button", { name: "Update now" }).click();
      await page.locator(".upd-bar.indeterminate").waitFor({ timeout: 5000 });
      await page
        .locator(".upd-line")
        .getByText(/[KM]B$/)
        .waitFor({ timeout: 5000 });
      // Escape does nothing while it downloads.
      await page.keyboard.press("Escape");
      assert.equal(await page.locator(".upd-dialog").count(), 1);
      await shot(page, `update-downloading-${theme}`);
      release();
      await page.getByRole("heading", { name: "Kavrel 0.12.0 is installed" }).waitFor({ timeout: 15000 });
      await shot(page, `update-ready-${theme}`);
      assert.deepEqual(readFileSync(target), PACKAGE);
      assert.equal(existsSync(join(work, ".installed-kavrel.update")), false);
      await page.getByRole("button", { name: "Restart later" }).click();
      await page
        .getByText("Kavrel 0.12.0 is installed — it opens the next time you launch Kavrel.")
        .waitFor();
      clean();
      await page.context().close();
    }
    fake.state.hold = null;
  },
);

test(
  "a package with a bad signature or an older signed version is refused with the plug-in's message",
  { timeout: 60000 },
  async () => {
    writeFileSync(target, "old program");
    Object.assign(fake.state, { package: PACKAGE, chunked: false, pieces: 1, pieceDelayMs: 0 });
    const cases = [
      [
        "dark",
        "0.12.1",
        keys.sign(Buffer.from("some other file"), "0.12.1"),
        "The update's signature does not match: the package was refused",
      ],
      [
        "light",
        "0.12.1",
        keys.sign(Buffer.from("some other file"), "0.12.1"),
        "The update's signature does not match: the package was refused",
      ],
      // The unsigned feed names a version far ahead; the genuine package is signed as an older one.
      [
        "dark",
        "99.0.0",
        keys.sign(PACKAGE, "0.9.0"),
        "The update package is signed as version 0.9.0, not 99.0.0: the package was refused",
      ],
    ];
    for (const [theme, version, signature, message] of cases) {
      fake.state.feed = updateFeed(fake.base, version, signature);
      const { page, clean } = await open({ "kavrel.theme": theme });
      await page.getByRole("button", { name: "Update now" }).click({ timeout: 15000 });
      await page.getByText("The update didn't finish").waitFor({ timeout: 15000 });
      await page.getByText(message).waitFor();
      await page.getByRole("button", { name: "Try again" }).waitFor();
      if (version !== "99.0.0") await shot(page, `update-error-${theme}`);
      assert.equal(readFileSync(target, "utf8"), "old program");
      if (version !== "99.0.0") {
        // A refused package is no longer offered: the strip drops it and the toast says where to look.
        await page.locator(".upd-dialog").getByRole("button", { name: "Close", exact: true }).click();
        await page
          .getByText(`Kavrel ${version} didn't install. Check for updates in Settings to try again.`)
          .waitFor();
        assert.equal(
          await page.getByText(new RegExp(`Kavrel ${version.replaceAll(".", "\\.")}$`)).count(),
          0,
        );
      }
      clean();
      await page.context().close();
    }
    fake.state.feed = null;
  },
);

const NEWS = [
  {
    id: "n1",
    title: "Reading lists are here",
    body: "Keep series <b>together</b>",
    url: "https://kavrel.example/lists",
    cta: "See how",
    banner: true,
    date: "2026-12-20",
  },
  {
    id: "n2",
    title: "Maintenance tonight",
    body: "Sync pauses for an hour",
    banner: true,
    tone: "warning",
    date: "2026-12-19",
  },
  { id: "n3", title: "Plain link", url: "http://kavrel.example/insecure", date: "2026-12-18" },
];

test(
  "news banners rotate, open their link through the opener and stay dismissed",
  { timeout: 60000 },
  async () => {
    fake.state.news = { status: 200, body: { items: NEWS } };
    const { page, clean } = await open({ "kavrel.theme": "dark" });
    await hideSpotlight(page);
    const strip = page.locator(".nt-line");
    await strip.getByText("Reading lists are here").waitFor({ timeout: 15000 });
    // Text stays text: the body's markup is shown, never made into elements.
    assert.equal(await strip.locator("b").count(), 1);
    await strip.getByText("Keep series <b>together</b>", { exact: false }).waitFor();
    await shot(page, "banner-dark");
    await strip.getByText("Maintenance tonight").waitFor({ timeout: 20000 });
    await strip.getByRole("button", { name: "Show Reading lists are here" }).click();
    await strip.getByRole("button", { name: "See how" }).click();
    await until(
      async () => (await host.opened()).includes("https://kavrel.example/lists"),
      "the link handed to the opener",
    );
    assert.deepEqual(await host.opened(), ["https://kavrel.example/lists"]);
    await strip.getByRole("button", { name: "Dismiss" }).click();
    await strip.waitFor({ state: "detached" });
    // Without the cached copy the banners could only come back with the fetched news, which
    // the bell's badge shows on the same render.
    await page.evaluate(() => localStorage.removeItem("kavrel.news.cache"));
    await page.reload();
    await page.locator(".kav-frame").waitFor();
    await hideSpotlight(page);
    await page.getByRole("button", { name: /^Notifications, \d+ new$/ }).waitFor({ timeout: 15000 });
    assert.equal(await page.locator(".nt-line, .nt-pill").count(), 0);
    clean();
    await page.context().close();
  },
);

test(
  "the centre opens on unread news, marks it read and returns focus on Escape",
  { timeout: 60000 },
  async () => {
    fake.state.news = { status: 200, body: { items: NEWS } };
    for (const theme of ["dark", "light"]) {
      const { page, clean } = await open({
        "kavrel.theme": theme,
        "kavrel.news.hiddenBanners": JSON.stringify(["n1", "n2"]),
        "kavrel.notifications.log": JSON.stringify([
          {
            id: "ev_2_aaaa",
            at: Date.now() - 120_000,
            type: "finished",
            title: "Salt Road",
            chapters: 12,
            volumes: 2,
            coversMissing: 1,
          },
          {
            id: "ev_1_bbbb",
            at: Date.now() - 3 * 3_600_000,
            type: "failed",
            title: "Iron Tide",
            error: "Source went away",
          },
        ]),
      });
      const bell = page.getByRole("button", { name: /^Notifications/ });
      await page.waitForFunction(
        () => /new/.test(document.querySelector(".rail-bell")?.getAttribute("aria-label") ?? ""),
        null,
        { timeout: 15000 },
      );
      // Keyboard only: Tab reaches the bell.
      await page.locator("body").click({ position: { x: 700, y: 400 } });
      let onBell = false;
      for (let i = 0; i < 80 && !onBell; i++) {
        await page.keyboard.press("Tab");
        onBell = await page.evaluate(() => document.activeElement?.classList.contains("rail-bell") ?? false);
      }
      assert.ok(onBell, "Tab reaches the bell");
      await page.keyboard.press("Enter");
      const panel = page.getByRole("dialog", { name: "Notifications" });
      await panel.waitFor();
      assert.match(await panel.getByRole("tab", { selected: true }).textContent(), /^News/);
      // The plain-http item shows no link; the https one does.
      await panel.getByText("Plain link").waitFor();
      assert.equal(await panel.getByRole("button", { name: "Open ↗" }).count(), 0);
      await panel.getByRole("button", { name: "See how ↗" }).waitFor();
      await shot(page, `centre-news-${theme}`);
      await panel.getByRole("tab", { name: /Activity/ }).click();
      await panel.getByText("1 without cover", { exact: false }).waitFor();
      await panel.getByText("Source went away").waitFor();
      await shot(page, `centre-activity-${theme}`);
      await panel.getByRole("tab", { name: /Queue/ }).click();
      await panel.getByText(/^Nothing running\./).waitFor();
      await page.keyboard.press("Escape");
      await panel.waitFor({ state: "detached" });
      assert.ok(await bell.evaluate((el) => el === document.activeElement), "focus is back on the bell");
      // Read and seen: the badge is gone.
      await until(async () => (await bell.getAttribute("aria-label")) === "Notifications", "the badge gone");
      clean();
      await page.context().close();
    }
  },
);

test("news failing with 500 keeps the cached items", { timeout: 60000 }, async () => {
  const cached = NEWS.map((n) => ({
    ...n,
    news: true,
    tone: n.tone ?? "info",
    audience: "all",
    starts: "",
    ends: "",
    minVersion: "",
    maxVersion: "",
    cta: n.cta ?? "",
  }));
  fake.state.news = { status: 500, body: { error: "down" } };
  const before = fake.requests.filter((r) => r === "GET /api/news").length;
  const { page, clean } = await open({
    "kavrel.theme": "light",
    "kavrel.news.cache": JSON.stringify(cached),
  });
  await hideSpotlight(page);
  await page.locator(".nt-line").getByText("Reading lists are here").waitFor({ timeout: 15000 });
  await shot(page, "banner-light");
  await until(() => fake.requests.filter((r) => r === "GET /api/news").length > before, "the news asked for");
  // A failed answer changes nothing the page shows, so no later sign tells that it was handled:
  // a short window lets a wrong write of the cache land before it is read.
  await page.waitForTimeout(500);
  assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem("kavrel.news.cache"))).length, 3);
  await page.locator(".nt-line").getByText("Reading lists are here").waitFor();
  clean();
  await page.context().close();
  fake.state.news = { status: 200, body: { items: [] } };
});

test(
  "with the spotlight shown, the banner is a pill in its corner instead of the line",
  { timeout: 60000 },
  async () => {
    fake.state.news = { status: 200, body: { items: NEWS.slice(0, 1) } };
    for (const theme of ["dark", "light"]) {
      const { page, clean } = await open({
        "kavrel.theme": theme,
        "kavrel.progress": JSON.stringify({
          "t:harbor-blue": { read: 1, chapterIndex: 1, pageIndex: 0, updatedAt: Date.now() },
        }),
      });
      await page
        .locator(".lib-spotlight .nt-pill")
        .getByText("Reading lists are here")
        .waitFor({ timeout: 20000 });
      // The pill takes the line's place once it has mounted, on the render after its own.
      await until(async () => (await page.locator(".nt-line").count()) === 0, "the line gone");
      await shot(page, `banner-pill-${theme}`);
      clean();
      await page.context().close();
    }
    fake.state.news = { status: 200, body: { items: [] } };
  },
);

test("the meter shows the program's figures and its per-process panel", { timeout: 60000 }, async () => {
  for (const theme of ["dark", "light"]) {
    const { page, clean } = await open({ "kavrel.theme": theme });
    const meter = page.locator(".sm-btn");
    await meter.waitFor({ timeout: 15000 });
    assert.match(
      await meter.getAttribute("aria-label"),
      /^Kavrel: \d+(\.\d)?% CPU · \d+(\.\d)? [MG]B RAM.*\. System: /,
    );
    await meter.click();
    const panel = page.getByRole("dialog", { name: "Resource use by process" });
    await panel.getByText("In the meter").waitFor();
    await panel.getByText("The app itself").waitFor();
    await panel.getByText(/^This computer: /).waitFor();
    await shot(page, `meter-${theme}`);
    await page.keyboard.press("Escape");
    await panel.waitFor({ state: "detached" });
    clean();
    await page.context().close();
  }
});

test("a coloured cover tints the series view", { timeout: 60000 }, async () => {
  for (const theme of ["dark", "light"]) {
    const { page, clean } = await open({ "kavrel.theme": theme });
    await page.getByRole("button", { name: TITLE, exact: true }).first().click({ timeout: 20000 });
    const view = page.getByTestId("series-view");
    await page.waitForFunction(
      () => document.querySelector('[data-testid="series-view"]')?.style.getPropertyValue("--accent") !== "",
      null,
      { timeout: 15000 },
    );
    const accent = await view.evaluate((el) => el.style.getPropertyValue("--accent"));
    const [r, g, b] = [1, 3, 5].map((i) => parseInt(accent.slice(i, i + 2), 16));
    assert.ok(b > r + 40 && b > g, `the accent ${accent} follows the blue cover`);
    await shot(page, `series-tint-${theme}`);
    clean();
    await page.context().close();
  }
});

// Until the Appearance settings exist, the test stores the picture itself, as setBackdropImage would.
test("a backdrop picture lies behind the interface under its scrim", { timeout: 60000 }, async () => {
  for (const theme of ["dark", "light"]) {
    const { page, clean } = await open({
      "kavrel.theme": theme,
      "kavrel.theme.backdrop": JSON.stringify({
        on: true,
        strength: 40,
        blur: 6,
        position: "center",
        glass: true,
      }),
    });
    await page.locator(".kav-frame").waitFor();
    await page.evaluate(async () => {
      const canvas = document.createElement("canvas");
      canvas.width = 640;
      canvas.height = 400;
      const ctx = canvas.getContext("2d");
      const g = ctx.createLinearGradient(0, 0, 640, 400);
      g.addColorStop(0, "#ff7a18");
      g.addColorStop(0.5, "#af002d");
      g.addColorStop(1, "#319197");
      ctx.fillStyle = g;
      ctx.fillRect(0, 0, 640, 400);
      const blob = await new Promise((r) => canvas.toBlob(r, "image/jpeg", 0.86));
      const db = await new Promise((resolve, reject) => {
        const req = indexedDB.open("kavrel", 1);
        req.onupgradeneeded = () => req.result.createObjectStore("kv");
        req.onsuccess = () => resolve(req.result);
        req.onerror = () => reject(req.error);
      });
      await new Promise((resolve, reject) => {
        const tx = db.transaction("kv", "readwrite");
        tx.objectStore("kv").put(blob, "theme.backdrop.image");
        tx.oncomplete = resolve;
        tx.onerror = () => reject(tx.error);
      });
      db.close();
    });
    await page.reload();
    await page.waitForFunction(() => document.documentElement.classList.contains("has-backdrop"), null, {
      timeout: 15000,
    });
    const layer = await page.evaluate(() => {
      const el = document.getElementById("kavrel-backdrop");
      return {
        first: document.body.firstElementChild === el,
        hidden: el.getAttribute("aria-hidden"),
        image: el.querySelector(".bd-img").style.backgroundImage,
        scrim: el.querySelector(".bd-scrim").style.opacity,
        glass: document.documentElement.classList.contains("glass"),
      };
    });
    assert.deepEqual(
      { ...layer, image: layer.image.slice(0, 10) },
      { first: true, hidden: "true", image: 'url("blob:', scrim: "0.6", glass: true },
    );
    await shot(page, `backdrop-${theme}`);
    clean();
    await page.context().close();
  }
});
