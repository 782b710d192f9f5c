// The Settings page against the real core: its tabs and section links, scroll tracking, the cover
// cache choice pushing its limit, the local-data reset on a fresh install, the keyboard, and
// screenshots of every tab in light and dark.
import assert from "node:assert/strict";
import { mkdirSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";

import { generateLibrary, SERIES } from "./library.mjs";
import {
  launchBrowser,
  openLibrary,
  startTesthost,
  until,
} from "./support.mjs";

const shots = join(dirname(process.env.KAVREL_TESTHOST ?? "."), "e2e-report");
const TABS = [
  "Account",
  "Appearance",
  "Library & downloads",
  "Reading",
  "Sharing & system",
];
let lib;
let host;
let browser;

before(async () => {
  mkdirSync(shots, { recursive: true });
  lib = generateLibrary();
  host = await startTesthost();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
  if (lib) rmSync(dirname(lib.root), { recursive: true, force: true });
});

async function openSettings(storage = {}) {
  const app = await openLibrary(browser, host, lib.root, {
    storage,
    waitFor: SERIES.cbz,
  });
  const calls = [];
  app.page.on("request", (r) => {
    const path = new URL(r.url()).pathname;
    if (path.startsWith("/ipc/"))
      calls.push({
        name: decodeURIComponent(path.slice(5)),
        body: r.postData(),
      });
  });
  await app.page.getByRole("button", { name: "Settings", exact: true }).click();
  await app.page
    .getByText("Everything is stored locally on this device.")
    .waitFor();
  return { ...app, calls };
}

const tab = (page, name) => page.getByRole("tab", { name, exact: true });

test(
  "tabs, section links and scroll tracking",
  { timeout: 60000 },
  async () => {
    const { page, clean } = await openSettings();
    assert.equal(
      await tab(page, "Account").getAttribute("aria-selected"),
      "true",
    );
    await page.getByText("You're not signed in.", { exact: false }).waitFor();

    await tab(page, "Sharing & system").click();
    const nav = page.getByRole("navigation", { name: "Settings sections" });
    assert.deepEqual(await nav.getByRole("button").allTextContents(), [
      "OPDS",
      "System",
      "Discord",
      "App updates",
      "Local data",
    ]);
    assert.equal(
      await page.locator("#settings-account").count(),
      0,
      "only the current tab's sections are drawn",
    );

    // A jump marks the link and flashes the section.
    await nav.getByRole("button", { name: "App updates" }).click();
    assert.equal(
      await nav
        .getByRole("button", { name: "App updates" })
        .getAttribute("aria-current"),
      "true",
    );
    assert.match(
      (await page.locator("#settings-updates").getAttribute("class")) ?? "",
      /settings-flash/,
    );

    // Scrolling to the very end marks the last section; back to the top, the first.
    await page.waitForTimeout(1000); // the jump's own suspension of tracking
    const scrollTo = (end) =>
      page
        .locator(".settings-page")
        .evaluate(
          (el, e) => el.scrollTo({ top: e ? el.scrollHeight : 0 }),
          end,
        );
    const marked = (name) => async () =>
      (await nav
        .getByRole("button", { name, exact: true })
        .getAttribute("aria-current")) === "true";
    await scrollTo(false);
    await until(marked("OPDS"), "OPDS marked at the top");
    await scrollTo(true);
    await until(marked("Local data"), "Local data marked at the end");

    // Keyboard: tabs and links are buttons reached with Tab and pressed with Enter.
    await tab(page, "Reading").focus();
    await page.keyboard.press("Enter");
    assert.equal(
      await tab(page, "Reading").getAttribute("aria-selected"),
      "true",
    );
    await page.getByRole("heading", { name: "Keyboard shortcuts" }).waitFor();
    await page.keyboard.press("Tab"); // the last tab
    await page.keyboard.press("Tab"); // the first section link
    await page.keyboard.press("Tab");
    assert.equal(
      await page.evaluate(() => document.activeElement?.textContent),
      "Shortcuts",
    );
    await page.keyboard.press("Enter");
    await until(marked("Shortcuts"), "Shortcuts marked after Enter");
    clean();
    await page.context().close();
  },
);

test(
  "cover cache: a stored 50 reads as 2 GB; 1 GB pushes mb 1024",
  { timeout: 60000 },
  async () => {
    const { page, calls, clean } = await openSettings({
      "kavrel.thumbs.limitMb": "50",
    });
    await tab(page, "Library & downloads").click();
    const choice = page.getByRole("group", { name: "Cover cache size" });
    assert.equal(
      await choice
        .getByRole("button", { name: "2 GB" })
        .getAttribute("aria-pressed"),
      "true",
    );
    await page.getByText("of 2 GB used.", { exact: false }).waitFor();
    await choice.getByRole("button", { name: "1 GB" }).click();
    await until(
      () => calls.some((c) => c.name === "set_thumb_cache_limit"),
      "set_thumb_cache_limit",
    );
    const push = calls.find((c) => c.name === "set_thumb_cache_limit");
    assert.equal(JSON.parse(push.body).mb, 1024);
    assert.equal(
      await page.evaluate(() => localStorage.getItem("kavrel.thumbs.limitMb")),
      "1024",
    );
    await page.getByText("of 1 GB used.", { exact: false }).waitFor();

    // The stored spacing 600 is Custom at 10 minutes.
    clean();
    await page.context().close();
  },
);

test(
  "spacing 600 is Custom at 10 minutes; 5 min leaves Custom",
  { timeout: 60000 },
  async () => {
    const { page, clean } = await openSettings({
      "kavrel.downloads.spacingSec": "600",
    });
    await tab(page, "Library & downloads").click();
    // Switches read their own defaults: this one is off, the chapters folder on.
    const sw = (name) =>
      page
        .getByRole("switch", { name, exact: true })
        .getAttribute("aria-checked");
    assert.equal(
      await sw("Put volumes directly in the series folder"),
      "false",
    );
    assert.equal(await sw("Keep raw chapters in a chapters folder"), "true");
    const choice = page.getByRole("group", { name: "Space out downloads" });
    assert.equal(
      await choice
        .getByRole("button", { name: "Custom" })
        .getAttribute("aria-pressed"),
      "true",
    );
    assert.equal(
      await page.getByLabel("minutes between downloads").inputValue(),
      "10",
    );
    await choice.getByRole("button", { name: "5 min", exact: true }).click();
    assert.equal(
      await page.evaluate(() =>
        localStorage.getItem("kavrel.downloads.spacingSec"),
      ),
      "300",
    );
    assert.equal(await page.getByLabel("minutes between downloads").count(), 0);
    clean();
    await page.context().close();
  },
);

test(
  "Clear cache on a fresh install reports 0; screenshots light and dark",
  { timeout: 90000 },
  async () => {
    const { page, clean } = await openSettings();
    await page.evaluate(() => {
      for (const k of Object.keys(localStorage))
        if (k.startsWith("kavrel.catalog") || k === "kavrel.library")
          localStorage.removeItem(k);
    });
    await tab(page, "Sharing & system").click();
    await page.getByRole("button", { name: "Clear cache" }).click();
    await page
      .getByText(
        "Cleared 0 cached items. Refresh the catalog or rescan to rebuild.",
      )
      .waitFor();

    // Interface size moves by 10 and stops at 150; "Reset to 100%" brings it back.
    await tab(page, "Appearance").click();
    for (let i = 0; i < 5; i++)
      await page.getByRole("button", { name: "Larger" }).click();
    assert.equal(
      await page.getByRole("button", { name: "Larger" }).isDisabled(),
      true,
    );
    assert.equal(
      await page.evaluate(() => localStorage.getItem("kavrel.a11y.uiScale")),
      "150",
    );
    await page.getByRole("button", { name: "Reset to 100%" }).click();
    assert.equal(
      await page.evaluate(() => localStorage.getItem("kavrel.a11y.uiScale")),
      "100",
    );

    for (const theme of ["light", "dark"]) {
      await page.evaluate(
        (t) => localStorage.setItem("kavrel.theme", t),
        theme,
      );
      await tab(page, "Appearance").click();
      await page
        .getByRole("group", { name: "Theme" })
        .getByRole("button", { name: theme === "light" ? "Light" : "Dark" })
        .click();
      for (const [i, name] of TABS.entries()) {
        await tab(page, name).click();
        await page.waitForTimeout(150);
        await page.screenshot({
          path: join(shots, `settings-${i + 1}-${theme}.png`),
        });
      }
    }
    clean();
    await page.context().close();
  },
);
