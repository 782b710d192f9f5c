// Social and a reader's page in the real window, against the fake maker service: who is online
// (the viewer's picture address refused), the boards, a reader's profile dialog and its full page,
// in the dark theme and then the light one.
import { after, before, test } from "node:test";

import { startFakeService } from "../../e2e/fakeService.mjs";
import { makeLibrary } from "./library.mjs";
import { assert, startKavrel } from "./support.mjs";

let lib;
let service;
let app;
before(async () => {
  lib = await makeLibrary();
  service = await startFakeService();
  const r = service.readers;
  r.online = {
    rows: [
      {
        username: "Mika",
        image_url: "javascript:alert(1)",
        friend: false,
        following: false,
        reading: { id: null, title: "Tide Atlas" },
      },
      { username: "Noor", friend: true, following: true, reading: null },
    ],
    recent: [],
  };
  r.boards["chapters:month"] = {
    rows: [
      { rank: 1, name: "Aki", value: 30 },
      { rank: 2, name: "Mika", value: 12 },
    ],
    me: null,
  };
  app = await startKavrel({
    library: lib.root,
    storage: { "kavrel.theme": "dark" },
    deployment: { serviceOrigin: service.base },
  });
});
after(async () => {
  await app?.stop();
  await service?.close();
  lib?.remove();
});

const onlineNames = () =>
  [...document.querySelectorAll(".soc-online .soc-name")].map((e) => e.textContent).join(",");

test("Social and a reader page, dark then light", { timeout: 180000 }, async () => {
  for (const theme of ["dark", "light"]) {
    if (theme === "light") {
      await app.evaluate(() => {
        localStorage.setItem("kavrel.theme", "light");
        window.__kavrelBeforeReload = true;
        setTimeout(() => location.reload(), 0);
        return true;
      });
      await app.waitFor(() => !window.__kavrelBeforeReload && document.querySelector(".kav-frame"), {
        timeout: 30000,
        what: "the reload",
      });
    }
    await app.openFromRail("Social");
    assert.equal(await app.waitFor(onlineNames, { timeout: 30000, what: "the online readers" }), "Mika,Noor");
    await app.waitFor(() => document.querySelector(".soc-board-card .soc-board-row"), {
      what: "the Most read board",
    });
    assert.equal(
      await app.evaluate(() => document.querySelectorAll(".soc-page img[src^='javascript']").length),
      0,
    );
    await app.screenshot(`social-${theme}`);

    await app.evaluate(() =>
      [...document.querySelectorAll(".soc-online .soc-name")].find((e) => e.textContent === "Mika").click(),
    );
    await app.waitFor(
      () => document.querySelector("[role=dialog] .pf-card .pf-name")?.textContent === "Mika",
      { what: "Mika's profile dialog" },
    );
    // Signed out, the follow button asks to sign in.
    assert.equal(
      await app.evaluate(() => document.querySelector("[role=dialog] .soc-follow")?.textContent),
      "Sign in to follow",
    );
    await app.evaluate(() =>
      [...document.querySelectorAll("[role=dialog] button")]
        .find((b) => b.textContent === "Open full profile")
        .click(),
    );
    const back = await app.waitFor(() => document.querySelector(".soc-reader-page .soc-back")?.textContent, {
      what: "the reader page",
    });
    assert.equal(back, "← Back to Social");
    await app.find(".soc-reader-page .pf-card");
    await app.screenshot(`reader-page-${theme}`);
    await app.click(".soc-reader-page .soc-back");
    await app.find(".soc-page .soc-online");
  }
});
