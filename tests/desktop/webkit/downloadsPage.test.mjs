// The Downloads page in the real window: five held downloads with spacing on show the spaced-out
// line and the large-queue warning; one resumed runs at once against the fake Suwayomi and ends
// done, and the next one resumed waits out the spacing with its countdown.
import { after, before, test } from "node:test";

import { startFakeSuwayomi } from "../../e2e/fakeSuwayomi.mjs";
import { makeLibrary } from "./library.mjs";
import { assert, startKavrel } from "./support.mjs";

let lib;
let suwayomi;
let app;

const held = (n, root) => ({
  id: `dl_${n}`,
  title: `Lantern Bay · Vol. 0${n}`,
  matchTitle: "Harbor Lights",
  cover: "",
  series: { title: "Lantern Bay" },
  mangaId: 11,
  libraryRoot: root,
  seriesName: "Lantern Bay",
  format: "cbz",
  nameTemplate: null,
  plan: [{ n, chapters: [n] }],
  deleteLoose: false,
  chaptersFolder: true,
  volumesInRoot: false,
  vols: 1,
  status: "paused",
  progress: null,
  result: null,
  error: "",
  raw: false,
  chapterPull: false,
  force: false,
  addedAt: Date.now(),
  finishedAt: 0,
  attempts: 0,
  retryAt: 0,
  bytes: 0,
  coversMissing: 0,
  skippedPages: [],
});

before(async () => {
  lib = await makeLibrary();
  suwayomi = await startFakeSuwayomi();
  app = await startKavrel({
    library: lib.root,
    storage: { "kavrel.suwayomi.url": suwayomi.base, "kavrel.downloads.spacingSec": "300" },
  });
  // The running queue stores its own list as the page goes, so the held one is written after it.
  await app.evaluate(
    (queue) => {
      addEventListener("pagehide", () => localStorage.setItem("kavrel.downloads.queue", queue));
      window.__queueSeeded = true;
      setTimeout(() => location.reload(), 0);
      return true;
    },
    JSON.stringify([1, 2, 3, 4, 5].map((n) => held(n, lib.root))),
  );
  await app.waitFor(
    () => !window.__queueSeeded && document.querySelector('.kav-rail button[aria-label="Downloads"]'),
    {
      timeout: 30000,
      what: "the page with the held queue",
    },
  );
});
after(async () => {
  await app?.stop();
  await suwayomi?.close();
  lib?.remove();
});

const text = () => document.querySelector(".dl-page")?.textContent ?? "";

test("held downloads, one resumed to done, the next spaced out", { timeout: 150000 }, async () => {
  await app.openFromRail("Downloads");
  await app.waitFor(
    () =>
      document.querySelector(".dl-page")?.textContent.includes("Large queue · 5 series, 5 volumes pending"),
    {
      what: "the large-queue warning",
    },
  );
  assert.match(
    await app.evaluate(text),
    /5 in progress or queued · one at a time, spaced 5 min apart to protect your access/,
  );
  await app.screenshot("held");

  await app.click('.dl-row[data-status="paused"] .dl-buttons button');
  await app.waitFor(() => document.querySelector('.dl-row[data-status="done"]'), {
    timeout: 60000,
    what: "the resumed download done",
  });
  assert.match(await app.evaluate(text), /Finished · 1/);
  await app.click('.dl-row[data-status="paused"] .dl-buttons button');
  const wait = await app.waitFor(
    () => /Starts in (\d+)s/.exec(document.querySelector(".dl-page")?.textContent ?? "")?.[1],
    {
      what: "the countdown",
    },
  );
  assert.ok(Number(wait) > 280 && Number(wait) <= 300, `countdown ${wait}`);
  await app.screenshot("spaced");
});
