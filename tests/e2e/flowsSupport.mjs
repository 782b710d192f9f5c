// What the Flows files share: the real core over a library with a repeated credits page, the fake
// Suwayomi and catalogue service, a browser, and the steps and stored flows the tests start from.
import { readdirSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before } from "node:test";

import { CREDITS, generateDuplicatesLibrary } from "./duplicatesLibrary.mjs";
import { startFakeService } from "./fakeService.mjs";
import { startFakeSuwayomi } from "./fakeSuwayomi.mjs";
import { closeAll, launchBrowser, openLibrary, settleAnimations, startTesthost } from "./support.mjs";

const shots = join(dirname(process.env.KAVREL_TESTHOST ?? "."), "e2e-report");
export const ctx = {};

const chapters = (from, to) =>
  Array.from({ length: to - from + 1 }, (_, i) => ({ number: from + i, pageCount: 2 }));

/** The fakes, the test host and the browser, started before the calling file's tests. */
export function startFlows() {
  before(async () => {
    ctx.lib = generateDuplicatesLibrary();
    ctx.suwayomi = await startFakeSuwayomi({
      manga: [{ id: 71, source: "101", title: "Tide Runner", author: "Ana Reyes", chapters: chapters(1, 3) }],
    });
    ctx.service = await startFakeService();
    Object.assign(ctx.service.sync, {
      index: [
        { id: 701, title: "Tide Runner", status: "Ongoing", author: "Ana Reyes" },
        {
          id: 702,
          title: CREDITS,
          status: "Completed",
          author: "Lantern Team",
          description: "Credits everywhere.",
        },
      ],
      plans: {},
    });
    ctx.host = await startTesthost({ deployment: { serviceOrigin: ctx.service.base } });
    ctx.browser = await launchBrowser();
  });
  after(() => closeAll(ctx));
}

export const open = (storage = {}, viewport = { width: 1400, height: 900 }) =>
  openLibrary(ctx.browser, ctx.host, ctx.lib.root, {
    viewport,
    storage: { "kavrel.suwayomi.url": ctx.suwayomi.base, ...storage },
    waitFor: CREDITS,
  });

export async function goFlows(page) {
  await page.locator(".kav-rail").getByRole("button", { name: "Tools" }).click();
  await page.getByRole("menuitem", { name: /Flows/ }).click();
  await page.locator(".fl-page").waitFor();
}

export const shot = async (page, name) => {
  await settleAnimations(page);
  await page.screenshot({ path: join(shots, `flows-${name}.png`) });
};

export const storedFlows = (page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem("kavrel.flows") ?? "[]"));
export const storedRun = (page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem("kavrel.flows.run") ?? "null"));

export function filesUnder(dir) {
  const out = [];
  const walk = (d) => {
    for (const name of readdirSync(d)) {
      const p = join(d, name);
      if (statSync(p).isDirectory()) walk(p);
      else out.push(p.slice(dir.length + 1));
    }
  };
  walk(dir);
  return out.sort();
}

export async function addSeries(page, query, title) {
  const settings = page.getByLabel("Flow settings");
  await settings.getByRole("button", { name: "Add", exact: true }).click();
  const picker = page.getByRole("dialog", { name: "Add series" });
  await picker.getByPlaceholder("Search series…").fill(query);
  await picker
    .getByRole("button", { name: new RegExp(`^${title}`) })
    .first()
    .click();
  await picker.waitFor({ state: "detached" });
}

/** Flows stored before the page opens, with node ids of their own. */
export function node(id, blockType, group, params = {}, x = 80, y = 150) {
  return { id, type: "flowNode", position: { x, y }, data: { blockType, group, params } };
}
export const START = node("start", "start", "trigger", {}, 80, 32);
export const link = (source, target, sourceHandle) => ({
  id: `e_${source}_${target}`,
  source,
  target,
  sourceHandle,
});
export function storedFlow(id, name, nodes, edges, targets, extra = {}) {
  return {
    id,
    name,
    enabled: true,
    triggers: [{ type: "manual" }],
    graph: { nodes: [START, ...nodes], edges },
    targets,
    ...extra,
  };
}
export const onDisk = (title) => ({ title, catalogId: null, path: join(ctx.lib.root, title) });
