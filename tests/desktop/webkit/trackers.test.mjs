// Tracking in the real window: MangaBaka connects by token in the tracker manager, and reading on
// past the end of a chapter sends the chapter to the fake site.
import { after, before, test } from "node:test";

import { startFakeMangaBaka } from "../../e2e/fakeTrackers.mjs";
import { makeLibrary } from "./library.mjs";
import { assert, startKavrel } from "./support.mjs";

let lib;
let baka;
let app;
before(async () => {
  lib = await makeLibrary();
  baka = await startFakeMangaBaka({ series: [{ id: 21, title: "Paper Moon", chapters: 2 }] });
  app = await startKavrel({
    library: lib.root,
    deployment: { mangabakaApi: `${baka.base}/v1` },
    storage: { "kavrel.plugins.seen": JSON.stringify({ tracking: "0.1.0" }) },
  });
});
after(async () => {
  await app?.stop();
  await baka?.close();
  lib?.remove();
});

const byText = (selector, text) =>
  app.waitFor((sel, t) => [...document.querySelectorAll(sel)].find((e) => e.textContent.includes(t)), {
    args: [selector, text],
    what: `"${text}"`,
  });

test("MangaBaka connects by token and hears of a chapter read", { timeout: 150000 }, async () => {
  await app.openFromRail("Plugins");
  await app.click(await byText("[data-plugin=tracking] button", "Connect a tracker"));
  await app.click(await byText(".trk-nav-item", "MangaBaka"));
  const field = await app.find(".trk-signin input[type=password]");
  // The field is React's: its value goes in through the native setter and an input event.
  await app.evaluate((el) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, "mb-token");
    el.dispatchEvent(new Event("input", { bubbles: true }));
  }, field);
  await app.click(await byText(".trk-signin button[type=submit]", "Connect MangaBaka"));
  await byText(".trk-pane strong", "bakauser");
  await app.screenshot("manager-connected");
  await app.click(".trk-manager .trk-close");
  await app.waitFor(() => !document.querySelector(".trk-manager"), { what: "the manager to close" });
  await byText("[data-plugin=tracking] .trk-card-row", "MangaBaka");
  await app.screenshot("card-connected");

  // Read chapter 1 to its end and turn into chapter 2.
  await app.openFromRail("Library");
  await app.click('.lib-card-open[aria-label="Paper Moon"]');
  await app.find(".ser-hero .ser-title");
  // The hero's own Read button (the compact bar has one too); a press made while the view was
  // still settling is made again, as a user would, but only while the series view still shows
  // the button: once it is gone the reader is on its way, however slowly it comes.
  for (let attempt = 1; ; attempt++) {
    await app.click(".ser-hero .ser-read");
    try {
      await app.find(".reader-root", { timeout: 8000 });
      break;
    } catch (err) {
      if (!(await app.evaluate(() => !!document.querySelector(".ser-hero .ser-read")))) {
        await app.find(".reader-root", { timeout: 30000 });
        break;
      }
      if (attempt === 3) {
        await app.screenshot("reader-not-open");
        throw err;
      }
    }
  }
  await app.find("[data-testid=reader-counter]", { timeout: 30000 });
  await app.key("End");
  await app.key("ArrowRight");
  await app.waitFor(
    () =>
      /^Ch(apter)?\.? ?2|2 ·/.test(
        document.querySelector("[data-testid=reader-counter]")?.textContent ?? "",
      ) || JSON.parse(localStorage.getItem("kavrel.progress") ?? "{}")["t:paper-moon"]?.read >= 1,
    {
      timeout: 20000,
      what: "chapter 1 read to its end",
    },
  );
  await app.evaluate(() => window.dispatchEvent(new Event("online")));
  const end = Date.now() + 40000;
  while (!baka.entries.get(21) && Date.now() < end) await new Promise((r) => setTimeout(r, 200));
  const seen = await app.evaluate(() => [
    localStorage.getItem("kavrel.progress"),
    localStorage.getItem("kavrel.mangabaka.queue"),
    localStorage.getItem("kavrel.mangabaka.links"),
  ]);
  assert.equal(
    baka.entries.get(21)?.progress_chapter,
    1,
    JSON.stringify({ seen, requests: baka.requests.map((r) => r.method + " " + r.url) }),
  );
  assert.equal(baka.entries.get(21)?.state, "reading");
  await app.screenshot("reader-after-send");
});
