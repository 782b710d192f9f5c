// What the collections files share: the real core over a generated library, and the one fake maker
// service whose catalogue knows four of the library's titles and one more.
import { mkdirSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before } from "node:test";

import { catalogueRecords, startFakeService } from "./fakeService.mjs";
import { generateLibrary, SERIES } from "./library.mjs";
import { launchBrowser, openLibrary, settleAnimations, startTesthost } from "./support.mjs";

const shots = join(dirname(process.env.KAVREL_TESTHOST ?? "."), "e2e-report");
export const ctx = {};
const TITLES = [SERIES.folders, SERIES.cbz, SERIES.volumes, SERIES.sevenZip, "Quiet Harbour"];

/** The fakes, the test host and the browser, started before the calling file's tests. */
export function startCollections() {
  before(async () => {
    mkdirSync(shots, { recursive: true });
    ctx.root = generateLibrary().root;
    ctx.fake = await startFakeService();
    ctx.records = catalogueRecords(ctx.fake.sync, TITLES);
    ctx.fake.sync.index = ctx.records;
    ctx.host = await startTesthost({ deployment: { serviceOrigin: ctx.fake.base } });
    ctx.browser = await launchBrowser();
  });
  after(async () => {
    await ctx.browser?.close();
    await ctx.host?.stop();
    await ctx.fake?.close().catch(() => {});
    if (ctx.root) rmSync(dirname(ctx.root), { recursive: true, force: true });
  });
}

export const DAY = 86_400_000;
export const stored = (page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem("kavrel.collections") ?? "null"));

export async function open(theme, storage = {}) {
  return openLibrary(ctx.browser, ctx.host, ctx.root, {
    viewport: { width: 1280, height: 860 },
    storage: { "kavrel.theme": theme, ...storage },
    waitFor: SERIES.folders,
  });
}

export const rail = (page, name) => page.locator(`.kav-rail button[aria-label="${name}"]`).click();
export const view = (page) => page.getByTestId("collections-page");
export async function shot(page, name) {
  await settleAnimations(page);
  await page.screenshot({ path: join(shots, `${name}.png`) });
}

export function seededDoc(now) {
  const c = (id, name, ids, createdAt, updatedAt) => ({ id, name, ids, createdAt, updatedAt });
  return {
    status: { 201: "reading", 202: "reading", 203: "planning", 999: "dropped" },
    collections: [
      c("c1", "Weekend reads", ["201", "202", "203", "204", "999"], now - 3 * DAY, now - 2 * 3_600_000),
      c("c2", "Sea stories", ["202", "205"], now - 10 * DAY, now - 10 * DAY),
      c("c3", "Short ones", ["204"], now - DAY, now - 90_000),
      c("c4", "Empty shelf", [], now - 2 * DAY, 0),
    ],
    updatedAt: now - 60_000,
  };
}
