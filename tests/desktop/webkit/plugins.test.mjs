// The Plug-ins page in the real window: the Suwayomi card connects to the fake server with a
// password from the protected store, the dialog lists the sources with their icons as data, a test
// of the connection answers, and Escape gives the focus back to "Manage".
import { after, before, test } from "node:test";

import { startFakeSuwayomi } from "../../e2e/fakeSuwayomi.mjs";
import { makeLibrary } from "./library.mjs";
import { assert, startKavrel } from "./support.mjs";

const PASSWORD = "desk-Top-pw";
let lib;
let suwayomi;
let app;
before(async () => {
  lib = await makeLibrary();
  suwayomi = await startFakeSuwayomi({ auth: { user: "ann", pass: PASSWORD } });
  app = await startKavrel({
    library: lib.root,
    storage: {
      "kavrel.suwayomi.url": suwayomi.base,
      "kavrel.suwayomi.user": "ann",
      "kavrel.plugins.seen": JSON.stringify({ narrator: "1.1.0", translate: "1.2.0" }),
    },
  });
});
after(async () => {
  await app?.stop();
  await suwayomi?.close();
  lib?.remove();
});

test("the Suwayomi card connects, lists the sources and answers a test", { timeout: 120000 }, async () => {
  await app.evaluate(
    (pw) => window.__kavrel.invoke("plugin:secrets|set", { name: "kavrel.suwayomi.pass", value: pw }),
    PASSWORD,
  );
  // The password is read once per run: the page starts again to read the stored one.
  await app.evaluate(() => {
    window.__beforeReload = true;
    location.reload();
  });
  await app.waitFor(
    () => !window.__beforeReload && document.querySelector('.kav-rail button[aria-label="Plugins"]'),
    {
      timeout: 20000,
      what: "the reloaded page's rail",
    },
  );
  await app.openFromRail("Plugins");
  await app.waitFor(
    () =>
      document
        .querySelector('[data-plugin="suwayomi"]')
        ?.textContent.includes("Ready — 3 sources available."),
    {
      timeout: 20000,
      what: "the card connected",
    },
  );
  const linux = await app.evaluate(
    () => document.querySelector('[data-plugin="narrator"]')?.textContent ?? "",
  );
  assert.match(linux, /Available on macOS and Windows for now\./);
  await app.screenshot("page");

  await app.click('[data-plugin="suwayomi"] [data-manage="suwayomi"]');
  const icons = await app.waitFor(
    () => {
      const imgs = [...document.querySelectorAll("[role=dialog] img.plg-chip-icon")];
      return imgs.length === 2 && imgs.map((i) => i.getAttribute("src"));
    },
    { what: "two source icons" },
  );
  for (const src of icons) assert.match(src, /^data:image\/png;base64,/);
  await app.click("[role=dialog] .plg-dialog-buttons button:last-child");
  await app.waitFor(
    () =>
      document.querySelector("[role=dialog] .plg-message")?.textContent ===
      "Connected · v2.1.1867 (r1867) · 3 sources",
    {
      what: "the test's answer",
    },
  );
  assert.equal((await app.evaluate(() => document.documentElement.outerHTML)).includes(PASSWORD), false);
  await app.screenshot("manage");
  await app.key("Escape");
  await app.waitFor(
    () =>
      !document.querySelector("[role=dialog]") &&
      document.activeElement?.getAttribute("data-manage") === "suwayomi",
    {
      what: "the dialog closed, focus on Manage",
    },
  );
});
