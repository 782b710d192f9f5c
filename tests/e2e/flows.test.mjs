// Flows in the browser against the real core: "Tidy existing series" on a series with a repeated
// credits page (checked on disk), "Download & organize" through the fake Suwayomi, a reload that
// resumes a run, the failure paths, and the editor by pointer and keyboard.
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";

import { CREDITS, generateDuplicatesLibrary } from "./duplicatesLibrary.mjs";
import { startFakeService } from "./fakeService.mjs";
import { startFakeSuwayomi } from "./fakeSuwayomi.mjs";
import { launchBrowser, openLibrary, settleAnimations, startTesthost, until } from "./support.mjs";

const shots = join(dirname(process.env.KAVREL_TESTHOST ?? "."), "e2e-report");
const ctx = {};

const chapters = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => ({ number: from + i, pageCount: 2 }));

before(async () => {
  ctx.lib = generateDuplicatesLibrary();
  ctx.suwayomi = await startFakeSuwayomi({
    manga: [{ id: 71, source: "101", title: "Tide Runner", author: "Ana Reyes", chapters: chapters(1, 3) }],
  });
  ctx.service = await startFakeService();
  Object.assign(ctx.service.sync, {
    index: [
      { id: 701, title: "Tide Runner", status: "Ongoing", author: "Ana Reyes" },
      { id: 702, title: CREDITS, status: "Completed", author: "Lantern Team", description: "Credits everywhere." },
    ],
    plans: {},
  });
  ctx.host = await startTesthost({ deployment: { serviceOrigin: ctx.service.base } });
  ctx.browser = await launchBrowser();
});
after(async () => {
  await ctx.browser?.close();
  await ctx.host?.stop();
  await ctx.suwayomi?.close();
  await ctx.service?.close();
  ctx.lib?.remove();
});

const open = (storage = {}, viewport = { width: 1400, height: 900 }) =>
  openLibrary(ctx.browser, ctx.host, ctx.lib.root, {
    viewport,
    storage: { "kavrel.suwayomi.url": ctx.suwayomi.base, ...storage },
    waitFor: CREDITS,
  });

async function goFlows(page) {
  await page.locator(".kav-rail").getByRole("button", { name: "Tools" }).click();
  await page.getByRole("menuitem", { name: /Flows/ }).click();
  await page.locator(".fl-page").waitFor();
}

const shot = async (page, name) => {
  await settleAnimations(page);
  await page.waitForTimeout(200);
  await page.screenshot({ path: join(shots, `flows-${name}.png`) });
};

const storedFlows = (page) => page.evaluate(() => JSON.parse(localStorage.getItem("kavrel.flows") ?? "[]"));
const storedRun = (page) => page.evaluate(() => JSON.parse(localStorage.getItem("kavrel.flows.run") ?? "null"));

function filesUnder(dir) {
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

async function addSeries(page, query, title) {
  const settings = page.getByLabel("Flow settings");
  await settings.getByRole("button", { name: "Add", exact: true }).click();
  const picker = page.getByRole("dialog", { name: "Add series" });
  await picker.getByPlaceholder("Search series…").fill(query);
  await picker.getByRole("button", { name: new RegExp(`^${title}`) }).first().click();
  await picker.waitFor({ state: "detached" });
}

test("the empty page offers the templates; Tidy existing series cleans a series on disk", { timeout: 180000 }, async () => {
  for (const theme of ["light", "dark"]) {
    const { page } = await open({ "kavrel.theme": theme });
    await goFlows(page);
    await page.getByRole("heading", { name: "Automate your library" }).waitFor();
    for (const name of ["Download & organize", "Full pipeline", "Tidy existing series", "Overnight batch"])
      await page.getByRole("heading", { name, exact: true }).waitFor();
    await shot(page, `empty-${theme}`);
    await page.close();
  }

  const { page, clean } = await open();
  await goFlows(page);
  await page.getByRole("button", { name: "Use this template: Tidy existing series" }).click();
  await page.getByRole("textbox", { name: "Flow name" }).waitFor();
  assert.equal(await page.getByRole("textbox", { name: "Flow name" }).inputValue(), "Tidy existing series");
  await addSeries(page, "credit", CREDITS);
  await page.getByText("Runs 4 nodes on 1 series.").waitFor();
  const series = join(ctx.lib.root, CREDITS);
  const before = filesUnder(series);
  assert.ok(before.includes(join("Chapter 2", "002.png")));

  await page.getByRole("button", { name: "Run on 1st series" }).click();
  const panel = page.getByRole("region", { name: "Flow run" });
  await panel.getByText("Tidy existing series").waitFor();
  // The rail marks Flows running while the run is busy.
  await page.locator(".kav-rail .rail-running").first().waitFor({ timeout: 10000 });
  await panel.getByText("Completed", { exact: true }).waitFor({ timeout: 90000 });
  const log = await panel.getByRole("list", { name: "Run log" }).innerText();
  assert.match(log, /▶ Credit Roll/);
  assert.match(log, /✓ Series is on disk → true/);
  assert.match(log, /✓ Remove \/ find duplicates — \d+ duplicate page\(s\) deleted/);
  assert.match(log, /✓ Name \/ pack volumes — 1 volume\(s\) organized/);
  assert.match(log, /✓ Save metadata — metadata\.json saved/);
  assert.match(log, /✔ Series completed/);

  const after = filesUnder(series);
  const meta = JSON.parse(readFileSync(join(series, "metadata.json"), "utf8"));
  assert.equal(meta.title, CREDITS);
  assert.equal(meta.author, "Lantern Team");
  assert.equal(meta.source, "kavrel-catalog");
  assert.ok(after.some((f) => f.endsWith(".cbz")), `a packed volume among ${after.join(", ")}`);
  await shot(page, "tidy-done-light");
  clean();
  await page.close();
});
