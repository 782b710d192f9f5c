// The Settings page against the real core: its tabs and section links, scroll tracking, the cover
// cache choice pushing its limit, the local-data reset on a fresh install, the keyboard, the theme
// builder, a background picture from the host's chooser, the Sidebar section, the autostart entry,
// the folder and follow rows, and screenshots of every tab and new section in light and dark.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";

import { generateLibrary, SERIES } from "./library.mjs";
import {
  atRest,
  eventually,
  launchBrowser,
  openLibrary,
  settleAnimations,
  startTesthost,
  until,
} from "./support.mjs";

const shots = join(dirname(process.env.KAVREL_TESTHOST ?? "."), "e2e-report");
const TABS = ["Account", "Appearance", "Library & downloads", "Reading", "Sharing & system"];
let lib;
let host;
let browser;

before(async () => {
  mkdirSync(shots, { recursive: true });
  lib = generateLibrary();
  // Test mode: the file and folder choosers answer what a test queued.
  host = await startTesthost({ testMode: true });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
  if (lib) rmSync(dirname(lib.root), { recursive: true, force: true });
});

async function openSettings(storage = {}, viewport = undefined, expected = []) {
  const app = await openLibrary(browser, host, lib.root, {
    storage,
    expected,
    waitFor: SERIES.cbz,
    ...(viewport ? { viewport } : {}),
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
  await app.page.getByText("Everything is stored locally on this device.").waitFor();
  return { ...app, calls };
}

const tab = (page, name) => page.getByRole("tab", { name, exact: true });
const selected = (page, name) => eventually(() => tab(page, name).getAttribute("aria-selected"), "true");
const local = (page, key) => () => page.evaluate((k) => localStorage.getItem(k), key);

test("tabs, section links and scroll tracking", { timeout: 60000 }, async () => {
  const { page, clean } = await openSettings();
  await selected(page, "Account");
  await page.getByText("You're not signed in.", { exact: false }).waitFor();

  await tab(page, "Sharing & system").click();
  const nav = page.getByRole("navigation", { name: "Settings sections" });
  await eventually(
    () => nav.getByRole("button").allTextContents(),
    ["Kavrel Share", "OPDS", "System", "Discord", "App updates", "Local data"],
  );
  // Only the current tab's sections are drawn.
  await page.locator("#settings-account").waitFor({ state: "detached" });

  // A jump marks the link and flashes the section.
  await nav.getByRole("button", { name: "App updates" }).click();
  await eventually(
    () => nav.getByRole("button", { name: "App updates" }).getAttribute("aria-current"),
    "true",
  );
  await eventually(
    async () => (await page.locator("#settings-updates").getAttribute("class")) ?? "",
    /settings-flash/,
  );

  // Scrolling to the very end marks the last section; back to the top, the first.
  const scrollTo = (top) =>
    page
      .locator(".settings-page")
      .evaluate((el, t) => el.scrollTo({ top: t === "end" ? el.scrollHeight : t }), top);
  const marked = (name) => async () =>
    (await nav.getByRole("button", { name, exact: true }).getAttribute("aria-current")) === "true";
  // The jump holds the tracking back while its own smooth scroll runs: the page is moved at the top
  // until the tracking follows.
  await until(async () => {
    await scrollTo(1);
    await scrollTo(0);
    return marked("Kavrel Share")();
  }, "Kavrel Share marked at the top");
  await scrollTo("end");
  await until(marked("Local data"), "Local data marked at the end");

  // Keyboard: tabs and links are buttons reached with Tab and pressed with Enter.
  await tab(page, "Reading").focus();
  await page.keyboard.press("Enter");
  await selected(page, "Reading");
  await page.getByRole("heading", { name: "Keyboard shortcuts" }).waitFor();
  await page.keyboard.press("Tab"); // the last tab
  await page.keyboard.press("Tab"); // the first section link
  await page.keyboard.press("Tab"); // Controller
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Shortcuts");
  await page.keyboard.press("Enter");
  await until(marked("Shortcuts"), "Shortcuts marked after Enter");
  clean();
  await page.context().close();
});

test("cover cache: a stored 50 reads as 2 GB; 1 GB pushes mb 1024", { timeout: 60000 }, async () => {
  const { page, calls, clean } = await openSettings({
    "kavrel.thumbs.limitMb": "50",
  });
  await tab(page, "Library & downloads").click();
  const choice = page.getByRole("group", { name: "Cover cache size" });
  await eventually(() => choice.getByRole("button", { name: "2 GB" }).getAttribute("aria-pressed"), "true");
  await page.getByText("of 2 GB used.", { exact: false }).waitFor();
  await choice.getByRole("button", { name: "1 GB" }).click();
  await until(() => calls.some((c) => c.name === "set_thumb_cache_limit"), "set_thumb_cache_limit");
  const push = calls.find((c) => c.name === "set_thumb_cache_limit");
  assert.equal(JSON.parse(push.body).mb, 1024);
  await eventually(local(page, "kavrel.thumbs.limitMb"), "1024");
  await page.getByText("of 1 GB used.", { exact: false }).waitFor();

  // The stored spacing 600 is Custom at 10 minutes.
  clean();
  await page.context().close();
});

test("spacing 600 is Custom at 10 minutes; 5 min leaves Custom", { timeout: 60000 }, async () => {
  const { page, clean } = await openSettings({
    "kavrel.downloads.spacingSec": "600",
  });
  await tab(page, "Library & downloads").click();
  // Switches read their own defaults: this one is off, the chapters folder on.
  const sw = (name) => () => page.getByRole("switch", { name, exact: true }).getAttribute("aria-checked");
  await eventually(sw("Put volumes directly in the series folder"), "false");
  await eventually(sw("Keep raw chapters in a chapters folder"), "true");
  const choice = page.getByRole("group", { name: "Space out downloads" });
  await eventually(() => choice.getByRole("button", { name: "Custom" }).getAttribute("aria-pressed"), "true");
  await eventually(() => page.getByLabel("minutes between downloads").inputValue(), "10");
  await choice.getByRole("button", { name: "5 min", exact: true }).click();
  await eventually(local(page, "kavrel.downloads.spacingSec"), "300");
  await page.getByLabel("minutes between downloads").waitFor({ state: "detached" });
  clean();
  await page.context().close();
});

test("Clear cache on a fresh install reports 0; screenshots light and dark", { timeout: 90000 }, async () => {
  const { page, clean } = await openSettings();
  await page.evaluate(() => {
    for (const k of Object.keys(localStorage))
      if (k.startsWith("kavrel.catalog") || k === "kavrel.library") localStorage.removeItem(k);
  });
  await tab(page, "Sharing & system").click();
  await page.getByRole("button", { name: "Clear cache" }).click();
  await page.getByText("Cleared 0 cached items. Refresh the catalog or rescan to rebuild.").waitFor();

  // Interface size moves by 10 and stops at 150; "Reset to 100%" brings it back.
  await tab(page, "Appearance").click();
  // Each press is seen stored before the next, so five presses are five steps.
  for (const step of ["110", "120", "130", "140", "150"]) {
    await page.getByRole("button", { name: "Larger" }).click();
    await eventually(local(page, "kavrel.a11y.uiScale"), step);
  }
  await eventually(() => page.getByRole("button", { name: "Larger" }).isDisabled(), true);
  await page.getByRole("button", { name: "Reset to 100%" }).click();
  await eventually(local(page, "kavrel.a11y.uiScale"), "100");

  for (const theme of ["light", "dark"]) {
    await page.evaluate((t) => localStorage.setItem("kavrel.theme", t), theme);
    await tab(page, "Appearance").click();
    await page
      .getByRole("group", { name: "Theme" })
      .getByRole("button", { name: theme === "light" ? "Light" : "Dark" })
      .click();
    for (const [i, name] of TABS.entries()) {
      await tab(page, name).click();
      await selected(page, name);
      await settleAnimations(page);
      await page.screenshot({
        path: join(shots, `settings-${i + 1}-${theme}.png`),
      });
    }
  }
  clean();
  await page.context().close();
});

const stored = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? "null"), key);

