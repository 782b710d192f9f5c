// Text contrast in the real window, in every built-in theme: every visible text of the library
// page and of a series page (its hero's pills included) reaches 4.5:1 on what is behind it (3:1
// for large text and icons), computed from the colours the engine resolved.
import { test } from "node:test";

import { lowContrastTexts } from "./contrast.mjs";
import { assert, withKavrel } from "./support.mjs";

const kavrel = withKavrel();
const THEMES = ["dark", "light", "pink", "blue"];

/** Each theme in turn, with animations at their end state, then the low-contrast texts found. */
async function lowIn(app, page) {
  const low = {};
  for (const theme of THEMES) {
    await app.evaluate((t) => {
      document.documentElement.setAttribute("data-theme", t);
      document.documentElement.classList.add("reduce-motion");
    }, theme);
    await app.waitFor(() =>
      document
        .getAnimations()
        .every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity),
    );
    // The rail's buttons over the spotlight's art have railIcons.test.mjs.
    const found = await app.evaluate(lowContrastTexts, ".kav-frame", "[data-over-art]");
    if (found.length > 0) low[theme] = found;
    if (theme === "dark" || theme === "light") await app.screenshot(`${page}-${theme}`);
  }
  return low;
}

test(
  "every text of the library and series pages is legible in every theme",
  { timeout: 120000 },
  async () => {
    const { app } = kavrel;
    await app.find(".lib-card");
    assert.deepEqual(await lowIn(app, "library"), {});

    await app.click(".lib-card");
    await app.find(".ser-pills");
    // The catalogue gives genres; this library has none, so a genre pill is set in as the page
    // draws one, and the series is marked read for its "read" pill.
    await app.evaluate(() => {
      const pill = document.createElement("span");
      pill.className = "ser-pill dim";
      pill.textContent = "Adventure";
      document.querySelector(".ser-pills").append(pill);
    });
    await app.click('button[aria-label="More actions"]');
    await app.click(
      await app.waitFor(
        () =>
          [...document.querySelectorAll("[role=menuitem]")].find((b) =>
            b.textContent.includes("Mark all read"),
          ),
        { what: "Mark all read" },
      ),
    );
    await app.find(".ser-pill.accent");
    assert.deepEqual(await lowIn(app, "series"), {});
  },
);
