// Reading statuses and collections against the real core, a generated library and the one fake
// maker service: set from the series view's pickers, browsed and edited in the Collections view,
// and kept over a reload.
import assert from "node:assert/strict";
import { test } from "node:test";

import { SERIES } from "./library.mjs";
import { untilPasses, until } from "./support.mjs";
import { open, rail, seededDoc, shot, startCollections, stored, view } from "./collectionsSupport.mjs";

startCollections();

test(
  "a status and a collection set in the series view show in the Collections view and survive a reload",
  { timeout: 90000 },
  async () => {
    for (const theme of ["light", "dark"]) {
      const { page, clean } = await open(theme);
      await rail(page, "Collections");
      await view(page).getByText("No series in your reading lists yet").waitFor();
      await view(page).getByText("Set a status on any series from its page or from").waitFor();
      for (const label of ["Reading", "Plan to Read", "Completed", "On Hold", "Dropped"])
        await view(page).locator(".col-chip", { hasText: label }).waitFor();
      await shot(page, `collections-empty-${theme}`);
      if (theme === "dark") {
        clean();
        await page.context().close();
        continue;
      }

      await rail(page, "Library");
      await page.getByRole("button", { name: SERIES.folders, exact: true }).first().click();
      const actions = page.locator(".ser-actions");
      const status = actions.getByRole("button", { name: "Status" });
      await status.waitFor({ timeout: 15000 });
      await status.click();
      const menu = page.getByRole("menu", { name: "Reading status" });
      await menu.getByRole("menuitemradio", { name: "Reading" }).click();
      await actions.getByRole("button", { name: "Reading" }).click();
      await menu.getByRole("menuitemradio", { name: "Reading" }).waitFor();
      await untilPasses(async () =>
        assert.equal(
          await menu.getByRole("menuitemradio", { name: "Reading" }).getAttribute("aria-checked"),
          "true",
        ),
      );
      await shot(page, "collections-status-picker-light");
      // Choosing the current status again clears it.
      await menu.getByRole("menuitemradio", { name: "Reading" }).click();
      await status.click();
      await menu.getByRole("menuitemradio", { name: "Completed" }).click();
      await untilPasses(async () => assert.deepEqual((await stored(page)).status, { 201: "completed" }));

      const picker = actions.getByRole("button", { name: /^Collections/ });
      await picker.click();
      const cmenu = page.getByRole("menu", { name: "Collections" });
      await cmenu.getByText("No collections yet — create one below.").waitFor();
      await cmenu.getByRole("menuitem", { name: "+ New collection" }).click();
      await cmenu.getByPlaceholder("Name…").fill("  Favourites ");
      await cmenu.getByPlaceholder("Name…").press("Enter");
      const fav = cmenu.getByRole("menuitemcheckbox", { name: "Favourites" });
      await fav.waitFor();
      await untilPasses(async () => assert.equal(await fav.getAttribute("aria-checked"), "true"));
      await untilPasses(async () => assert.equal(await picker.locator(".cc-badge").textContent(), "1"));
      // Escape in the field cancels only the field.
      await cmenu.getByRole("menuitem", { name: "+ New collection" }).click();
      await cmenu.getByPlaceholder("Name…").fill("Never made");
      await cmenu.getByPlaceholder("Name…").press("Escape");
      await cmenu.getByRole("menuitem", { name: "+ New collection" }).waitFor();
      await shot(page, "collections-collections-picker-light");
      // The menu's keys: arrows move, Escape closes and gives the focus back to the button.
      await fav.focus();
      await page.keyboard.press("ArrowDown");
      await untilPasses(async () =>
        assert.equal(await page.evaluate(() => document.activeElement?.textContent), "+ New collection"),
      );
      await page.keyboard.press("Escape");
      await cmenu.waitFor({ state: "detached" });
      await untilPasses(async () =>
        assert.equal(
          await page.evaluate(() => document.activeElement?.getAttribute("aria-haspopup")),
          "menu",
        ),
      );
      await untilPasses(async () =>
        assert.match(await page.evaluate(() => document.activeElement?.textContent), /^Collections1/),
      );
      // A press outside closes the status menu too.
      await actions.getByRole("button", { name: "Completed" }).click();
      await page.mouse.click(1200, 800);
      await menu.waitFor({ state: "detached" });

      const check = async () => {
        await rail(page, "Collections");
        const tile = view(page).locator(".col-tile", { hasText: "Completed" });
        await untilPasses(async () => assert.match(await tile.textContent(), /Completed1 series/));
        await tile.click();
        await view(page).getByRole("heading", { name: "Completed" }).waitFor();
        await view(page).getByRole("button", { name: SERIES.folders, exact: true }).waitFor();
        await shot(page, "collections-status-list-light");
        await view(page).getByRole("button", { name: "← Back" }).click();
        await view(page).getByRole("button", { name: "Favourites", exact: true }).click();
        await view(page).getByRole("heading", { name: "Favourites" }).waitFor();
        await view(page).getByRole("button", { name: SERIES.folders, exact: true }).waitFor();
      };
      await check();
      await shot(page, "collections-collection-light");
      // The series opens Discover on its title (its placeholder until Discover is built).
      await view(page).getByRole("button", { name: SERIES.folders, exact: true }).click();
      await page.locator('[data-view="discover"]').waitFor();
      await page.reload();
      await page
        .getByRole("button", { name: SERIES.folders, exact: true })
        .first()
        .waitFor({ timeout: 20000 });
      await check();
      clean();
      await page.context().close();
    }
  },
);

