// The Organize page end to end against the real organizer: loose chapters become CBZ (with covers
// from a fake MangaDex), EPUB and PDF volumes that pass their checkers; runs are undone from the
// history; a queue stops after its current series; the page works by keyboard alone.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { openLibrary, shortcut, shot, tabTo, withLibraryHost } from "./organizeSupport.mjs";
import { eventually } from "./support.mjs";

const SERIES = {
  "Alpha Loose": 10,
  "Beta Loose": 3,
  "Gamma Loose": 3,
  "Queue One": 2,
  "Queue Two": 2,
  "Queue Three": 2,
  "Keys Loose": 2,
  "Menu Loose": 2,
};

// Queue One's cover search is held until the test has asked for the stop (a minute at most).
const ctx = withLibraryHost(SERIES, {}, { slow: ["Queue One"], delayMs: 60000 });

const outDir = (name, format) => join(ctx.lib.root, name, `volumes ${format}`);
const written = (name, format) =>
  existsSync(outDir(name, format)) ? readdirSync(outDir(name, format)).sort() : [];

/** The app on the Organize page, with the library loaded. */
async function openOrganize() {
  const app = await openLibrary(ctx.browser, ctx.host, ctx.lib.root);
  await app.page
    .getByRole("button", { name: "Alpha Loose", exact: true })
    .first()
    .waitFor({ timeout: 15000 });
  await shortcut(app.page, "3", "organize-page");
  return app;
}

const row = (page, title) => page.getByRole("checkbox", { name: new RegExp(`^${title}\\b`) });
const results = (page) => page.locator("[data-testid=org-results]");
/** The file names the run's results list, once they are `files`; a run takes long on a busy machine. */
const resultFiles = (page, files) =>
  eventually(() => results(page).locator(".tool-file").allTextContents(), files, 60000);
const text = (locator) => () => locator.textContent();
/** Waits for the example file name to read `name`: the preview follows the field a render later. */
const exampleReads = (page, name) => eventually(text(page.getByTestId("org-example")), name);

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

// The checkers are slow to start on a busy machine (epubcheck is a Java program): each has its own
// bound, well inside the test's.
const checker = (cmd, args) => (f) =>
  execFileSync(cmd, [...args, f], { stdio: "pipe", timeout: 90000, killSignal: "SIGKILL" });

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