// Settings are written after the change renders, which a busy machine can hold back a moment.
async function storedSoon(page, key, want) {
  const part = (v) => Object.fromEntries(Object.keys(want).map((k) => [k, v?.[k]]));
  await eventually(async () => part(await stored(page, key)), want);
  return stored(page, key);
}

test(
  "theme builder: a theme typed, saved, shuffled, its code copied and loaded back; bad input refused",
  { timeout: 90000 },
  async () => {
    const { page, clean } = await openSettings({ "kavrel.theme": "dark" }, { width: 1280, height: 1900 });
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], {
      origin: host.base,
    });
    await tab(page, "Appearance").click();
    await page
      .getByRole("group", { name: "Theme" })
      .getByRole("button", { name: /^Custom/ })
      .click();
    const status = page.locator(".thb-status-line");
    const hex = page.getByLabel("Accent hex");
    const accent = async () => (await stored(page, "kavrel.theme.custom"))?.accent ?? "#9b7bea";

    await hex.fill("#ab");
    assert.equal(await accent(), "#9b7bea", "#ab is no colour");
    await hex.fill("#abc");
    await eventually(accent, "#aabbcc");
    await hex.press("Tab");
    await eventually(() => hex.inputValue(), "#aabbcc");

    await page.getByRole("button", { name: "Save", exact: true }).click();
    await status.getByText("Saved “My theme 1”").waitFor();
    await page.getByText("This is “My theme 1”.").waitFor();
    await eventually(async () => (await stored(page, "kavrel.theme.saved"))?.length, 1);

    await page.getByRole("button", { name: "⟳ Shuffle" }).click();
    await page.getByPlaceholder("Name this theme").waitFor();
    const shuffled = await eventually(
      () => stored(page, "kavrel.theme.custom"),
      (v) => v && v.accent !== "#aabbcc",
    );
    assert.equal(shuffled.base, "dark");
    await page.getByRole("button", { name: "Copy", exact: true }).click();
    await status.getByText("Theme code copied").waitFor();
    const code = await page.evaluate(() => navigator.clipboard.readText());
    assert.match(code, /^KAV2-d-[0-9a-f]{6}-/);

    await page.getByRole("button", { name: "Sakura" }).click();
    await eventually(async () => (await stored(page, "kavrel.theme.custom"))?.base, "light");
    const paste = page.getByPlaceholder("Paste a theme code");
    await paste.fill("KAV2-not-a-theme");
    await page.getByRole("button", { name: "Load", exact: true }).click();
    await status.getByText("That isn't a Kavrel theme code").waitFor();
    assert.equal((await stored(page, "kavrel.theme.custom")).base, "light");
    await paste.fill(code);
    await paste.press("Enter");
    await status.getByText("Theme loaded").waitFor();
    await eventually(() => stored(page, "kavrel.theme.custom"), shuffled);
    await eventually(() => page.evaluate(() => document.documentElement.dataset.theme), "custom");

    // The builder on a dark and on a light base, the Auto pair under it.
    for (const base of ["Dark", "Light"]) {
      await page.getByRole("group", { name: "Base" }).getByRole("button", { name: base }).click();
      await settleAnimations(page); // the status line's message fades
      await page.screenshot({
        path: join(shots, `settings-builder-${base.toLowerCase()}.png`),
      });
    }
    await page.getByRole("group", { name: "Theme" }).getByRole("button", { name: /^Auto/ }).click();
    await page.getByRole("button", { name: "When your system is dark" }).click();
    await page.getByRole("option", { name: "★ My theme 1" }).click();
    const mine = (await stored(page, "kavrel.theme.saved"))[0].id;
    await eventually(() => stored(page, "kavrel.theme.autoPair"), { light: "light", dark: `saved:${mine}` });
    clean();
    await page.context().close();
  },
);

