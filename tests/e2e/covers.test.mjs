// Volume covers end to end: the cover dialog and the several-volume run against the real core and
// a fake MangaDex on loopback, checked on the CBZ files and undone byte for byte.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { EDIT, editorSuite, openSeriesCard, sameBytes } from "./editorLibrary.mjs";
import { startFakeMangadex } from "./fakeMangadex.mjs";
import { untilPasses, newToast, openLibrary } from "./support.mjs";

const ctx = editorSuite("covers", {
  services: async (lib) => {
    const file = (v) => ({ volume: String(v), file: `v${v}.jpg` });
    const titles = [
      // Volume 5 has no cover there.
      {
        id: "glass-id",
        title: EDIT.covers,
        covers: [1, 2, 3, 4].map((v) => ({ ...file(v), bytes: lib.mdCovers[`g${v}`] })),
      },
      { id: "salt-id", title: EDIT.single, covers: [{ ...file(1), bytes: lib.mdCovers.s1 }] },
    ];
    return startFakeMangadex((title) => titles.find((t) => t.title === title) ?? null);
  },
});
const shot = ctx.shot;

const sh = (cmd, args) => execFileSync(cmd, args, { encoding: "utf8" });
const same = sameBytes;
/** The entry names of a CBZ in their stored order. */
const entries = (file) =>
  sh("unzip", ["-Z1", file])
    .split("\n")
    .filter((n) => n !== "");

async function openSeries(title) {
  const { page, clean } = await openLibrary(ctx.browser, ctx.host, ctx.lib.root, { waitFor: title });
  await openSeriesCard(page, title);
  return { page, clean };
}

const dialog = (page) => page.locator("[data-testid=cover-dialog]");
// A toast with an Undo is held under the pointer (where it keeps its time) until the Undo is pressed.

async function coverDialog(page, label) {
  await page.locator(`.vol-grid-card[data-label="${label}"] .ser-card-menu button`).click();
  await page.getByRole("menuitem", { name: /Add cover…/ }).click();
  await dialog(page).waitFor();
}

test("a local image goes in as the cover, and Undo takes it out again", { timeout: 60000 }, async () => {
  const file = ctx.lib.at(EDIT.single, `${EDIT.single} v01.cbz`);
  copyFileSync(file, join(ctx.keep, "salt.cbz"));
  const { page, clean } = await openSeries(EDIT.single);
  await coverDialog(page, "01");
  await dialog(page).getByRole("img", { name: "The new cover" }).waitFor({ timeout: 15000 });
  await dialog(page).getByText("From MangaDex").waitFor();
  await shot(page, "01-mangadex-found");
  await ctx.host.chooseNext(ctx.lib.coverPng);
  await dialog(page).getByRole("button", { name: "Choose an image from your files…" }).click();
  await dialog(page).getByText("Your image").waitFor();
  await dialog(page).getByText("my cover.png").waitFor();
  await shot(page, "02-own-image");
  const added = await newToast(page, "Cover added.");
  await dialog(page).getByRole("button", { name: "Add cover" }).click();
  await added.hover({ timeout: 20000 });
  await dialog(page).waitFor({ state: "detached" });
  assert.equal(entries(file)[0], "!0000_cover_custom.png");
  sh("unzip", ["-tq", file]);
  const undone = await newToast(page, "Cover change undone.");
  await added.getByRole("button", { name: "Undo" }).click();
  await undone.waitFor({ timeout: 20000 });
  assert.ok(same(file, join(ctx.keep, "salt.cbz")));
  clean();
});

test(
  "the library card shows a new cover at once, and the old one after Undo",
  { timeout: 60000 },
  async () => {
    const file = ctx.lib.at(EDIT.single, `${EDIT.single} v01.cbz`);
    copyFileSync(file, join(ctx.keep, "salt-card.cbz"));
    const { page, clean } = await openLibrary(ctx.browser, ctx.host, ctx.lib.root, { waitFor: EDIT.single });
    const cover = `.lib-card:has(button[aria-label="${EDIT.single}"]) img.lib-cover`;
    /** The card's cover address once it differs from `other`, and the picture has loaded. */
    const coverOtherThan = async (other) =>
      (
        await page.waitForFunction(
          ([sel, old]) => {
            const img = document.querySelector(sel);
            return (
              img &&
              img.complete &&
              img.naturalWidth > 0 &&
              img.getAttribute("src") !== old &&
              img.getAttribute("src")
            );
          },
          [cover, other],
          { timeout: 15000 },
        )
      ).jsonValue();
    const first = await coverOtherThan(null);
    await openSeriesCard(page, EDIT.single);
    await coverDialog(page, "01");
    await ctx.host.chooseNext(ctx.lib.coverPng);
    await dialog(page).getByRole("button", { name: "Choose an image from your files…" }).click();
    await dialog(page).getByText("my cover.png").waitFor({ timeout: 15000 });
    const toast = await newToast(page, "Cover added.");
    await dialog(page).getByRole("button", { name: "Add cover" }).click();
    await toast.hover({ timeout: 20000 });
    await page.getByRole("button", { name: "Library", exact: true }).click();
    // The click took the pointer away: it rests on the toast again until its Undo.
    await toast.hover();
    const added = await coverOtherThan(first);
    await shot(page, "07-library-new-cover");
    const undone = await newToast(page, "Cover change undone.");
    await toast.getByRole("button", { name: "Undo" }).click();
    await undone.waitFor({ timeout: 20000 });
    await coverOtherThan(added);
    assert.ok(same(file, join(ctx.keep, "salt-card.cbz")));
    clean();
  },
);

