// The Organize page end to end against the real organizer: loose chapters become CBZ (with covers
// from a fake MangaDex), EPUB and PDF volumes that pass their checkers; runs are undone from the
// history.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { test } from "node:test";

import { shot } from "./organizeSupport.mjs";
import { eventually } from "./support.mjs";
import {
  checker,
  exampleReads,
  openOrganize,
  outDir,
  resultFiles,
  row,
  startOrganize,
  text,
  written,
} from "./organizePageSupport.mjs";

startOrganize();

test("one series into CBZ volumes with covers, undone from the history", { timeout: 60000 }, async () => {
  const { page, clean } = await openOrganize();
  await shot(page, "organize-start");
  await row(page, "Alpha Loose").check();
  await eventually(text(page.locator(".tool-summary-name")), "Alpha Loose");
  await eventually(
    () => page.locator(".tool-preview .tool-card strong").allTextContents(),
    ["VOL.01", "VOL.02"],
  );
  await exampleReads(page, "Alpha Loose - Vol.01.cbz");
  await page.getByRole("switch", { name: "Add volume covers" }).click();
  await shot(page, "organize-alpha-picked");

  await page.getByRole("button", { name: "Organize selected (1)" }).click();
  const files = await resultFiles(page, ["Alpha Loose - Vol.01.cbz", "Alpha Loose - Vol.02.cbz"]);
  await shot(page, "organize-alpha-done");
  assert.deepEqual(written("Alpha Loose", "cbz"), files);
  for (const f of files) {
    const file = join(outDir("Alpha Loose", "cbz"), f);
    execFileSync("unzip", ["-tq", file]);
    const first = execFileSync("unzip", ["-Z1", file], {
      encoding: "utf8",
    }).split("\n")[0];
    assert.equal(first, "!0000_cover_ja.jpg", `${f} starts with its cover`);
  }
  await eventually(text(page.locator(".tool-divider")), /Already organized\s*1/);

  await page.getByRole("button", { name: "History" }).click();
  const dialog = page.getByRole("dialog");
  await eventually(text(dialog.locator(".kav-confirm-eyebrow")), "History · 1");
  assert.match(await dialog.locator(".tool-history-text").textContent(), /^Alpha Loose2 CBZ volumes · /);
  await dialog.getByRole("button", { name: "Undo", exact: true }).click();
  assert.equal(
    await dialog.locator(".tool-history-ask > span").textContent(),
    "Delete the 2 CBZ volumes this run packed? Your chapters aren't touched.",
  );
  await shot(page, "organize-history-confirm");
  await dialog.getByRole("button", { name: "Yes, undo" }).click();
  await dialog.waitFor({ state: "detached", timeout: 10000 });
  await eventually(() => written("Alpha Loose", "cbz"), []);
  await page.locator(".tool-divider").waitFor({ state: "detached", timeout: 10000 });
  await eventually(() => row(page, "Alpha Loose").isChecked(), false);
  await eventually(() => page.evaluate(() => localStorage.getItem("kavrel.organize.history")), "[]");
  await shot(page, "organize-undone");
  clean();
});

test("EPUB and PDF volumes pass their checkers", { timeout: 300000 }, async () => {
  const { page, clean } = await openOrganize();
  for (const [title, format, check] of [
    ["Beta Loose", "epub", checker("java", ["-jar", "/usr/share/java/epubcheck.jar", "-q"])],
    ["Gamma Loose", "pdf", checker("qpdf", ["--check"])],
  ]) {
    await page.getByRole("button", { name: "Clear", exact: true }).click();
    // The run before leaves its results until the next pick: the new pick is seen to have cleared them.
    await page.locator(".tool-summary-name", { hasText: "No series selected" }).waitFor();
    await row(page, title).check();
    await eventually(text(page.locator(".tool-summary-name")), title);
    await page.getByRole("button", { name: new RegExp(`^\\.${format}`) }).click();
    await exampleReads(page, `${title} - Vol.01.${format}`);
    await page.getByRole("button", { name: "Organize selected (1)" }).click();
    const files = await resultFiles(page, [`${title} - Vol.01.${format}`]);
    assert.deepEqual(written(title, format), files);
    check(join(outDir(title, format), files[0]));
    await shot(page, `organize-${format}-done`);
  }
  clean();
});
