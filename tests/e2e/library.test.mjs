// The library in a browser against the real core: a generated library added through the folder
// chooser, the grid and lists, filters, selection with exclude and delete to the trash, the
// watcher, the rail and its customise dialog, the keyboard, and the network-storage flow.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { generateLibrary, SERIES } from "./library.mjs";
import {
  untilPasses,
  launchBrowser,
  openApp,
  openLibrary,
  settleAnimations,
  startTesthost,
} from "./support.mjs";

const shots = process.env.KAVREL_E2E_SHOTS || join(tmpdir(), "kavrel-e2e-shots");
mkdirSync(shots, { recursive: true });

let host;
let browser;
let app;
let lib;
// Calls answered with a failure on purpose: the mount that this platform never does.
let expectedFailures = 0;

before(async () => {
  lib = generateLibrary();
  host = await startTesthost({ testMode: true });
  browser = await launchBrowser();
  app = await openApp(browser, host);
  app.page.on("response", (r) => {
    if (r.status() === 400 && /\/ipc\/net_mount$/.test(r.url())) expectedFailures++;
  });
  await app.page.setViewportSize({ width: 1280, height: 820 });
  await app.page.goto(`${host.base}/`);
  await app.page.locator(".kav-frame").waitFor({ timeout: 10000 });
});
after(async () => {
  await browser?.close();
  await host?.stop();
});

const shot = (name) => app.page.screenshot({ path: join(shots, `library-${name}.png`) });
const cardTitles = async () =>
  (await app.page.locator(".lib-cards .lib-title").allTextContents()).sort((a, b) => a.localeCompare(b));
const waitForCards = (n) =>
  app.page.waitForFunction((want) => document.querySelectorAll(".lib-cards .lib-title").length === want, n, {
    timeout: 20000,
  });

test("a new user adds the folder and sees every generated series", { timeout: 60000 }, async () => {
  const { page } = app;
  await page.getByText("Your library is empty").waitFor();
  await shot("01-empty-with-tour");
  await page.getByRole("button", { name: "Skip tour" }).click();
  await host.chooseNext(lib.root);
  await page.getByRole("button", { name: "Choose folder…" }).click();
  await page.getByRole("dialog").getByText("Where are your series?").waitFor();
  await page.getByRole("button", { name: /Folder on this computer/ }).click();
  // One card per title: the two folders sharing a slug also share a title key.
  await waitForCards(6);
  await untilPasses(async () =>
    assert.deepEqual(
      await cardTitles(),
      ["Blue Lantern", "Iron Tide", "Night Owl", "Salt Road", "Seven Knots", SERIES.cjk].sort((a, b) =>
        a.localeCompare(b),
      ),
    ),
  );
  await untilPasses(async () =>
    assert.match(
      await page.locator(".lib-card", { hasText: SERIES.folders }).locator(".lib-meta").textContent(),
      /3 ch/,
    ),
  );
  await settleAnimations(page);
  await shot("02-grid");

  // The rail lists the root; selecting it shows both slug twins.
  await page.keyboard.press("Control+b");
  await page.locator(".kav-rail.expanded").waitFor();
  await page.locator(".rail-root-main", { hasText: "Manga" }).click();
  await waitForCards(7);
  const ids = await host.call("scan_library_stat", { root: lib.root, only: null });
  assert.equal(ids.length, 8);
  await shot("03-rail-expanded-root-selected");
  await page.getByRole("button", { name: "Library", exact: true }).click();
  await waitForCards(6);
});

test("lists, filters and the empty search", { timeout: 30000 }, async () => {
  const { page } = app;
  await page.getByRole("button", { name: "List view · one column" }).click();
  await page.locator(".lib-cards.list").waitFor();
  await shot("04-list");
  await page.getByRole("button", { name: "List view · two columns" }).click();
  await page.locator(".lib-cards.list2").waitFor();
  await shot("05-list2");
  await page.getByRole("button", { name: "Grid view" }).click();
  await page.getByRole("button", { name: /^Filters/ }).click();
  await page.getByRole("dialog", { name: "Filters" }).waitFor();
  await shot("06-filters");
  await page.keyboard.press("Escape");
  await page.getByRole("textbox", { name: "Search series" }).fill("zzz");
  await page.getByText("No matches for “zzz”").waitFor();
  await shot("07-no-matches");
  await page.getByRole("button", { name: "Clear search" }).click();
  await untilPasses(async () =>
    assert.equal(
      await page.evaluate(() => document.activeElement?.getAttribute("aria-label")),
      "Search series",
    ),
  );
  await waitForCards(6);
});