test(
  "the overview and a list: sorts kept over a reload, search, remove, rename and delete",
  { timeout: 90000 },
  async () => {
    const { page, clean } = await open("dark", {
      "kavrel.collections": JSON.stringify(seededDoc(Date.now())),
    });
    await rail(page, "Collections");
    const tile = (name) =>
      view(page).locator(".col-tile", { has: page.getByRole("button", { name, exact: true }) });
    await tile("Weekend reads").waitFor();
    // Ids the catalogue does not know are not shown (and not counted). The catalogue comes from the
    // service after the library is drawn, so the counts are read once it has arrived.
    const reading = view(page).locator(".col-tile", { hasText: "Reading" }).first();
    await until(async () => /2 series/.test(await reading.textContent()), "the catalogue's counts");
    assert.match(await reading.textContent(), /2 series/);
    await untilPasses(async () =>
      assert.match(await view(page).locator(".col-tile", { hasText: "Dropped" }).textContent(), /0 series/),
    );
    await untilPasses(async () =>
      assert.match(await tile("Weekend reads").textContent(), /4 series · updated 2h ago/),
    );
    await untilPasses(async () =>
      assert.match(await tile("Short ones").textContent(), /1 series · updated 1m ago/),
    );
    await untilPasses(async () =>
      assert.match(await tile("Empty shelf").textContent(), /0 series · updated 2d ago/),
    );
    const names = () => view(page).locator(".col-tile .col-name-btn").allTextContents();
    await untilPasses(async () =>
      assert.deepEqual(await names(), ["Short ones", "Weekend reads", "Empty shelf", "Sea stories"]),
    );
    await shot(page, "collections-overview-dark");

    await view(page).getByRole("button", { name: "Sort collections" }).click();
    await page.getByRole("option", { name: "Name A–Z" }).click();
    await untilPasses(async () =>
      assert.deepEqual(await names(), ["Empty shelf", "Sea stories", "Short ones", "Weekend reads"]),
    );

    await view(page).getByRole("button", { name: "Weekend reads", exact: true }).click();
    await view(page).locator(".col-card").first().waitFor();
    const cards = () => view(page).locator(".col-card-title").allTextContents();
    await untilPasses(async () =>
      assert.deepEqual(await cards(), [SERIES.folders, SERIES.cbz, SERIES.volumes, SERIES.sevenZip]),
    );
    await view(page).getByRole("button", { name: "Sort series" }).click();
    await page.getByRole("option", { name: "Most chapters" }).click();
    await untilPasses(async () =>
      assert.deepEqual(await cards(), [SERIES.sevenZip, SERIES.volumes, SERIES.cbz, SERIES.folders]),
    );
    const search = view(page).getByPlaceholder("Search this list…");
    await search.fill("author c");
    await untilPasses(async () => assert.deepEqual(await cards(), [SERIES.volumes]));
    await search.press("Escape");
    await untilPasses(async () => assert.equal((await cards()).length, 4));
    await search.fill("zzz");
    await view(page).getByText("No series match “zzz”.").waitFor();
    await view(page).getByRole("button", { name: "Clear search" }).click();
    await view(page)
      .getByRole("button", { name: `Remove ${SERIES.volumes} from this list` })
      .click();
    await untilPasses(async () =>
      assert.deepEqual(await cards(), [SERIES.sevenZip, SERIES.cbz, SERIES.folders]),
    );
    await untilPasses(async () =>
      assert.deepEqual((await stored(page)).collections[0].ids, ["201", "202", "204", "999"]),
    );
    await shot(page, "collections-list-dark");

    // Both sorts come back after a reload; a status list never offers "Date added".
    await page.reload();
    await page.getByRole("button", { name: SERIES.folders, exact: true }).first().waitFor({ timeout: 20000 });
    await rail(page, "Collections");
    await tile("Weekend reads").waitFor();
    await untilPasses(async () =>
      assert.deepEqual(await names(), ["Empty shelf", "Sea stories", "Short ones", "Weekend reads"]),
    );
    await view(page).getByRole("button", { name: "Weekend reads", exact: true }).click();
    await view(page).locator(".col-card").first().waitFor();
    await untilPasses(async () =>
      assert.deepEqual(await cards(), [SERIES.sevenZip, SERIES.cbz, SERIES.folders]),
    );
    await view(page).getByRole("button", { name: "← Back" }).click();
    await view(page).locator(".col-tile", { hasText: "Reading" }).first().click();
    await view(page).getByRole("button", { name: "Sort series" }).click();
    await untilPasses(async () => {
      const offered = await page.getByRole("option").allTextContents();
      assert.ok(!offered.includes("Date added") && offered.includes("Title A–Z"), String(offered));
    });
    await page.keyboard.press("Escape");
    await shot(page, "collections-status-list-dark");
    await view(page)
      .getByRole("button", { name: `Remove ${SERIES.cbz} from this list` })
      .click();
    await untilPasses(async () => assert.deepEqual(await cards(), [SERIES.folders]));
    await untilPasses(async () => assert.equal((await stored(page)).status["202"], undefined));
    await view(page).getByRole("button", { name: "← Back" }).click();

    // The options menu by keyboard: arrows, Enter, Escape back to its button.
    const options = view(page).getByRole("button", { name: "Options for Sea stories" });
    await options.click();
    const menu = view(page).getByRole("menu", { name: "Options for Sea stories" });
    await untilPasses(async () =>
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Rename"),
    );
    await page.keyboard.press("ArrowDown");
    await untilPasses(async () =>
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Delete"),
    );
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
    await untilPasses(async () =>
      assert.equal(
        await page.evaluate(() => document.activeElement?.getAttribute("aria-label")),
        "Options for Sea stories",
      ),
    );
    await page.keyboard.press("Enter");
    await page.keyboard.press("Enter");
    const rename = view(page).getByRole("textbox", { name: "Rename Sea stories" });
    await rename.fill("Ocean");
    await rename.press("Escape");
    await tile("Sea stories").waitFor();
    await options.click();
    await menu.getByRole("menuitem", { name: "Rename" }).click();
    await rename.fill("  Ocean tales ");
    await rename.press("Enter");
    await tile("Ocean tales").waitFor();
    await untilPasses(async () => assert.match(await tile("Ocean tales").textContent(), /updated just now/));

    // Delete asks inside the menu.
    await view(page).getByRole("button", { name: "Options for Short ones" }).click();
    const del = view(page).getByRole("menu", { name: "Options for Short ones" });
    await del.getByRole("menuitem", { name: "Delete" }).click();
    await del.getByText("Delete “Short ones”? The series stay in your library.").waitFor();
    await shot(page, "collections-delete-question-dark");
    await del.getByRole("menuitem", { name: "Cancel" }).click();
    await del.waitFor({ state: "detached" });
    await view(page).getByRole("button", { name: "Options for Short ones" }).click();
    await del.getByRole("menuitem", { name: "Delete" }).click();
    await del.getByRole("menuitem", { name: "Delete collection" }).click();
    await tile("Short ones").waitFor({ state: "detached" });

    // The "New collection" tile: a blank name and Escape make nothing.
    const newTile = view(page).getByRole("button", { name: "New collection" });
    const field = view(page).getByRole("textbox", { name: "New collection name" });
    await newTile.click();
    await field.fill("   ");
    await field.press("Enter");
    await newTile.click();
    await field.fill("Later");
    await field.press("Escape");
    await newTile.click();
    await field.fill("Later");
    await field.press("Enter");
    await tile("Later").waitFor();
    await untilPasses(async () =>
      assert.deepEqual(
        (await stored(page)).collections.map((c) => c.name),
        ["Weekend reads", "Ocean tales", "Empty shelf", "Later"],
      ),
    );
    await shot(page, "collections-overview-edited-dark");

    // The two pickers in the dark theme.
    await rail(page, "Library");
    await page.getByRole("button", { name: SERIES.folders, exact: true }).first().click();
    const actions = page.locator(".ser-actions");
    await actions.getByRole("button", { name: "Reading" }).click();
    await page.getByRole("menu", { name: "Reading status" }).waitFor();
    await shot(page, "collections-status-picker-dark");
    await page.keyboard.press("Escape");
    await actions.getByRole("button", { name: /^Collections/ }).click();
    await page
      .getByRole("menu", { name: "Collections" })
      .getByRole("menuitemcheckbox", { name: "Weekend reads" })
      .waitFor();
    await shot(page, "collections-collections-picker-dark");
    clean();
    await page.context().close();
  },
);
