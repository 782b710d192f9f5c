// The Pages view end to end: the series picker, unit tiles, picking several to edit together, and
// the edit history with Restore and Discard, against the real core.
import assert from "node:assert/strict";
import { copyFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { EDIT, editorSuite, sameBytes } from "./editorLibrary.mjs";
import { eventually, newToast, openLibrary } from "./support.mjs";

const ctx = editorSuite("pages");
const shot = ctx.shot;

const same = sameBytes;

async function openPages() {
  const { page, clean } = await openLibrary(ctx.browser, ctx.host, ctx.lib.root, { waitFor: EDIT.single });
  await page.getByRole("button", { name: "Tools", exact: true }).click();
  await page.getByRole("menu", { name: "Tools" }).getByRole("menuitem", { name: "Pages" }).click();
  await page.locator("[data-testid=pages-view]").waitFor({ timeout: 10000 });
  return { page, clean };
}

// The tiles are labelled as the back end names its units.
async function labels(title) {
  return (await ctx.host.call("page_edit_units", { path: ctx.lib.at(title) })).map((u) => u.label);
}

const view = (page) => page.locator("[data-testid=pages-view]");
const editor = (page) => page.locator("[data-testid=page-editor]");
const pick = (page, title) =>
  view(page)
    .getByRole("list", { name: "Series to edit" })
    .getByRole("button", { name: new RegExp(title) })
    .click();

test(
  "a one-unit series opens straight in the editor; two picked open together",
  { timeout: 60000 },
  async () => {
    const { page, clean } = await openPages();
    await view(page).getByText("Pick a series to edit its pages").waitFor();
    await shot(page, "01-empty");
    const [single] = await labels(EDIT.single);
    const [v1, v2, v3] = await labels(EDIT.volumes);
    await pick(page, EDIT.single);
    await view(page)
      .getByRole("button", { name: `Edit pages of ${single}`, exact: true })
      .waitFor();
    assert.equal(await view(page).getByRole("combobox", { name: "Sort files by" }).count(), 0);
    assert.equal(await view(page).locator(".pg-pick").count(), 0);
    await view(page)
      .getByRole("button", { name: `Edit pages of ${single}`, exact: true })
      .click();
    await editor(page).locator(".pe-tile").first().waitFor();
    await eventually(() => editor(page).locator(".pe-crumb strong").innerText(), single);
    await editor(page).getByRole("button", { name: "Cancel" }).click();

    await pick(page, EDIT.volumes);
    await view(page).getByText("3 files").waitFor();
    await view(page).getByText("RAR → CBZ").waitFor();
    assert.equal(
      await view(page).locator(".pg-tile").nth(2).getAttribute("title"),
      `${v3} — RAR/7z, saving converts it to CBZ`,
    );
    await view(page)
      .getByRole("checkbox", { name: `Pick ${v2} to edit together` })
      .check();
    await view(page)
      .getByRole("checkbox", { name: `Pick ${v1} to edit together` })
      .check();
    await view(page).getByText("2 files").waitFor();
    await shot(page, "02-picked");
    await view(page).getByRole("button", { name: "Edit together" }).click();
    await eventually(() => editor(page).locator(".pe-crumb strong").innerText(), `${v1} + 1 more`);
    await eventually(() => editor(page).locator(".pe-tile").count(), 7);
    await shot(page, "03-together");
    await editor(page).getByRole("button", { name: "Cancel" }).click();
    // Name order, descending.
    await view(page).getByRole("combobox", { name: "Sort files by" }).selectOption("name");
    await view(page).locator(".pg-crumbs").getByRole("button", { name: "Sort ascending" }).click();
    await eventually(() => view(page).locator(".pg-label").allInnerTexts(), [v3, v2, v1]);
    clean();
  },
);

test(
  "a saved edit joins the history, which restores it or discards its backup",
  { timeout: 90000 },
  async () => {
    const file = ctx.lib.at(EDIT.volumes, "Vol 02.cbz");
    copyFileSync(file, join(ctx.keep, "Vol 02.cbz"));
    const { page, clean } = await openPages();
    const [, v2] = await labels(EDIT.volumes);
    await pick(page, EDIT.volumes);
    const edit = async () => {
      await view(page)
        .getByRole("button", { name: `Edit pages of ${v2}`, exact: true })
        .click();
      await editor(page).locator(".pe-tile").first().click();
      await page.keyboard.press("r");
      // The toasts already shown (an earlier save's lasts 12 s) are marked, so the one this save
      // brings is told apart; the view's "Loading…" is watched for until its units are back.
      const saved = await newToast(page, "3 pages saved.");
      await page.evaluate(() => {
        window.__sawLoading = false;
        const seen = () =>
          document.querySelector("[data-testid=pages-view]")?.textContent?.includes("Loading…");
        new MutationObserver(() => (window.__sawLoading ||= !!seen())).observe(document.body, {
          subtree: true,
          childList: true,
          characterData: true,
        });
      });
      const reloaded = page.waitForResponse((r) => r.url().includes("/ipc/page_edit_units"), {
        timeout: 20000,
      });
      await editor(page).getByRole("button", { name: "Save" }).click();
      // The editor closes when the core has answered the save.
      await editor(page).waitFor({ state: "detached", timeout: 20000 });
      await saved.waitFor({ timeout: 20000 });
      await reloaded;
    };
    await edit();
    // The units reload in place: no "Loading…" while they do.
    assert.equal(await page.evaluate(() => window.__sawLoading), false);
    await eventually(() => view(page).locator(".pg-tile").count(), 3);
    await view(page)
      .getByRole("button", { name: /History/ })
      .click();
    const drawer = page.locator("[data-testid=edit-history]");
    await drawer.getByText(`${EDIT.volumes} · ${v2}`).waitFor();
    await eventually(
      () => drawer.locator(".pg-entry .pg-dim").first().innerText(),
      /^just now · 3 pages kept · backup \d+ KB$/,
    );
    await shot(page, "04-history");
    await drawer.getByRole("button", { name: "Restore" }).first().click();
    const confirm = page.locator(".kav-confirm");
    await confirm.getByText(`Restore “${EDIT.volumes} · ${v2}”?`).waitFor();
    // Escape answers the confirmation, not the drawer.
    await page.keyboard.press("Escape");
    await confirm.waitFor({ state: "detached" });
    assert.equal(await drawer.count(), 1);
    await drawer.getByRole("button", { name: "Restore" }).first().click();
    await confirm.getByRole("button", { name: "Restore" }).click();
    await page.locator(".kav-toast", { hasText: "Pages restored." }).waitFor({ timeout: 20000 });
    assert.ok(same(file, join(ctx.keep, "Vol 02.cbz")));
    await page.keyboard.press("Escape");
    await drawer.waitFor({ state: "detached" });

    await edit();
    await view(page)
      .getByRole("button", { name: /History/ })
      .click();
    // The history is asked for again after the save: it is counted once it lists what the core holds.
    const held = (await ctx.host.call("page_edit_history")).length;
    await page.waitForFunction(
      (n) => document.querySelectorAll("[data-testid=edit-history] .pg-entry").length === n,
      held,
    );
    const before = await drawer.locator(".pg-entry").count();
    await drawer.getByRole("button", { name: "Discard backup" }).first().click();
    await confirm.getByText("Discard this backup?").waitFor();
    assert.match(
      await confirm.locator(".kav-confirm-body").innerText(),
      /^Frees \d+ KB\. The edit stays as it is and can no longer be undone\.$/,
    );
    await shot(page, "05-discard");
    await confirm.getByRole("button", { name: "Discard" }).click();
    await page.waitForFunction(
      (n) =>
        document.querySelectorAll("[data-testid=edit-history] .pg-entry").length === n - 1 ||
        document
          .querySelector("[data-testid=edit-history]")
          ?.textContent?.includes("No edits with a backup."),
      before,
    );
    // The edit itself stays.
    assert.throws(() => same(file, join(ctx.keep, "Vol 02.cbz")));
    clean();
  },
);