test(
  "the toolbar compacts once a narrow window wraps it, and stops once it is wider again",
  { timeout: 30000 },
  async () => {
    const { page } = app;
    const bar = page.locator(".lib-toolbar");
    /** The number of rows the toolbar's children sit in (a child more than 8 px lower starts a row). */
    const rows = () =>
      bar.evaluate((el) => {
        const centres = [...el.children]
          .map((c) => c.getBoundingClientRect())
          .map((r) => r.top + r.height / 2);
        return centres.sort((x, y) => x - y).filter((c, i, all) => i === 0 || c - all[i - 1] > 8).length;
      });
    assert.equal(await bar.getAttribute("data-compact"), null);
    assert.equal(await rows(), 1);
    await page.evaluate(() => document.activeElement?.blur());
    let height;
    try {
      await page.setViewportSize({ width: 700, height: 820 });
      await page.locator(".lib-toolbar[data-compact]").waitFor({ timeout: 5000 });
      // The search field on a row of its own, the tools together on the next.
      await untilPasses(async () => assert.equal(await rows(), 2));
      height = (await bar.boundingBox()).height;
      await shot("06b-toolbar-compact");
    } finally {
      await page.setViewportSize({ width: 1280, height: 820 });
    }
    await page.locator(".lib-toolbar:not([data-compact])").waitFor({ timeout: 5000 });
    await untilPasses(async () => assert.equal(await rows(), 1));
    assert.ok(
      height < 2 * (await bar.boundingBox()).height,
      "the compact toolbar is tighter than two plain rows",
    );

    // A window that opens narrow starts compact, in the dark theme too.
    const dark = await openLibrary(browser, host, lib.root, {
      storage: { "kavrel.theme": "dark" },
      viewport: { width: 700, height: 820 },
      waitFor: "Iron Tide",
    });
    await dark.page.locator(".lib-toolbar[data-compact]").waitFor({ timeout: 5000 });
    await settleAnimations(dark.page);
    await dark.page.screenshot({ path: join(shots, "library-06c-toolbar-compact-dark.png") });
    dark.clean();
    await dark.page.context().close();
  },
);

test("a folder made on disk appears by itself", { timeout: 30000 }, async () => {
  lib.addFolderSeries("Fresh Catch", 2);
  await waitForCards(7);
  await untilPasses(async () => assert.ok((await cardTitles()).includes("Fresh Catch")));
});

