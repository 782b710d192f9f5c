// The application frame in the browser: the stored appearance is in effect at the first paint,
// and the page reaches the credential store through the test host.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";

import { launchBrowser, openApp, startTesthost } from "./support.mjs";

let host;
let browser;
// Screenshots stay beside the build, for a person to look at.
const shots = join(dirname(process.env.KAVREL_TESTHOST ?? "."), "e2e-report");
before(async () => {
  mkdirSync(shots, { recursive: true });
  host = await startTesthost();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
});

// Stores the settings before the page's own scripts run, and notes what the frame looked like
// the moment it first appeared in the document.
async function openWith(settings) {
  const app = await openApp(browser, host);
  await app.page.addInitScript((stored) => {
    if (!sessionStorage.getItem("seeded")) {
      for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
      sessionStorage.setItem("seeded", "1");
    }
    new MutationObserver((_m, observer) => {
      const frame = document.querySelector(".kav-frame");
      if (!frame) return;
      observer.disconnect();
      const root = document.documentElement;
      const css = getComputedStyle(root);
      window.__firstPaint = {
        theme: root.dataset.theme,
        bg: getComputedStyle(frame).backgroundColor,
        font: css.getPropertyValue("--font-ui").trim(),
        zoom: document.getElementById("root").style.zoom,
        classes: [...root.classList].sort(),
        dim: css.getPropertyValue("--dim").trim(),
        text: css.getPropertyValue("--text").trim(),
      };
    }).observe(document, { childList: true, subtree: true });
  }, settings);
  await app.page.setViewportSize({ width: 1280, height: 800 });
  await app.page.goto(`${host.base}/`);
  await app.page.locator(".kav-frame").waitFor({ timeout: 10000 });
  await app.page.evaluate(() => document.fonts.ready);
  return { ...app, first: await app.page.evaluate(() => window.__firstPaint) };
}

const SHELLS = {
  dark: "rgb(10, 11, 14)",
  light: "rgb(233, 227, 216)",
  pink: "rgb(255, 210, 230)",
  blue: "rgb(16, 24, 36)",
};

test("each built-in theme is in effect at the first paint", { timeout: 60000 }, async () => {
  for (const [theme, shell] of Object.entries(SHELLS)) {
    const { page, errors, first } = await openWith({ "kavrel.theme": theme, "kavrel.theme.font": "mono" });
    assert.equal(first.theme, theme);
    assert.equal(first.bg, shell, theme);
    assert.match(first.font, /JetBrains Mono/);
    await page.screenshot({ path: join(shots, `frame-${theme}.png`) });
    assert.deepEqual(errors, []);
    await page.context().close();
  }
});

test(
  "a custom theme, the interface scale and high contrast apply before the first paint",
  { timeout: 30000 },
  async () => {
    const custom = {
      base: "light",
      accent: "#1f9e88",
      tint: 35,
      warmth: -10,
      depth: 45,
      success: null,
      danger: null,
    };
    const { page, errors, first } = await openWith({
      "kavrel.theme": "custom",
      "kavrel.theme.custom": JSON.stringify(custom),
      "kavrel.a11y.uiScale": "300",
      "kavrel.a11y.contrast": "1",
      "kavrel.a11y.reduceMotion": "1",
    });
    assert.equal(first.theme, "custom");
    assert.equal(first.zoom, "150%");
    assert.deepEqual(first.classes, ["high-contrast", "reduce-motion"]);
    const style = await page.evaluate(
      () => document.getElementById("kavrel-custom-theme")?.textContent ?? "",
    );
    assert.match(style, /:root\[data-theme="custom"\] \{\n {2}--accent: #[0-9a-f]{6};/);
    // With high contrast the custom theme's own secondary colour yields to the text colour.
    const [dim, text] = await page.evaluate(() => {
      const probe = document.createElement("div");
      document.body.append(probe);
      probe.style.color = "var(--dim)";
      const d = getComputedStyle(probe).color;
      probe.style.color = "var(--text)";
      return [d, getComputedStyle(probe).color];
    });
    assert.equal(dim, text);
    await page.screenshot({ path: join(shots, "frame-custom.png") });
    assert.deepEqual(errors, []);
    await page.context().close();
  },
);

test("the page sets, reads and deletes a secret through the test host", { timeout: 30000 }, async () => {
  const { page, errors } = await openWith({});
  const seen = await page.evaluate(async () => {
    const call = (cmd, args) => window.__kavrel.invoke(`plugin:secrets|${cmd}`, args);
    const out = [];
    out.push(await call("get", { name: "kavrel.opds.pass" }));
    await call("set", { name: "kavrel.opds.pass", value: "e2e secret" });
    out.push(await call("get", { name: "kavrel.opds.pass" }));
    await call("delete", { name: "kavrel.opds.pass" });
    out.push(await call("get", { name: "kavrel.opds.pass" }));
    out.push(Object.keys(localStorage).filter((k) => k.includes("pass")).length);
    return out;
  });
  assert.deepEqual(seen, [null, "e2e secret", null, 0]);
  assert.deepEqual(errors, []);
  await page.context().close();
});
