// Legibility in Chromium, beside the WebKitGTK roads: the rail's icons over the library's
// spotlight from the first paint, every text of the library and series pages in every built-in
// theme, and the floating music player clear of the rail's foot buttons.
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";

import { lowContrastTexts, railIcons } from "../desktop/webkit/contrast.mjs";
import { generateLibrary, SERIES } from "./library.mjs";
import { launchBrowser, openLibrary, settleAnimations, startTesthost } from "./support.mjs";

const shots = join(dirname(process.env.KAVREL_TESTHOST ?? "."), "e2e-report");
let lib;
let host;
let browser;
before(async () => {
  lib = generateLibrary();
  host = await startTesthost();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
  if (lib) rmSync(dirname(lib.root), { recursive: true, force: true });
});

const THEMES = ["dark", "light", "pink", "blue"];

async function lowIn(page, name) {
  const low = {};
  for (const theme of THEMES) {
    await page.evaluate((t) => {
      document.documentElement.setAttribute("data-theme", t);
      document.documentElement.classList.add("reduce-motion");
    }, theme);
    await settleAnimations(page);
    const found = await page.evaluate(
      ([fn, skip]) => new Function(`return (${fn})`)()(".kav-frame", skip),
      [String(lowContrastTexts), "[data-over-art]"],
    );
    if (found.length > 0) low[theme] = found;
    if (theme === "dark" || theme === "light")
      await page.screenshot({ path: join(shots, `legibility-${name}-${theme}.png`) });
  }
  return low;
}

const icons = (page) => page.evaluate((fn) => new Function(`return (${fn})`)()(), String(railIcons));

test(
  "the rail's icons, the library and series texts and the music player read right",
  { timeout: 120000 },
  async () => {
    const { page, clean } = await openLibrary(browser, host, lib.root, {
      storage: { "kavrel.theme": "light", "kavrel.music.dock": "float" },
      waitFor: SERIES.folders,
    });
    // The first paint with the series: no icon light off the art, none dark on it.
    const first = await icons(page);
    assert.deepEqual(
      first.filter((i) => i.worst < 3),
      [],
      JSON.stringify(first),
    );
    await page.locator(".kav-rail [data-over-art]").first().waitFor();
    assert.deepEqual(
      (await icons(page)).filter((i) => i.worst < 3),
      [],
    );

    // The floating player leaves the bell and the account button to themselves.
    await page.locator(".mp-float").waitFor();
    for (const sel of [".rail-bell", ".acct-signin"]) {
      const own = await page.evaluate((s) => {
        const b = document.querySelector(s);
        const r = b.getBoundingClientRect();
        return b.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
      }, sel);
      assert.equal(own, true, sel);
    }
    assert.deepEqual(await lowIn(page, "library"), {});

    await page.getByRole("button", { name: SERIES.folders, exact: true }).first().click();
    await page.locator(".ser-pills").waitFor({ state: "attached" });
    await page.evaluate(() => {
      const pill = document.createElement("span");
      pill.className = "ser-pill dim";
      pill.textContent = "Adventure";
      document.querySelector(".ser-pills").append(pill);
    });
    assert.deepEqual(await lowIn(page, "series"), {});
    clean();
  },
);