test(
  "exclude and add back; two deleted series land in the trash and leave the page",
  { timeout: 40000 },
  async () => {
    const { page } = app;
    const select = (title) => page.getByRole("checkbox", { name: `Select ${title}` }).click();
    await select(SERIES.cbz);
    await page.getByRole("button", { name: "Exclude" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Exclude" }).click();
    await page
      .getByText("Excluded 1 series from your library. Find them under the Excluded filter.")
      .waitFor();
    await waitForCards(6);
    await page.getByRole("button", { name: /^Filters/ }).click();
    await page.getByRole("button", { name: /^Excluded/ }).click();
    await page.keyboard.press("Escape");
    await page.getByRole("heading", { name: "Excluded series" }).waitFor();
    await waitForCards(1);
    await shot("08-excluded");
    await select(SERIES.cbz);
    await page.getByRole("button", { name: "Add back to library" }).click();
    await page.getByText("Added 1 series back to your library.").waitFor();
    await waitForCards(7);

    await select(SERIES.volumes);
    await select(SERIES.sevenZip);
    await page.getByRole("button", { name: "Delete" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Move 2 series to the Trash?").waitFor();
    await shot("09-delete-confirm");
    await dialog.getByRole("button", { name: "Move to Trash" }).click();
    await page.getByText("Moved 2 series to the Trash.").waitFor();
    await waitForCards(5);
    const trash = join(host.home, "data", "Trash", "files");
    assert.deepEqual(readdirSync(trash).sort(), [SERIES.volumes, SERIES.sevenZip].sort());
    assert.equal(existsSync(join(lib.root, SERIES.volumes)), false);
  },
);

test("keyboard: search shortcuts, Escape, Tab order, rail toggle", { timeout: 30000 }, async () => {
  const { page } = app;
  const focused = () =>
    page.evaluate(
      () => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent,
    );
  await page.locator(".lib-page").click({ position: { x: 5, y: 300 } });
  await page.keyboard.press("/");
  await untilPasses(async () => assert.equal(await focused(), "Search series"));
  await page.keyboard.press("Escape");
  await untilPasses(async () => assert.notEqual(await focused(), "Search series"));
  await page.keyboard.press("Control+f");
  await untilPasses(async () => assert.equal(await focused(), "Search series"));
  await page.keyboard.type("e");
  await page.keyboard.press("Tab");
  await untilPasses(async () => assert.equal(await focused(), "Clear search"));
  await page.keyboard.press("Tab");
  await untilPasses(async () => assert.match(await focused(), /^Filters/));
  await page.keyboard.press("Tab");
  await untilPasses(async () => assert.equal(await focused(), "Sort series by"));
  await page.getByRole("button", { name: "Clear search" }).click();
  await page.keyboard.press("Escape");
  const expanded = await page.locator(".kav-rail.expanded").count();
  await page.keyboard.press("Control+b");
  await page.waitForFunction(
    (was) => document.querySelectorAll(".kav-rail.expanded").length !== was,
    expanded,
  );
});

test(
  "the right half from Alt+click and the split menu; the divider moves with the arrow keys",
  { timeout: 30000 },
  async () => {
    const { page } = app;
    // The library is already open on the left: Alt+click opens nothing new.
    await page.getByRole("button", { name: "Library", exact: true }).click({ modifiers: ["Alt"] });
    await page.getByRole("button", { name: "Split view" }).click();
    const menu = page.getByRole("menu", { name: "Open on the right" });
    await menu.waitFor();
    // The menu comes from a click handled after the Alt+click: a right half would be there by now.
    assert.equal(await page.locator(".kav-pane[data-pane='b']").count(), 0);
    assert.equal(await menu.getByRole("menuitem", { name: /^Library/ }).isDisabled(), true);
    await menu.getByRole("menuitem", { name: "Settings" }).click();
    await page.locator(".kav-pane[data-pane='b'][data-view='settings']").waitFor();
    await page.locator(".split-bar").first().waitFor();
    const divider = page.getByRole("separator");
    await divider.focus();
    const before = Number(await divider.getAttribute("aria-valuenow"));
    await page.keyboard.press("ArrowRight");
    await page.waitForFunction(
      (b) => Number(document.querySelector("[role=separator]").getAttribute("aria-valuenow")) === b + 2,
      before,
    );
    await shot("10-split");
    await page.getByRole("button", { name: "Close split view" }).click();
    await page.locator(".kav-pane[data-pane='b']").waitFor({ state: "detached" });
  },
);

test("the customise dialog moves a section with its grip's arrow keys", { timeout: 30000 }, async () => {
  const { page } = app;
  await page.locator(".kav-rail .rail-gap").click({ button: "right" });
  await page.getByRole("menuitem", { name: "Customize sidebar…" }).click();
  const dialog = page.getByRole("dialog", { name: "Customize sidebar" });
  await dialog.waitFor();
  await shot("11-customize");
  await dialog.getByRole("button", { name: "Move Discover" }).focus();
  await page.keyboard.press("ArrowDown");
  await dialog.getByText("Discover: Top, 3 of 6").waitFor();
  await untilPasses(async () =>
    assert.equal(
      await page.evaluate(() => document.activeElement?.getAttribute("aria-label")),
      "Move Discover",
    ),
  );
  await untilPasses(async () =>
    assert.deepEqual(
      await page.evaluate(() => JSON.parse(localStorage.getItem("kavrel.rail.layout")).top.slice(0, 3)),
      ["library", "collections", "discover"],
    ),
  );
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
});

test("Connect reaches a loopback listener and ends with the mount message", { timeout: 30000 }, async () => {
  const { page } = app;
  const server = createServer((s) => s.destroy());
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const { port } = server.address();
  try {
    if ((await page.locator(".kav-rail.expanded").count()) === 0) await page.keyboard.press("Control+b");
    await page.getByRole("button", { name: "Add library" }).click();
    await page.getByRole("button", { name: /Network storage/ }).click();
    await page.getByRole("textbox", { name: "Server address" }).fill(`127.0.0.1:${port}/manga`);
    await page.getByRole("combobox", { name: "Connect with" }).selectOption("smb");
    await page.getByRole("button", { name: "Connect" }).click();
    await page
      .getByText(
        'Connect the share from your file manager (or fstab), then add it with "Folder on this computer".',
      )
      .waitFor();
    await shot("12-network");
    await page.keyboard.press("Escape");
    // Nothing was stored for a share that never mounted.
    assert.equal(await page.evaluate(() => localStorage.getItem("kavrel.library.remotes")), null);
  } finally {
    server.close();
  }
});

test("no console errors beyond the expected failed calls", () => {
  const other = app.errors.filter((e) => !/status of 400/.test(e));
  assert.deepEqual(other, []);
  assert.equal(app.errors.length - other.length, expectedFailures);
});
