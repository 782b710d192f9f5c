// The rail's icons over the library's spotlight, in the real window on the light theme: from the
// first paint on, an icon drawn light lies wholly on the rail's dark art layer (or has a dark
// ground of its own across its edge), and every other icon keeps the rail's colours; each reaches
// 3:1 on what is behind it, the brightest picture the layer can show included.
import { test } from "node:test";

import { lowContrastTexts } from "./contrast.mjs";
import { assert, withKavrel } from "./support.mjs";

const kavrel = withKavrel({ storage: { "kavrel.theme": "light" } });

/** Each rail icon as the page draws it: its mark, its place against the layer and its contrast. */
function railIcons() {
  const lin = (c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  const lum = (c) => 0.2126 * lin(c[0]) + 0.7152 * lin(c[1]) + 0.0722 * lin(c[2]);
  const ratio = (a, b) => (Math.max(lum(a), lum(b)) + 0.05) / (Math.min(lum(a), lum(b)) + 0.05);
  const rgb = (text) => {
    const p = /rgba?\(([^)]*)\)/
      .exec(text)[1]
      .split(/[\s,/]+/)
      .filter(Boolean)
      .map(Number);
    return [p[0] / 255, p[1] / 255, p[2] / 255, p.length > 3 ? p[3] : 1];
  };
  const rail = document.querySelector(".kav-rail");
  const top = rail.getBoundingClientRect().top;
  const on = rail.hasAttribute("data-spotlight-art");
  const depth = on ? parseFloat(rail.style.getPropertyValue("--spot-art-height")) : 0;
  const layer = getComputedStyle(rail, "::before");
  // The brightest the layer gets: a white picture under its shade, through its filter.
  const bright = Number(/brightness\(([\d.]+)\)/.exec(layer.filter)?.[1] ?? 1);
  const shade = on ? rgb(layer.backgroundImage)[3] : 0;
  const brightest = [1, 1, 1].map((v) => v * (1 - shade) * bright);
  const darkest = [0, 0, 0];
  return [...rail.querySelectorAll(".rail-btn")].map((b) => {
    const r = b.getBoundingClientRect();
    const icon = b.querySelector(".rail-icon") ?? b;
    const colour = rgb(getComputedStyle(icon).color);
    const mark = b.getAttribute("data-over-art");
    const ground = rgb(getComputedStyle(b).backgroundColor);
    let worst;
    if (mark === "1") {
      // Wholly on the layer, above its foot.
      worst = r.bottom <= top + depth - 8 ? Math.min(ratio(colour, brightest), ratio(colour, darkest)) : 0;
    } else if (mark === "edge") {
      worst = ground[3] === 1 ? ratio(colour, ground) : 0;
    } else {
      // Clear of the layer, on the rail's own ground.
      worst = r.top >= top + depth ? 99 : 0;
    }
    return { label: b.getAttribute("aria-label"), mark, worst: Math.round(worst * 100) / 100, depth };
  });
}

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
