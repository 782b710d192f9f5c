// The Organize page's settings and queue against the real organizer: an emptied name template, a
// queue that stops after its current series, the page by keyboard alone, and the series view's way
// in.
import assert from "node:assert/strict";
import { test } from "node:test";

import { openLibrary, shortcut, shot, tabTo } from "./organizeSupport.mjs";
import { eventually } from "./support.mjs";
import {
  ctx,
  exampleReads,
  openOrganize,
  resultFiles,
  results,
  row,
  startOrganize,
  text,
  written,
} from "./organizePageSupport.mjs";

startOrganize();

test("an emptied name template reads as the default after a reload", { timeout: 60000 }, async () => {
  const { page, clean } = await openOrganize();
  await page.getByRole("button", { name: "Custom", exact: true }).click();
  const field = page.getByRole("textbox", { name: "File name template" });
  await field.fill("{slug} #{volume}");
  await exampleReads(page, "example-series #1.cbz");
  await field.fill("");
  await exampleReads(page, "Example Series - Vol.01.cbz");
  await shot(page, "organize-template-empty");
  await page.reload();
  await page.getByRole("button", { name: "Alpha Loose", exact: true }).first().waitFor({ timeout: 15000 });
  await shortcut(page, "3", "organize-page");
  assert.equal(
    await page.evaluate(() => localStorage.getItem("kavrel.organize.nameTemplate")),
    "{series} - Vol.{volume2}",
  );
  await eventually(
    () => page.getByRole("button", { name: "Series - Vol.01" }).getAttribute("aria-pressed"),
    "true",
  );
  await exampleReads(page, "Example Series - Vol.01.cbz");
  clean();
});

test("a queue of three stopped after the first organizes no more", { timeout: 60000 }, async () => {
  const { page, clean } = await openOrganize();
  await page.getByRole("button", { name: /^\.cbz/ }).click();
  for (const t of ["Queue One", "Queue Two", "Queue Three"]) await row(page, t).check();
  await eventually(text(page.locator(".tool-summary-name")), "3 series selected");
  const cover = page.getByRole("switch", { name: "Add volume covers" });
  if ((await cover.getAttribute("aria-checked")) !== "true") await cover.click();
  await page.getByRole("button", { name: "Organize selected (3)" }).click();
  // The first series' cover step waits on the held search, which leaves time to ask for the stop.
  await page.getByRole("button", { name: "Stop after this series" }).click();
  await page.getByRole("button", { name: "Stopping…" }).waitFor();
  await eventually(text(page.locator(".tool-queue")), /^Queue 1\/3: Cancelling after current series…/);
  await shot(page, "organize-queue-stopping");
  ctx.md.release();
  await resultFiles(page, ["Queue One - Vol.01.cbz"]);
  assert.deepEqual(written("Queue One", "cbz"), ["Queue One - Vol.01.cbz"]);
  assert.deepEqual(written("Queue Two", "cbz"), []);
  assert.deepEqual(written("Queue Three", "cbz"), []);
  await page.locator(".tool-queue").waitFor({ state: "detached" });
  await shot(page, "organize-queue-stopped");
  clean();
});

test("the page by keyboard alone", { timeout: 60000 }, async () => {
  const { page, clean } = await openOrganize();
  await page.locator("[data-testid=organize-page]").focus();
  await tabTo(page, /^\s*Keys Loose/);
  await page.keyboard.press("Space");
  await tabTo(page, /^\.epub/);
  await page.keyboard.press("Enter");
  await tabTo(page, /^Organize selected \(1\)/);
  await shot(page, "organize-keyboard-focus");
  await page.keyboard.press("Enter");
  await results(page).waitFor({ timeout: 30000 });
  assert.deepEqual(written("Keys Loose", "epub"), ["Keys Loose - Vol.01.epub"]);
  await tabTo(page, /^History/);
  await page.keyboard.press("Enter");
  await page.getByRole("dialog").waitFor();
  await tabTo(page, /^Undo$/);
  await page.keyboard.press("Enter");
  await page.getByRole("button", { name: "Yes, undo" }).waitFor();
  // Escape leaves the question first, then closes.
  await page.keyboard.press("Escape");
  await page.getByRole("button", { name: "Yes, undo" }).waitFor({ state: "detached" });
  await page.keyboard.press("Escape");
  await page.getByRole("dialog").waitFor({ state: "detached" });
  clean();
});

test(
  "the series view's Organize into volumes… opens the page on that series",
  { timeout: 60000 },
  async () => {
    const { page, clean } = await openLibrary(ctx.browser, ctx.host, ctx.lib.root);
    await page.getByRole("button", { name: "Menu Loose", exact: true }).first().click({ timeout: 15000 });
    await page.locator("[data-testid=series-view]").waitFor();
    await page.getByRole("button", { name: "More actions" }).click();
    await page.getByRole("menuitem", { name: /Organize into volumes…/ }).click();
    await page.locator("[data-testid=organize-page]").waitFor();
    await eventually(() => row(page, "Menu Loose").isChecked(), true);
    await eventually(text(page.locator(".tool-summary-name")), "Menu Loose");
    await eventually(() => page.getByRole("button", { name: "Organize selected (1)" }).isEnabled(), true);
    await shot(page, "organize-from-series");
    clean();
  },
);
