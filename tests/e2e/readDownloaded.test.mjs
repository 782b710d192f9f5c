// "Read {title} now" on the Downloads page opens the lowest planned volume the download wrote, not
// the series' start: a series of two CBZ volumes (chapter folders inside), a done download of Vol. 2.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { drawPage } from "./readingLibrary.mjs";
import { launchBrowser, openLibrary, settleAnimations, startTesthost } from "./support.mjs";

const shots = process.env.KAVREL_E2E_SHOTS || join(tmpdir(), "kavrel-e2e-shots");

let host;
let browser;
let root;
let series;
before(async () => {
  mkdirSync(shots, { recursive: true });
  root = mkdtempSync(join(tmpdir(), "kavrel-e2e-readvol-"));
  series = join(root, "Moon Tide");
  mkdirSync(series);
  for (const [v, chapters] of [
    [1, [1, 2]],
    [2, [3, 4]],
  ]) {
    const work = mkdtempSync(join(tmpdir(), "kavrel-e2e-readvol-pages-"));
    for (const c of chapters) {
      mkdirSync(join(work, `Chapter ${c}`));
      await drawPage(join(work, `Chapter ${c}`, "001.jpg"), `V${v} C${c}`);
    }
    execFileSync("zip", ["-0", "-q", "-r", join(series, `Moon Tide v0${v}.cbz`), "."], { cwd: work });
    rmSync(work, { recursive: true, force: true });
  }
  host = await startTesthost();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

test("Read now on a finished download opens the volume it brought", { timeout: 60000 }, async () => {
  const done = {
    id: "dl_1",
    title: "Moon Tide",
    matchTitle: "Moon Tide",
    cover: "",
    series: { title: "Moon Tide" },
    mangaId: 7,
    libraryRoot: root,
    seriesName: "Moon Tide",
    format: "cbz",
    nameTemplate: null,
    plan: [{ n: 2, chapters: [3, 4] }],
    deleteLoose: false,
    chaptersFolder: true,
    volumesInRoot: false,
    vols: 1,
    status: "done",
    progress: null,
    result: { series_path: series, volumes: [{ n: 2, range: "3-4", chapters: [3, 4], file: "" }] },
    error: "",
    raw: false,
    chapterPull: false,
    force: false,
    addedAt: Date.now() - 60000,
    finishedAt: Date.now(),
    attempts: 1,
    retryAt: 0,
    bytes: 1000,
    coversMissing: 0,
    skippedPages: [],
  };
  const { page, clean } = await openLibrary(browser, host, root, {
    storage: { "kavrel.downloads.queue": JSON.stringify([done]) },
    waitFor: "Moon Tide",
  });
  await page.getByRole("button", { name: "Downloads", exact: true }).click();
  await page.getByRole("button", { name: "Read Moon Tide now" }).click();
  // Vol. 2 begins with the series' third chapter.
  await page.locator(".reader-stage[data-chapter='2'][data-page='0']").waitFor({ timeout: 15000 });
  await page.locator(".reader-page-img").first().waitFor();
  await settleAnimations(page);
  await page.screenshot({ path: join(shots, "read-downloaded-volume.png") });
  clean();
  await page.context().close();
});
