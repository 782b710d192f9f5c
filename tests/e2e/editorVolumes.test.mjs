// The page editor end to end against the real core: a rotation saved into a CBZ volume and a 7z
// volume saved as a CBZ beside it, checked on the files (unzip -t, identify, cmp), then undone
// byte for byte.
import assert from "node:assert/strict";
import { copyFileSync, mkdtempSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";

import { EDIT } from "./editorLibrary.mjs";
import { newToast } from "./support.mjs";
import { ctx, editCard, editor, openSeries, same, sh, shot, startEditor, tiles } from "./editorSupport.mjs";

startEditor();

test(
  "a rotation is saved into the CBZ, kept on reopening, and Undo restores every byte",
  { timeout: 90000 },
  async () => {
    const file = ctx.lib.at(EDIT.volumes, "Vol 01.cbz");
    copyFileSync(file, join(ctx.keep, "Vol 01.cbz"));
    const { page, clean } = await openSeries(EDIT.volumes);
    await editCard(page, "01");
    await shot(page, "01-opened");
    // Opening and closing without changes asks nothing.
    await editor(page).getByRole("button", { name: "Cancel" }).click();
    await editor(page).waitFor({ state: "detached" });

    await editCard(page, "01");
    await tiles(page).nth(0).click();
    await page.keyboard.press("r");
    await assert.doesNotReject(editor(page).locator(".pe-badges", { hasText: "90°" }).first().waitFor());
    await shot(page, "02-rotated");
    const saved = await newToast(page, "4 pages saved.");
    await editor(page).getByRole("button", { name: "Save" }).click();
    // Held under the pointer until its Undo is pressed.
    await saved.hover({ timeout: 20000 });
    await editor(page).waitFor({ state: "detached" });
    await shot(page, "03-saved");

    sh("unzip", ["-tq", file]);
    const out = mkdtempSync(join(tmpdir(), "kavrel-edit-out-"));
    sh("unzip", ["-q", file, "-d", out]);
    const first = readdirSync(out)
      .filter((n) => /\.(jpe?g|png|webp)$/i.test(n))
      .sort()[0];
    assert.equal(sh("identify", ["-format", "%wx%h", join(out, first)]), "900x600");

    const info = await ctx.host.call("page_edit_info", {
      path: ctx.lib.at(EDIT.volumes),
      indices: [0],
    });
    assert.deepEqual([info.pages[0].width, info.pages[0].height], [900, 600]);

    const undone = await newToast(page, "Page edits undone.");
    await saved.getByRole("button", { name: "Undo" }).click();
    await undone.waitFor({ timeout: 20000 });
    assert.ok(same(file, join(ctx.keep, "Vol 01.cbz")));
    clean();
  },
);

test("a 7z volume is saved as a CBZ beside it, and Undo brings the 7z back", { timeout: 60000 }, async () => {
  const dir = ctx.lib.at(EDIT.volumes);
  copyFileSync(join(dir, "Vol 03.7z"), join(ctx.keep, "Vol 03.7z"));
  const { page, clean } = await openSeries(EDIT.volumes);
  await editCard(page, "03");
  await editor(page)
    .getByText("Saving converts this RAR/7z archive to CBZ (the original is kept as a backup).")
    .waitFor();
  await tiles(page).nth(1).click();
  await page.keyboard.press("r");
  const saved = await newToast(page, "2 pages saved.");
  await editor(page).getByRole("button", { name: "Save" }).click();
  // Held under the pointer until its Undo is pressed.
  await saved.hover({ timeout: 20000 });
  assert.ok(readdirSync(dir).includes("Vol 03.cbz"));
  sh("unzip", ["-tq", join(dir, "Vol 03.cbz")]);
  const undone = await newToast(page, "Page edits undone.");
  await saved.getByRole("button", { name: "Undo" }).click();
  await undone.waitFor({ timeout: 20000 });
  assert.deepEqual(readdirSync(dir).sort(), ["Vol 01.cbz", "Vol 02.cbz", "Vol 03.7z"]);
  assert.ok(same(join(dir, "Vol 03.7z"), join(ctx.keep, "Vol 03.7z")));
  clean();
});
