// The page editor on pages against the real core: a spread split and joined, a page dragged between
// chapters, deleting and a dirty close, and the keyboard, checked on the files and undone.
import assert from "node:assert/strict";
import { copyFileSync, cpSync, mkdtempSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";

import { EDIT, openSeriesCard } from "./editorLibrary.mjs";
import { untilPasses, newToast } from "./support.mjs";
import {
  captions,
  ctx,
  editAll,
  editCard,
  editor,
  openSeries,
  same,
  sameTree,
  sh,
  shot,
  startEditor,
  tiles,
} from "./editorSupport.mjs";

startEditor();

test("a spread splits right half first, joins back, and saves as two pages", { timeout: 60000 }, async () => {
  const { page, clean } = await openSeries(EDIT.volumes);
  await editCard(page, "01");
  const spread = tiles(page).nth(1);
  await assert.doesNotReject(spread.locator("text=2-page").waitFor());
  await spread.click();
  await editor(page).getByRole("button", { name: "Spread" }).click();
  await page.getByRole("menuitem", { name: "Split into two pages" }).click();
  await untilPasses(async () =>
    assert.deepEqual((await editor(page).locator(".pe-badges").allInnerTexts()).slice(1, 3), ["R ½", "L ½"]),
  );
  await untilPasses(async () =>
    assert.deepEqual((await captions(page)).slice(1, 3), ["2 · of 2", "3 · of 2"]),
  );
  await shot(page, "04-split");
  await editor(page).getByRole("button", { name: "Spread" }).click();
  await page.getByRole("menuitem", { name: "Join the halves" }).click();
  await untilPasses(async () => assert.equal(await tiles(page).count(), 4));
  await untilPasses(async () =>
    assert.equal((await editor(page).locator(".pe-badges").allInnerTexts())[1], "2-page"),
  );
  await untilPasses(async () =>
    assert.equal(await editor(page).getByRole("button", { name: "Save" }).isDisabled(), true),
  );
  // The same by the toolbar: every spread at once.
  await editor(page).getByRole("button", { name: "Split double pages (1)" }).click();
  await untilPasses(async () => assert.equal(await tiles(page).count(), 5));
  await editor(page).getByRole("button", { name: "Reset" }).click();
  await untilPasses(async () => assert.equal(await tiles(page).count(), 4));

  // Saved split: two 600 × 900 halves where the 1200 × 900 spread was.
  const file = ctx.lib.at(EDIT.volumes, "Vol 01.cbz");
  copyFileSync(file, join(ctx.keep, "Vol 01 split.cbz"));
  await editor(page).getByRole("button", { name: "Split double pages (1)" }).click();
  const saved = await newToast(page, "5 pages saved.");
  await editor(page).getByRole("button", { name: "Save" }).click();
  // Held under the pointer until its Undo is pressed.
  await saved.hover({ timeout: 20000 });
  const out = mkdtempSync(join(tmpdir(), "kavrel-split-out-"));
  sh("unzip", ["-q", file, "-d", out]);
  const sizes = readdirSync(out)
    .sort()
    .map((n) => sh("identify", ["-format", "%wx%h", join(out, n)]));
  assert.deepEqual(sizes, ["600x900", "600x900", "600x900", "600x900", "600x900"]);
  const undone = await newToast(page, "Page edits undone.");
  await saved.getByRole("button", { name: "Undo" }).click();
  await undone.waitFor({ timeout: 20000 });
  assert.ok(same(file, join(ctx.keep, "Vol 01 split.cbz")));
  clean();
});

test(
  "a page of chapter 2 dragged into chapter 1 moves there on disk, and back on Undo",
  { timeout: 90000 },
  async () => {
    const series = ctx.lib.at(EDIT.chapters);
    const copy = join(ctx.keep, "chapters-a");
    cpSync(series, copy, { recursive: true });
    const { page, clean } = await openSeries(EDIT.chapters);
    await editAll(page);
    await untilPasses(async () =>
      assert.deepEqual(await editor(page).locator(".pe-divider-label").allInnerTexts(), [
        "Chapter 1",
        "Chapter 2",
      ]),
    );
    // Page 4 (chapter 2's first) between pages 1 and 2.
    const from = await tiles(page).nth(3).boundingBox();
    const to = await tiles(page).nth(1).boundingBox();
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + from.width / 2 + 10, from.y + from.height / 2, { steps: 2 });
    await page.mouse.move(to.x + 10, to.y + to.height / 2, { steps: 8 });
    await shot(page, "05-dragging");
    await page.mouse.up();
    await untilPasses(async () =>
      assert.deepEqual((await captions(page)).slice(0, 4), [
        "1 · cover",
        "2 · from Chapter 2",
        "3 · was 2",
        "4 · was 3",
      ]),
    );
    await shot(page, "06-dropped");
    const saved = await newToast(page, "6 pages saved.");
    await editor(page).getByRole("button", { name: "Save" }).click();
    // Held under the pointer until its Undo is pressed.
    await saved.hover({ timeout: 20000 });
    assert.equal(readdirSync(join(series, "Chapter 1")).length, 4);
    assert.equal(readdirSync(join(series, "Chapter 2")).length, 2);
    const undone = await newToast(page, "Page edits undone.");
    await saved.getByRole("button", { name: "Undo" }).click();
    await undone.waitFor({ timeout: 20000 });
    sameTree(series, copy);
    clean();
  },
);

