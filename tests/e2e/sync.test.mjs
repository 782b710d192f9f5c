// Two browser contexts as two devices of one account, against the real core and the one fake maker
// service: a setting and reading progress made on one reach the other, follows are united at
// sign-in, and signing out empties them.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";

import { startFakeService } from "./fakeService.mjs";
import {
  eventually,
  launchBrowser,
  openLibrary,
  settleAnimations,
  signInThroughPanel,
  startTesthost,
  until,
} from "./support.mjs";

const shots = join(dirname(process.env.KAVREL_TESTHOST ?? "."), "e2e-report");
let fake;
let host;
let browser;
let work;

before(async () => {
  mkdirSync(shots, { recursive: true });
  work = mkdtempSync(join(tmpdir(), "kavrel-sync-"));
  mkdirSync(join(work, "Manga", "Tide Atlas", "Chapter 1"), { recursive: true });
  fake = await startFakeService();
  host = await startTesthost({ deployment: { serviceOrigin: fake.base } });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
  await fake?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

/** A device: the app opened in a context of its own and linked to the account through the panel. */
async function device(storage) {
  const app = await openLibrary(browser, host, join(work, "Manga"), { storage });
  await signInThroughPanel(app.page, fake.base);
  return app;
}

const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);

test(
  "two devices share a setting, progress and follows; sign-out empties follows",
  { timeout: 90000 },
  async () => {
    const progress = {
      "t:tide-atlas": { chapter: "Chapter 1", page: 4, updatedAt: Date.now() },
      "/local/only": { page: 1 },
    };
    const a = await device({
      "kavrel.theme": "light",
      "kavrel.progress": JSON.stringify(progress),
      "kavrel.discover.follows": JSON.stringify(["55"]),
    });
    // A fresh account receives what this device has; its progress and follows go up too.
    await until(() => fake.sync.settings.settings["kavrel.theme"] === "light", "the first push");
    await until(() => fake.sync.progress.entries["t:tide-atlas"]?.page === 4, "the progress push");
    assert.equal(fake.sync.progress.entries["/local/only"], undefined);
    // The follows go up on their own, beside the progress.
    await eventually(() => fake.sync.follows.ids, ["55"]);
    // An edit here is pushed about 3 s after the poll sees it.
    await a.page.evaluate(() => localStorage.setItem("kavrel.reader.fit", "height"));
    await until(() => fake.sync.settings.settings["kavrel.reader.fit"] === "height", "the edit's push");
    await a.page.screenshot({ path: join(shots, "sync-device-a-light.png") });

    // The account also holds a key no device may take.
    fake.sync.settings.settings["kavrel.flows"] = "[]";
    const b = await device({ "kavrel.theme": "dark", "kavrel.discover.follows": JSON.stringify(["77"]) });
    await until(
      async () => (await stored(b.page, "kavrel.reader.fit")) === "height",
      "the setting on device B",
    );
    await eventually(() => stored(b.page, "kavrel.theme"), "light");
    assert.equal(await stored(b.page, "kavrel.flows"), null);
    await eventually(
      async () => JSON.parse((await stored(b.page, "kavrel.progress")) ?? "{}")["t:tide-atlas"]?.page,
      4,
    );
    await until(() => fake.sync.follows.ids.length === 2, "the follows union");
    await eventually(
      async () => JSON.parse((await stored(b.page, "kavrel.discover.follows")) ?? "[]").sort(),
      ["55", "77"],
    );
    await settleAnimations(b.page);
    await b.page.screenshot({ path: join(shots, "sync-device-b-synced-light.png") });

    await b.page.getByRole("button", { name: /^Account: / }).click();
    await b.page.getByRole("menuitem", { name: "Sign out" }).click();
    await b.page.getByRole("button", { name: "Sign in", exact: true }).waitFor();
    await eventually(() => stored(b.page, "kavrel.discover.follows"), null);
    a.clean();
    b.clean();
    await a.page.context().close();
    await b.page.context().close();
  },
);
