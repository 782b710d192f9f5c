// The rail's icons over the library's spotlight, in the real window on the light theme: from the
// first paint on, an icon drawn light lies wholly on the rail's dark art layer (or has a dark
// ground of its own across its edge), and every other icon keeps the rail's colours; each reaches
// 3:1 on what is behind it, the brightest picture the layer can show included.
import { test } from "node:test";

import { lowContrastTexts, railIcons } from "./contrast.mjs";
import { assert, withKavrel } from "./support.mjs";

const kavrel = withKavrel({ storage: { "kavrel.theme": "light" } });

const check = (icons, when) => {
  const low = icons.filter((i) => i.worst < 3);
  assert.deepEqual(low, [], `${when}: ${JSON.stringify(icons)}`);
};

test(
  "the rail's icons are legible over the spotlight's art from the first paint",
  { timeout: 90000 },
  async () => {
    const { app } = kavrel;
    // The first paint the library page makes with its series (startKavrel waits for a card).
    check(await app.evaluate(railIcons), "first paint");
    // The icons in the rail's colours reach 3:1 on it (the art's icons are checked above).
    assert.deepEqual(await app.evaluate(lowContrastTexts, ".kav-rail", "[data-over-art]"), []);
    const marked = await app.waitFor(() => document.querySelectorAll(".kav-rail [data-over-art]").length, {
      what: "rail icons over the art",
    });
    assert.ok(marked >= 2, `icons over the art: ${marked}`);
    await app.screenshot("light-first-paint");

    // Scrolled a little, the art's foot moves up and the marks follow it; scrolled further, the art
    // leaves the rail and every icon takes the rail's colours again.
    const depthNow = () => document.querySelector(".kav-rail").style.getPropertyValue("--spot-art-height");
    const before = await app.evaluate(depthNow);
    // Two series make a short page: room below them lets it scroll as a full library's would.
    await app.evaluate(() => (document.querySelector(".lib-page").style.paddingBottom = "900px"));
    await app.evaluate(() => (document.querySelector(".lib-page").scrollTop = 100));
    await app.waitFor(
      (d) => document.querySelector(".kav-rail").style.getPropertyValue("--spot-art-height") !== d,
      {
        args: [before],
        what: "the art's new depth",
      },
    );
    check(await app.evaluate(railIcons), "scrolled");
    await app.screenshot("light-scrolled");
    await app.evaluate(() => (document.querySelector(".lib-page").scrollTop = 300));
    await app.waitFor(() => !document.querySelector(".kav-rail").hasAttribute("data-spotlight-art"), {
      what: "the art gone from the rail",
    });
    check(await app.evaluate(railIcons), "scrolled away");
    assert.deepEqual(await app.evaluate(lowContrastTexts, ".kav-rail"), []);

    // The dark theme, back at the top.
    await app.evaluate(() => {
      document.documentElement.setAttribute("data-theme", "dark");
      document.querySelector(".lib-page").scrollTop = 0;
    });
    await app.waitFor(() => document.querySelectorAll(".kav-rail [data-over-art]").length > 0, {
      what: "the art back",
    });
    check(await app.evaluate(railIcons), "dark");
    await app.screenshot("dark");
  },
);
