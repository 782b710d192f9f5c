// News from the maker's service: the banners, the centre behind the bell, a failing feed, and
// the pill over the spotlight.
import assert from "node:assert/strict";
import { test } from "node:test";

import { until } from "./support.mjs";
import { fake, hideSpotlight, host, open, shot, startNotify } from "./notifySupport.mjs";

startNotify();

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