test(
  "deleting asks first, a dirty close asks too, and the reader follows the remapped position",
  { timeout: 90000 },
  async () => {
    const series = ctx.lib.at(EDIT.chapters);
    const copy = join(ctx.keep, "chapters-b");
    cpSync(series, copy, { recursive: true });
    const { page, clean } = await openSeries(EDIT.chapters);
    // Reading chapter 2 (index 1), page 2.
    await page.evaluate(() =>
      localStorage.setItem(
        "kavrel.progress",
        JSON.stringify({
          "t:dusk-lantern": {
            read: 1,
            chapterIndex: 1,
            pageIndex: 1,
            chapterPages: { 1: 1 },
            title: "Dusk Lantern",
          },
        }),
      ),
    );
    await page.reload();
    await openSeriesCard(page, EDIT.chapters);
    await editAll(page);

    await tiles(page).nth(0).click();
    await tiles(page).nth(1).click();
    await page.keyboard.press("Delete");
    await editor(page).getByRole("button", { name: "Save" }).click();
    const dialog = page.locator(".kav-confirm");
    await dialog.getByText("Delete 2 pages?").waitFor();
    await shot(page, "07-delete-two");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await untilPasses(async () =>
      assert.equal(await editor(page).getByRole("button", { name: "Save" }).isEnabled(), true),
    );
    await editor(page).getByRole("button", { name: "Cancel" }).click();
    await dialog.getByText("Discard page edits?").waitFor();
    await dialog.getByRole("button", { name: "Keep editing" }).click();
    assert.equal(await editor(page).count(), 1);

    // Every page of chapter 1 goes.
    await editor(page).getByRole("button", { name: "Reset" }).click();
    await editor(page).locator(".pe-divider").first().getByRole("button", { name: "Select chapter" }).click();
    await page.keyboard.press("Delete");
    await editor(page)
      .getByText(
        "Saving removes Chapter 1 — no pages left (they were moved or deleted). Undo brings it back.",
      )
      .waitFor();
    await shot(page, "08-chapter-gone");
    await editor(page).getByRole("button", { name: "Save" }).click();
    await dialog.getByText("Delete 3 pages?").waitFor();
    await dialog.getByRole("button", { name: "Delete & save" }).click();
    await page.locator(".kav-toast", { hasText: "3 pages saved · 3 deleted." }).waitFor({ timeout: 20000 });
    await untilPasses(async () => {
      const progress = await page.evaluate(
        () => JSON.parse(localStorage.getItem("kavrel.progress"))["t:dusk-lantern"],
      );
      assert.deepEqual([progress.chapterIndex, progress.pageIndex, progress.read], [0, 1, 0]);
    });

    await page.locator(".ser-read").click();
    await page.waitForFunction(
      () => {
        const img = document.querySelector(".reader-page-img");
        return (
          img &&
          img.complete &&
          img.naturalWidth > 0 &&
          img.dataset.chapter === "0" &&
          img.dataset.page === "1"
        );
      },
      null,
      { timeout: 15000 },
    );
    await shot(page, "09-reader-remapped");
    // The toast may be gone by now; the newest backup undoes the same edit.
    const [newest] = await ctx.host.call("page_edit_history");
    await ctx.host.call("undo_page_edit", { undoId: newest.id });
    sameTree(series, copy);
    clean();
  },
);

test(
  "the editor by keyboard: select, rotate, clear, and a dirty Escape asks before closing",
  { timeout: 60000 },
  async () => {
    const { page, clean } = await openSeries(EDIT.volumes);
    await editCard(page, "02");
    await tiles(page).nth(1).focus();
    await page.keyboard.press("Space");
    await untilPasses(async () =>
      assert.equal(await tiles(page).nth(1).getAttribute("aria-pressed"), "true"),
    );
    await page.keyboard.press("Shift+R");
    await editor(page).locator(".pe-badges", { hasText: "270°" }).waitFor();
    await page.keyboard.press("Control+a");
    await untilPasses(async () => assert.equal(await editor(page).locator(".pe-tile.selected").count(), 3));
    // Auto-trim asks the back end: the plain paper around each label can go.
    await editor(page).getByRole("button", { name: "Crop" }).click();
    await page.getByRole("menuitem", { name: /Auto-trim borders/ }).click();
    await page.locator(".kav-toast", { hasText: "Trimmed the borders of 3 pages." }).waitFor({
      timeout: 15000,
    });
    // The toast can be drawn a moment before the tiles take the crops.
    await editor(page).locator(".pe-badges", { hasText: "crop" }).nth(2).waitFor();
    assert.equal(await editor(page).locator(".pe-badges", { hasText: "crop" }).count(), 3);
    await shot(page, "11-trimmed");
    await page.keyboard.press("Escape");
    await untilPasses(async () => assert.equal(await editor(page).locator(".pe-tile.selected").count(), 0));
    // The preview: arrows walk the pages, C turns crop mode on, Escape goes back to the grid.
    await tiles(page).nth(0).dblclick();
    await page.getByText("page 1 of 3").waitFor();
    await page.keyboard.press("ArrowRight");
    await page.getByText("page 2 of 3").waitFor();
    // Space selects the page shown, not the tile that had the focus.
    await page.keyboard.press("Space");
    await untilPasses(async () =>
      assert.deepEqual(
        await Promise.all([0, 1].map((i) => tiles(page).nth(i).getAttribute("aria-pressed"))),
        ["false", "true"],
      ),
    );
    await page.keyboard.press("Space");
    await page.keyboard.press("c");
    await page.getByText("Drag over the page to keep that area · click to clear").waitFor();
    await shot(page, "10-crop-mode");
    await page.keyboard.press("Escape");
    await page.locator(".pe-preview").waitFor({ state: "detached" });
    await page.keyboard.press("Escape");
    await page.locator(".kav-confirm").getByText("Discard page edits?").waitFor();
    await page.keyboard.press("Enter");
    await editor(page).waitFor({ state: "detached" });
    clean();
  },
);
