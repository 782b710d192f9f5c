// The centre behind the rail's bell, the title bar's meter and a news banner in the real window.
// The shell reaches only its compiled-in service, so the banner comes from the stored news.
import { after, before, test } from "node:test";

import { makeLibrary } from "./library.mjs";
import { assert, startKavrel } from "./support.mjs";

const NEWS = [
  {
    id: "w1",
    title: "Reading lists are here",
    body: "Keep series together",
    url: "https://kavrel.example/lists",
    cta: "See how",
    date: "2026-12-20",
    starts: "",
    ends: "",
    banner: true,
    news: true,
    tone: "info",
    audience: "all",
    minVersion: "",
    maxVersion: "",
  },
];

let lib;
let app;
before(async () => {
  lib = await makeLibrary();
  app = await startKavrel({ library: lib.root, storage: { "kavrel.news.cache": JSON.stringify(NEWS) } });
});
after(async () => {
  await app?.stop();
  lib?.remove();
});

test(
  "the meter's panel opens, a news banner shows and the bell opens the centre",
  { timeout: 90000 },
  async () => {
    // The library's spotlight holds the banner as its pill; other pages show it as the line.
    await app.find(".nt-line .nt-title, .lib-spotlight .nt-pill .nt-title");
    await app.click(".sm-btn");
    // The rows come with the meter's sampling of the processes, which may follow the panel.
    const rows = await app.waitFor(
      () => {
        const text = document.querySelector(
          '[role=dialog][aria-label="Resource use by process"]',
        )?.textContent;
        return text?.includes("The app itself") && text;
      },
      { what: "the meter's panel with the program's row" },
    );
    assert.match(rows, /In the meter.*The app itself.*This computer: /);
    await app.screenshot("meter");
    await app.key("Escape");
    await app.click(".kav-rail .rail-bell");
    const tab = await app.waitFor(
      () =>
        document.querySelector('[role=dialog][aria-label="Notifications"] [role=tab][aria-selected=true]')
          ?.textContent,
      { what: "the centre" },
    );
    assert.match(tab, /^News/);
    await app.screenshot("centre");
    await app.key("Escape");
    await app.waitFor(
      () =>
        !document.querySelector('[role=dialog][aria-label="Notifications"]') &&
        document.activeElement?.classList.contains("rail-bell"),
      { what: "the centre closed, focus on the bell" },
    );
  },
);