test("“Use MangaDex's” after a chosen file saves the service's cover", { timeout: 60000 }, async () => {
  const file = ctx.lib.at(EDIT.single, `${EDIT.single} v01.cbz`);
  copyFileSync(file, join(ctx.keep, "salt2.cbz"));
  const { page, clean } = await openSeries(EDIT.single);
  await coverDialog(page, "01");
  await dialog(page).getByText("From MangaDex").waitFor({ timeout: 15000 });
  await ctx.host.chooseNext(ctx.lib.coverPng);
  await dialog(page).getByRole("button", { name: "Choose an image from your files…" }).click();
  await dialog(page).getByRole("button", { name: "Use MangaDex's" }).click();
  await dialog(page).getByText("From MangaDex").waitFor();
  const added = await newToast(page, "Cover added.");
  await dialog(page).getByRole("button", { name: "Add cover" }).click();
  await added.waitFor({ timeout: 20000 });
  assert.equal(entries(file)[0], "!0000_cover_mangadex.jpg");
  const saved = join(ctx.keep, "md-saved.jpg");
  writeFileSync(saved, execFileSync("unzip", ["-p", file, "!0000_cover_mangadex.jpg"]));
  writeFileSync(join(ctx.keep, "md-served.jpg"), ctx.lib.mdCovers.s1);
  assert.ok(same(saved, join(ctx.keep, "md-served.jpg")));

  // The volume has a cover now: the dialog says so.
  await coverDialog(page, "01");
  await dialog(page).getByRole("heading", { name: "Change cover" }).waitFor({ timeout: 10000 });
  await dialog(page)
    .getByText("This volume already has a cover. The new one replaces it, and you can undo it afterwards.")
    .waitFor();
  await dialog(page).getByRole("button", { name: "Replace cover" }).waitFor();
  await shot(page, "03-change-cover");
  await page.keyboard.press("Escape");
  await dialog(page).waitFor({ state: "detached" });
  const [newest] = await ctx.host.call("page_edit_history");
  await ctx.host.call("undo_page_edit", { undoId: newest.id });
  assert.ok(same(file, join(ctx.keep, "salt2.cbz")));
  clean();
});

test(
  "“Add covers” on five volumes adds the two missing ones and Undo removes them",
  { timeout: 90000 },
  async () => {
    const files = [1, 2, 3, 4, 5].map((v) => ctx.lib.at(EDIT.covers, `${EDIT.covers} v0${v}.cbz`));
    files.forEach((f, i) => copyFileSync(f, join(ctx.keep, `glass${i + 1}.cbz`)));
    const { page, clean } = await openSeries(EDIT.covers);
    for (const box of await page.locator(".vol-grid-card .ser-check input").all()) await box.check();
    await page.locator(".ser-selection").getByRole("button", { name: "Add covers" }).click();
    const confirm = page.locator(".kav-confirm");
    await confirm.getByText("Add covers to 5 volumes?").waitFor();
    await shot(page, "04-confirm");
    const summary = await newToast(
      page,
      "Added 2 covers · 2 already had one or can't take one · 1 not found on MangaDex.",
    );
    await confirm.getByRole("button", { name: "Add covers" }).click();
    await summary.hover({ timeout: 45000 });
    await shot(page, "05-summary");
    assert.deepEqual(
      files.map((f) => entries(f)[0]),
      [
        "!0000_cover_mangadex.jpg",
        "!0000_cover_custom.jpg",
        "!0000_cover_mangadex.jpg",
        "!0000_cover_custom.jpg",
        "001.jpg",
      ],
    );
    const removed = await newToast(page, "Covers removed again.");
    await summary.getByRole("button", { name: "Undo" }).click();
    await removed.waitFor({ timeout: 20000 });
    files.forEach((f, i) => assert.ok(same(f, join(ctx.keep, `glass${i + 1}.cbz`))));
    clean();
  },
);

test("a folder volume shows the back end's reason and only “Close”", { timeout: 60000 }, async () => {
  const { page, clean } = await openSeries(EDIT.folderVolume);
  await coverDialog(page, "01");
  await dialog(page)
    .getByText("This volume is a folder of images. Covers go into .cbz volumes.")
    .waitFor({ timeout: 10000 });
  await shot(page, "06-folder");
  await untilPasses(async () =>
    assert.deepEqual(await dialog(page).getByRole("button").allInnerTexts(), ["Close"]),
  );
  await dialog(page).getByRole("button", { name: "Close" }).click();
  await dialog(page).waitFor({ state: "detached" });
  clean();
});