/** A flat picture of one colour, drawn by vips. */
function flatPicture(name, rgb) {
  const dir = join(dirname(lib.root), "pictures");
  mkdirSync(dir, { recursive: true });
  const black = join(dir, "black.v");
  const file = join(dir, name);
  execFileSync("vips", ["black", black, "64", "36", "--bands", "3"]);
  execFileSync("vips", ["linear", black, file, "1 1 1", rgb.join(" "), "--uchar"]);
  return file;
}

test(
  "background picture: chosen through the chooser, strength stopping at 70, removed",
  { timeout: 90000 },
  async () => {
    const { page, clean } = await openSettings(
      {
        "kavrel.theme": "dark",
        "kavrel.theme.backdrop": JSON.stringify({ strength: 90 }),
      },
      { width: 1280, height: 1100 },
      ["picture_file_preview"], // the file that is no picture
    );
    await tab(page, "Appearance").click();
    await page
      .getByRole("navigation", { name: "Settings sections" })
      .getByRole("button", { name: /^Background/ })
      .click();
    const section = page.locator("#settings-background");

    // A file that is no picture is refused with the section's own words.
    const notes = join(dirname(lib.root), "notes.png");
    writeFileSync(notes, "not a picture");
    await host.chooseNext(notes);
    await section.getByRole("button", { name: "+ Choose a picture" }).click();
    await section.getByText("That file couldn't be opened as a picture.").waitFor();

    // This grey-blue picture allows 70 % on the dark theme: the stored 90 shows as 70.
    await host.chooseNext(flatPicture("dusk.png", [144, 144, 165]));
    await section.getByRole("button", { name: "+ Choose a picture" }).click();
    await section.getByText("Showing").waitFor();
    await section
      .getByText("Up to 70% with this picture and theme — more would make text hard to read.")
      .waitFor();
    await section.getByText("70%", { exact: true }).waitFor();
    // The picture is adjusted to the scheme off the main path, so the backdrop comes a moment later.
    await page.locator("#kavrel-backdrop").waitFor({ state: "attached" });
    const strength = section.getByLabel("Picture strength");
    await strength.press("Home");
    await storedSoon(page, "kavrel.theme.backdrop", { strength: 0 });
    await strength.press("End");
    await section.getByText("70%", { exact: true }).waitFor();
    await storedSoon(page, "kavrel.theme.backdrop", { strength: 70 });
    await section.getByLabel("Softness").press("Home");
    await section.getByText("Sharp", { exact: true }).waitFor();
    await section.getByRole("group", { name: "Focus on" }).getByRole("button", { name: "Top" }).click();
    await section.getByRole("switch", { name: "Glass" }).click();
    const saved = await storedSoon(page, "kavrel.theme.backdrop", {
      on: true,
      strength: 70,
      blur: 0,
      position: "top",
      glass: true,
    });
    assert.deepEqual({ ...saved }, { on: true, strength: 70, blur: 0, position: "top", glass: true });

    // The picture follows the scheme a moment after a theme change (adjusted off the main path).
    const picture = () =>
      page.evaluate(() => document.querySelector("#kavrel-backdrop .bd-img")?.style.backgroundImage ?? "");
    let before = "";
    for (const theme of ["dark", "light"]) {
      await page
        .getByRole("group", { name: "Theme" })
        .getByRole("button", { name: theme === "light" ? "Light" : "Dark" })
        .click();
      await page
        .getByRole("navigation", { name: "Settings sections" })
        .getByRole("button", { name: /^Background/ })
        .click();
      before = await eventually(picture, (url) => url !== "" && url !== before);
      await atRest(section);
      await settleAnimations(page);
      await page.screenshot({
        path: join(shots, `settings-background-${theme}.png`),
      });
    }

    await section.getByRole("button", { name: "Remove" }).click();
    await section.getByRole("button", { name: "+ Choose a picture" }).waitFor();
    await until(async () => (await page.locator("#kavrel-backdrop").count()) === 0, "the backdrop gone");
    await storedSoon(page, "kavrel.theme.backdrop", { on: false });
    clean();
    await page.context().close();
  },
);

