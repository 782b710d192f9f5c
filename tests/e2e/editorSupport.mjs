// What the page-editor files share: the editor suite over the generated library (real core in test
// mode, a browser, a copy folder), and the steps that open the editor and compare files.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readdirSync } from "node:fs";
import { join } from "node:path";

import { editorSuite, openSeriesCard, sameBytes } from "./editorLibrary.mjs";
import { openLibrary } from "./support.mjs";

export let ctx;
export let shot;
/** The editor suite's library, test host and browser, started before the calling file's tests. */
export function startEditor() {
  ctx = editorSuite("editor");
  shot = ctx.shot;
}

export const sh = (cmd, args) => execFileSync(cmd, args, { encoding: "utf8" });
export const same = sameBytes;
/** Every file under a folder, by relative name, compared with cmp against the copy. */
export function sameTree(dir, copy) {
  const names = readdirSync(dir, { recursive: true }).sort();
  assert.deepEqual(names, readdirSync(copy, { recursive: true }).sort());
  for (const n of names) if (n.includes(".")) same(join(dir, n), join(copy, n));
}

export async function openSeries(title) {
  const { page, clean } = await openLibrary(ctx.browser, ctx.host, ctx.lib.root, { waitFor: title });
  await openSeriesCard(page, title);
  return { page, clean };
}

export const editor = (page) => page.locator("[data-testid=page-editor]");
export const tiles = (page) => editor(page).locator(".pe-tile");

/** Opens the editor from one card's menu. */
export async function editCard(page, label) {
  await page.locator(`.vol-grid-card[data-label="${label}"]`).waitFor({ timeout: 10000 });
  await page.locator(`.vol-grid-card[data-label="${label}"] .ser-card-menu button`).click();
  await page.getByRole("menuitem", { name: /Edit pages/ }).click();
  await tiles(page).first().waitFor({ timeout: 10000 });
}

export async function editAll(page) {
  await page.locator(".vol-grid-card .ser-check input").first().waitFor({ timeout: 10000 });
  for (const box of await page.locator(".vol-grid-card .ser-check input").all()) await box.check();
  await page.locator(".ser-selection").getByRole("button", { name: "Edit pages" }).click();
  await tiles(page).first().waitFor({ timeout: 10000 });
}

export const captions = (page) => editor(page).locator(".pe-caption").allInnerTexts();
