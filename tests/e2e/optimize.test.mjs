// The Optimize page end to end against the real optimizer: a series' pages become WebP in an
// "optimized …" folder with its savings shown and undone; a queue goes on past a failing series; an
// optimize started behind an organize run waits for it; the page works by keyboard alone.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { openLibrary, shortcut, shot, tabTo, withLibraryHost } from "./organizeSupport.mjs";

const ctx = withLibraryHost(
  {
    "Opt Alpha": 3,
    "Opt Gamma": 2,
    "Opt Keys": 2,
    "Slow Covers": 2,
    "Opt Waiting": 2,
  },
  { width: 500, height: 750, sevenZip: ["Opt Broken"] },
  { slow: ["Slow Covers"], delayMs: 4000 },
);

const OUT = "optimized images (webp)";
const outDir = (name) => join(ctx.lib.root, name, OUT);

/** The app on the Optimize page; `series` is opened first so the page starts from it. */
async function openOptimize(series, options = {}) {
  // Two encoder threads keep the other browser tests, which run beside these, responsive.
  const app = await openLibrary(ctx.browser, ctx.host, ctx.lib.root, {
    ...options,
    storage: { "kavrel.optimize.threads": "2" },
  });
  const card = app.page.getByRole("button", { name: series ?? "Opt Alpha", exact: true }).first();
  await card.waitFor({ timeout: 15000 });
  if (series) {
    await card.click();
    await app.page.locator("[data-testid=series-view]").waitFor();
  }
  await shortcut(app.page, "4", "optimize-page");
  return app;
}

const row = (page, title) => page.getByRole("checkbox", { name: new RegExp(`^${title}\\b`) });

test(
  "one series: its size, the estimate, the optimized folder and its undo",
  { timeout: 90000 },
  async () => {
    const { page, clean } = await openOptimize("Opt Alpha");
    const now = page.getByTestId("opt-now");
    await now.getByText("6 images · average", { exact: false }).waitFor({ timeout: 15000 });
    assert.match(await now.innerText(), /Mostly 500×750/);
    // The recommendation of pages no wider than 2400 px: WebP q82 without a size limit.
    assert.equal(await page.getByRole("button", { name: "Original" }).getAttribute("aria-pressed"), "true");
    await page.getByTestId("opt-estimate").getByText("≈", { exact: false }).waitFor({ timeout: 20000 });
    assert.match(
      await page.getByTestId("opt-estimate").innerText(),
      /about \d+% (smaller|larger), whole folder|about the same size/,
    );
    await shot(page, "optimize-before");

    await page.getByRole("button", { name: "Optimize images" }).click();
    const result = page.getByTestId("opt-result");
    await result.waitFor({ timeout: 60000 });
    await shot(page, "optimize-done");
    assert.match(await result.innerText(), /^6 images optimized · about \d+% smaller/);
    const pages = readdirSync(outDir("Opt Alpha"), { recursive: true }).filter((n) => n.endsWith(".webp"));
    assert.equal(pages.length, 6);
    for (const p of pages) execFileSync("webpinfo", ["-quiet", join(outDir("Opt Alpha"), p)]);
    await page.getByText(/· optimized −[\d.]+ [KM]B \(−\d+%\)/).waitFor();

    await page.getByRole("button", { name: "Undo (delete output)" }).click();
    await page.getByText(`Delete the “${OUT}” folder? Originals stay untouched.`).waitFor();
    await page.getByRole("button", { name: "Yes, delete" }).click();
    await page.getByText("Optimized output removed.").waitFor();
    assert.equal(existsSync(outDir("Opt Alpha")), false);
    assert.equal(await page.evaluate(() => localStorage.getItem("kavrel.optimize.history")), "[]");
    await shot(page, "optimize-undone");
    clean();
  },
);

test("a queue goes on past a series that fails", { timeout: 90000 }, async () => {
  const { page, clean } = await openOptimize(null, {
    expected: ["optimize_images"],
  });
  for (const t of ["Opt Alpha", "Opt Broken", "Opt Gamma"]) await row(page, t).check();
  await page.getByRole("button", { name: "Optimize selected (3)" }).click();
  await page.getByTestId("opt-batch").waitFor({ timeout: 60000 });
  await shot(page, "optimize-queue-done");
  assert.equal(
    await page.getByRole("alert").innerText(),
    "1 series stopped with an error — press Optimize again to resume where it left off.\n" +
      "Opt Broken: No image files or CBZ/ZIP archives found.",
  );
  assert.match(
    await page.getByTestId("opt-batch").innerText(),
    /^Batch summary\n2 series · 10 files · 10 images/,
  );
  assert.equal(existsSync(outDir("Opt Alpha")), true);
  assert.equal(existsSync(outDir("Opt Gamma")), true);
  clean();
});

test("an optimize started while an organize runs waits for it", { timeout: 90000 }, async () => {
  const { page, clean } = await openOptimize(null);
  await shortcut(page, "3", "organize-page");
  await page.getByRole("checkbox", { name: /^Slow Covers\b/ }).check();
  await page.getByRole("switch", { name: "Add volume covers" }).click();
  await page.getByRole("button", { name: "Organize selected (1)" }).click();
  // The cover step waits on the slow fake MangaDex while the optimize is asked for.
  await page.getByTestId("org-label").getByText("Adding covers…").waitFor({ timeout: 20000 });
  await shortcut(page, "4", "optimize-page");
  await row(page, "Opt Waiting").check();
  await page.getByRole("button", { name: "Optimize selected (1)" }).click();
  await page.getByTestId("opt-label").getByText("Waiting for Covers · Slow Covers to finish…").waitFor();
  await shot(page, "optimize-waiting");
  await page.getByTestId("opt-batch").waitFor({ timeout: 60000 });
  assert.equal(existsSync(outDir("Opt Waiting")), true);
  assert.equal(readdirSync(join(ctx.lib.root, "Slow Covers", "volumes cbz")).length, 1);
  clean();
});

test("the page by keyboard alone, undone from the history", { timeout: 90000 }, async () => {
  const { page, clean } = await openOptimize(null);
  await page.locator("[data-testid=optimize-page]").focus();
  await tabTo(page, /^\s*Opt Keys/);
  await page.keyboard.press("Space");
  await tabTo(page, /^Optimize selected \(1\)/);
  await page.keyboard.press("Enter");
  await page.getByTestId("opt-batch").waitFor({ timeout: 60000 });
  assert.equal(existsSync(outDir("Opt Keys")), true);
  await tabTo(page, /^History/);
  await page.keyboard.press("Enter");
  const dialog = page.getByRole("dialog");
  await dialog.waitFor();
  assert.match(
    await dialog.locator(".tool-history-text").first().innerText(),
    /^Opt Keys\n4 files · WEBP q82 · /,
  );
  await tabTo(page, /^Undo$/);
  await page.keyboard.press("Enter");
  await tabTo(page, /^Yes, undo/);
  await shot(page, "optimize-history-confirm");
  await page.keyboard.press("Enter");
  await page.getByText("Optimized output removed.").waitFor();
  assert.equal(existsSync(outDir("Opt Keys")), false);
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  clean();
});