test(
  "Sidebar section, the autostart entry under HOME, the folder, follow, names and Share rows",
  { timeout: 90000 },
  async () => {
    const { page, clean } = await openSettings({}, { width: 1280, height: 1500 });
    // Sidebar: the customise dialog opens from here; the reset brings hidden sections back.
    await page.evaluate(() =>
      localStorage.setItem(
        "kavrel.rail.layout",
        JSON.stringify({ top: ["library"], bottom: ["settings"], hidden: ["discover"] }),
      ),
    );
    await tab(page, "Appearance").click();
    await page.getByRole("button", { name: "Customize sidebar…" }).click();
    await page.getByRole("heading", { name: "Customize sidebar" }).waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("heading", { name: "Customize sidebar" }).waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Reset to default" }).click();
    await eventually(
      () => stored(page, "kavrel.rail.layout"),
      (layout) => layout && !layout.hidden.includes("discover"),
    );

    // Launch at login writes the entry under the host's HOME and removes it again.
    const entry = join(host.home, "config", "autostart", "kavrel.desktop");
    await tab(page, "Sharing & system").click();
    const login = page.getByRole("switch", { name: "Launch Kavrel at login" });
    await login.click();
    await until(async () => (await login.getAttribute("aria-checked")) === "true", "login on");
    await until(() => existsSync(entry), "the autostart entry");
    assert.match(readFileSync(entry, "utf8"), /^\[Desktop Entry\]/m);
    await login.click();
    await until(async () => (await login.getAttribute("aria-checked")) === "false", "login off");
    await eventually(() => existsSync(entry), false);

    // Kavrel Share's auto-off choice and the changelog link.
    await page.getByRole("button", { name: "Turn Share off when unused" }).click();
    await page.getByRole("option", { name: "After 1 hour" }).click();
    await eventually(() => stored(page, "kavrel.share.autoOffMinutes"), 60);
    await page.getByRole("button", { name: "View changelog ↗" }).click();
    await until(
      async () => (await host.opened()).some((u) => u.endsWith("/changelog")),
      "the changelog opened",
    );

    // Library & downloads: folders, volume names, the follow rows, Suwayomi's auto-off.
    await tab(page, "Library & downloads").click();
    const downloads = page.locator("#settings-downloads");
    await downloads.getByText(lib.root, { exact: true }).waitFor();
    await page.locator("#settings-library").getByText(lib.root, { exact: true }).waitFor();
    await downloads.getByText("Connect Suwayomi and install a source to choose preferred sources.").waitFor();
    const suwayomi = page.getByRole("button", { name: "Turn Suwayomi off when unused" });
    await eventually(async () => (await suwayomi.textContent()).trim().replace(/▾$/, ""), "After 30 minutes");
    await suwayomi.click();
    await page.getByRole("option", { name: "Never" }).click();
    await eventually(() => stored(page, "kavrel.suwayomi.autoOffMinutes"), 0);
    await page.getByRole("button", { name: "Check sources for new chapters" }).click();
    await page.getByRole("option", { name: "Every 6 hours" }).click();
    await eventually(() => stored(page, "kavrel.downloads.autoFollowCheckHours"), 6);

    await page
      .getByRole("group", { name: "Volume file names" })
      .getByRole("button", { name: "Custom" })
      .click();
    await page.getByLabel("Naming template").fill("{slug}/{volume}.");
    await page.getByText("example-series 1.cbz", { exact: true }).waitFor();
    await eventually(local(page, "kavrel.organize.nameTemplate"), "{slug}/{volume}.");
    await page
      .getByRole("group", { name: "Format of new volumes" })
      .getByRole("button", { name: /^\.epub/ })
      .click();
    await page.getByText("example-series 1.epub", { exact: true }).waitFor();

    for (const theme of ["light", "dark"]) {
      await tab(page, "Appearance").click();
      await page
        .getByRole("group", { name: "Theme" })
        .getByRole("button", { name: theme === "light" ? "Light" : "Dark" })
        .click();
      await tab(page, "Library & downloads").click();
      await page.getByText("example-series 1.epub", { exact: true }).waitFor();
      await settleAnimations(page);
      await page.screenshot({ path: join(shots, `settings-downloads-${theme}.png`) });
    }

    // A new download folder from the chooser becomes a library root and the downloads' target.
    const more = join(dirname(lib.root), "more-manga");
    mkdirSync(more, { recursive: true });
    await host.chooseNext(more);
    await downloads.getByRole("button", { name: "Change…" }).click();
    await downloads.getByText(more, { exact: true }).waitFor({ timeout: 20000 });
    await eventually(local(page, "kavrel.downloadRoot"), more);
    await eventually(
      () => stored(page, "kavrel.roots"),
      (roots) => roots?.includes(more),
    );
    clean();
    await page.context().close();
  },
);
