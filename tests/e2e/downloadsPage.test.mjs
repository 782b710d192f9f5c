// The Downloads page in the browser against the real core and the fake Suwayomi: a stored queue
// runs, a pause spaces out the next start with its countdown, the warning of a large queue, a
// done volume moved to the trash under the test's HOME, and the account's history by day.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";

import { startFakeService } from "./fakeService.mjs";
import { defaultManga, png, startFakeSuwayomi } from "./fakeSuwayomi.mjs";
import { launchBrowser, openLibrary, settleAnimations, startTesthost, until } from "./support.mjs";

const shots = join(dirname(process.env.KAVREL_TESTHOST ?? "."), "e2e-report");
const LONG = 41;

let suwayomi;
let service;
let host;
let browser;
let work;

before(async () => {
  mkdirSync(shots, { recursive: true });
  work = mkdtempSync(join(tmpdir(), "kavrel-downloads-"));
  // A long series, so a download is still running when the test pauses it.
  const long = {
    id: LONG,
    source: "101",
    title: "Long Tide",
    author: "Ren Oda",
    chapters: Array.from({ length: 120 }, (_, i) => ({ number: i + 1, pageCount: 8 })),
  };
  suwayomi = await startFakeSuwayomi({ manga: [...defaultManga(), long] });
  service = await startFakeService();
  host = await startTesthost({ deployment: { serviceOrigin: service.base } });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
  await suwayomi?.close();
  await service?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

async function shot(page, name) {
  await settleAnimations(page);
  await page.screenshot({ path: join(shots, `downloads-${name}.png`) });
}

const item = (over) => ({
  id: `dl_${over.n}`,
  title: over.title ?? "Harbor Lights",
  matchTitle: over.title ?? "Harbor Lights",
  cover: "",
  series: { title: over.title ?? "Harbor Lights" },
  mangaId: 11,
  libraryRoot: over.root,
  seriesName: null,
  format: "cbz",
  nameTemplate: null,
  plan: [{ n: over.n, chapters: [over.n] }],
  deleteLoose: false,
  chaptersFolder: true,
  volumesInRoot: false,
  vols: 1,
  status: "queued",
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
  ...over,
});

async function openDownloads(root, storage) {
  const app = await openLibrary(browser, host, root, {
    storage: { "kavrel.suwayomi.url": suwayomi.base, ...storage },
  });
  await app.page.getByRole("button", { name: "Downloads", exact: true }).click();
  await app.page.getByRole("heading", { name: "Downloads", level: 1 }).waitFor();
  return app;
}

test("an empty queue invites to Discover", { timeout: 60000 }, async () => {
  const root = join(work, "empty");
  mkdirSync(root, { recursive: true });
  for (const theme of ["light", "dark"]) {
    const { page, clean } = await openDownloads(root, { "kavrel.theme": theme });
    await page.getByRole("heading", { name: "No downloads yet" }).waitFor();
    await page.getByText("Nothing in the queue · one at a time").waitFor();
    await shot(page, `empty-${theme}`);
    clean();
    await page.context().close();
  }
});

test(
  "a paused download spaces out the next start, with the warning of a large queue",
  { timeout: 120000 },
  async () => {
    for (const theme of ["light", "dark"]) {
      const root = join(work, `queue-${theme}`);
      mkdirSync(root, { recursive: true });
      const queue = [
        item({
          n: 1,
          root,
          title: "Long Tide",
          mangaId: LONG,
          plan: [{ n: 1, chapters: Array.from({ length: 120 }, (_, i) => i + 1) }],
        }),
        ...[2, 3, 4, 5, 6].map((n) => item({ n, root })),
      ];
      const { page, clean } = await openDownloads(root, {
        "kavrel.theme": theme,
        "kavrel.downloads.spacingSec": "300",
        "kavrel.downloads.queue": JSON.stringify(queue),
      });
      await page
        .getByText("6 in progress or queued · one at a time, spaced 5 min apart to protect your access")
        .waitFor();
      await page.getByText("Large queue · 6 series, 6 volumes pending").waitFor();
      await page.getByText("Spacing is currently off.", { exact: false }).waitFor({ state: "detached" });
      const lead = page.locator(".dl-row.lead");
      await lead.getByText("Downloading", { exact: true }).waitFor({ timeout: 15000 });
      await shot(page, `active-${theme}`);
      await lead.getByRole("button", { name: "Pause" }).click();

      // The paused run counts as the last download: the next one waits out the spacing.
      const paused = page.locator('.dl-row[data-status="paused"]');
      await paused.getByText("Paused", { exact: true }).waitFor({ timeout: 15000 });
      const starts = page.getByText(/^Starts in \d+s$/);
      await starts.waitFor();
      const first = Number((await starts.textContent()).match(/\d+/)[0]);
      assert.ok(first > 290 && first <= 300, `countdown ${first}`);
      await until(
        async () => Number(((await starts.textContent()) ?? "").match(/\d+/)?.[0]) < first,
        "the countdown moves",
      );
      await page.getByText("6 in progress or queued", { exact: false }).waitFor();
      await shot(page, `spaced-${theme}`);

      await paused.getByRole("button", { name: "Resume" }).click();
      // Queued again at its place, first: within the spacing it waits, and the countdown is its own.
      const rows = page.locator(".dl-row");
      // The resumed item's own row, not a countdown the next one showed before.
      await rows
        .first()
        .filter({ hasText: "Long Tide" })
        .getByText(/^Starts in \d+s$/)
        .waitFor();
      await rows.nth(1).getByText("Queued", { exact: true }).waitFor();
      assert.equal(await page.locator('.dl-row[data-status="active"]').count(), 0);
      clean();
      await page.context().close();
    }
  },
);

test(
  "select mode moves a downloaded volume to the trash and leaves the rest",
  { timeout: 90000 },
  async () => {
    const root = join(work, "lib");
    const folder = join(root, "Harbor Lights");
    const volumes = join(folder, "volumes cbz");
    mkdirSync(volumes, { recursive: true });
    const pages = mkdtempSync(join(tmpdir(), "kavrel-pages-"));
    writeFileSync(join(pages, "001.png"), png(40, 60));
    const file = (n) => join(volumes, `Harbor Lights - Vol.0${n}.cbz`);
    for (const n of [3, 4]) execFileSync("zip", ["-q", "-j", file(n), join(pages, "001.png")]);
    rmSync(pages, { recursive: true, force: true });
    const done = (n, over = {}) =>
      item({
        n,
        root,
        status: "done",
        finishedAt: Date.now() - n * 60000,
        bytes: 2 * 1024 * 1024,
        result: { series_path: folder, volumes: [{ n, range: String(n), chapters: [n], file: file(n) }] },
        ...over,
      });
    const queue = [
      done(3),
      done(4),
      // loose chapters wrote no volume files: selecting it only takes its row away
      done(5, {
        title: "Harbor Lights · 1 chapter",
        raw: true,
        chapterPull: true,
        result: { series_path: folder, volumes: [] },
      }),
    ];
    for (const theme of ["light", "dark"]) {
      const { page, clean } = await openDownloads(root, {
        "kavrel.theme": theme,
        "kavrel.downloads.queue": JSON.stringify(queue),
      });
      await page.getByText("Finished · 3").waitFor();
      const loose = page.locator(".dl-row", { hasText: "Harbor Lights · 1 chapter" });
      await loose.getByText("Loose chapters downloaded (not packed).", { exact: false }).waitFor();
      assert.equal(await loose.getByRole("button", { name: "Delete downloaded files" }).count(), 0);
      await page.getByRole("button", { name: "Select", exact: true }).click();
      await shot(page, `select-${theme}`);
      if (theme === "dark") {
        clean();
        await page.context().close();
        break;
      }
      await page.getByRole("checkbox", { name: "Select Harbor Lights", exact: true }).first().check();
      await page.getByRole("checkbox", { name: "Select Harbor Lights · 1 chapter" }).check();
      await page.getByText("2 selected").waitFor();
      await page.getByRole("button", { name: "Delete 2" }).click();
      const confirm = page.getByRole("dialog", { name: "Delete 2 downloads?" });
      await confirm
        .getByText("The files go to your system Recycle Bin, so you can restore them from there.")
        .waitFor();
      await shot(page, `confirm-${theme}`);
      await confirm.getByRole("button", { name: "Move to Recycle Bin" }).click();
      await page.getByText("Moved 2 downloads to the Recycle Bin.").waitFor();
      await page.getByText("Finished · 1").waitFor();
      // Vol. 03 went to the trash, Vol. 04 and the series folder stayed.
      assert.equal(existsSync(file(3)), false);
      assert.equal(existsSync(file(4)), true);
      const trash = join(host.home, "data", "Trash", "files");
      await until(
        () => existsSync(trash) && readdirSync(trash).some((f) => f.startsWith("Harbor Lights - Vol.03")),
        "the volume in the trash",
      );
      clean();
      await page.context().close();
    }
  },
);

test(
  "the history groups the account's downloads by day and marks another device's",
  { timeout: 60000 },
  async () => {
    const root = join(work, "hist");
    mkdirSync(root, { recursive: true });
    const mine = await host.call("device_id", {});
    const today = Date.now();
    const yesterday = today - 24 * 3600 * 1000;
    service.sync.downloads.items.push(
      {
        id: "a",
        title: "Harbor Lights",
        cover: "",
        volumes: 2,
        chapters: 12,
        at: today,
        raw: false,
        device: mine,
      },
      {
        id: "b",
        title: "Long Tide",
        cover: "",
        volumes: 0,
        chapters: 3,
        at: yesterday,
        raw: true,
        device: "another-device",
      },
    );
    for (const theme of ["light", "dark"]) {
      const { page, clean } = await openLibrary(browser, host, root, { storage: { "kavrel.theme": theme } });
      await page.getByRole("button", { name: "Sign in", exact: true }).click();
      const panel = page.getByRole("dialog", { name: "Sign in" });
      await panel.getByText("Waiting for approval in browser…").waitFor({ timeout: 15000 });
      const code = (await panel.locator(".signin-code").textContent()).trim();
      await fetch(`${service.base}/api/desktop/approve`, {
        method: "POST",
        headers: { "Content-Type": "application/json", Authorization: "Bearer web-session" },
        body: JSON.stringify({ code }),
      });
      await panel.waitFor({ state: "detached", timeout: 10000 });
      await page.getByRole("button", { name: "Downloads", exact: true }).click();
      const history = page.getByRole("region", { name: "History" });
      await history.getByRole("heading", { name: "Today" }).waitFor({ timeout: 15000 });
      await history.getByRole("heading", { name: "Yesterday" }).waitFor();
      await history.getByText("2 volumes · 12 ch").waitFor();
      await history.getByText("loose chapters · 3 ch").waitFor();
      assert.equal(await history.getByText("Another device").count(), 1);
      assert.equal(
        await history.getByText("Another device").getAttribute("title"),
        "Downloaded on another device",
      );
      await history.getByText("2 of 2").waitFor();
      await shot(page, `history-${theme}`);
      clean();
      await page.context().close();
    }
  },
);
