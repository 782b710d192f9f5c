// The duplicates page against the real duplicate finder: exact and similar scans of a generated
// library, the preview and the panes, deleting loose copies and CBZ entries (and nothing else on
// disk), the read-only 7z copy, stopping a scan, and the options and dividers by keyboard.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, readdirSync, readFileSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import { after, before, test } from "node:test";

import { ARCHIVES, CREDITS, generateDuplicatesLibrary, SLOW } from "./duplicatesLibrary.mjs";
import { untilPasses, launchBrowser, openLibrary, settleAnimations, startTesthost } from "./support.mjs";

const shots = process.env.KAVREL_E2E_SHOTS || join(tmpdir(), "kavrel-e2e-shots");
mkdirSync(shots, { recursive: true });

let host;
let browser;
let app;
let lib;
const scanRequests = [];

before(async () => {
  lib = generateDuplicatesLibrary();
  host = await startTesthost();
  browser = await launchBrowser();
  app = await openLibrary(browser, host, lib.root, {
    viewport: { width: 1400, height: 860 },
    waitFor: CREDITS,
  });
  app.page.on(
    "request",
    (r) => r.url().endsWith("/ipc/scan_series_duplicates") && scanRequests.push(r.postData()),
  );
});
after(async () => {
  await browser?.close();
  await host?.stop();
  lib?.remove();
});

const shot = async (name) => {
  await settleAnimations(app.page);
  await app.page.screenshot({ path: join(shots, `duplicates-${name}.png`) });
};

/** Every file under the folder with the digest of its bytes. */
function snapshot(dir) {
  const out = {};
  const walk = (d) => {
    for (const name of readdirSync(d)) {
      const p = join(d, name);
      if (statSync(p).isDirectory()) walk(p);
      else out[relative(dir, p)] = createHash("sha256").update(readFileSync(p)).digest("hex");
    }
  };
  walk(dir);
  return out;
}

/**
 * Per entry: zipinfo's permissions, sizes, method and the digest of its bytes, and apart from them
 * its time in seconds. The "made by" version and the extra fields are the writer's own and are
 * left out; without the exact-time field zipinfo shows the entry's two-second DOS time.
 */
function zipEntries(file) {
  const text = execFileSync("zipinfo", ["-l", "-T", file], { encoding: "utf8" });
  const entries = {};
  const times = {};
  for (const line of text.split("\n")) {
    const f = line.trim().split(/\s+/);
    if (f.length !== 9 || !/^[-dlrwx]{10}$/.test(f[0])) continue;
    const bytes = execFileSync("unzip", ["-p", file, f[8]]);
    entries[f[8]] = [f[0], f[3], f[5], f[6], createHash("sha256").update(bytes).digest("hex")].join(" ");
    const [, y, mo, d, h, mi, sec] = /^(\d{4})(\d\d)(\d\d)\.(\d\d)(\d\d)(\d\d)$/.exec(f[7]).map(Number);
    times[f[8]] = Date.UTC(y, mo - 1, d, h, mi, sec) / 1000;
  }
  return { entries, times };
}

const seriesList = () => app.page.getByRole("list", { name: "Series to scan" });
const pick = (title) => seriesList().getByRole("button", { name: new RegExp(`^${title}`) });
const heading = () => app.page.locator(".kav-dup-head h2");
const tiles = () => app.page.locator(".kav-dup-tile");
const optionsButton = () => app.page.locator(".kav-dup-options > button");

async function scanAndWait(label) {
  await app.page.getByRole("button", { name: label, exact: true }).click();
  await app.page.getByRole("button", { name: "Re-scan", exact: true }).waitFor({ timeout: 20000 });
}

/** "Select copies" picks the second of two deletable pages; then the deletion is asked for. */
async function selectCopiesAndDelete() {
  const { page } = app;
  await page.getByRole("button", { name: "Select copies", exact: true }).first().click();
  await untilPasses(async () =>
    assert.deepEqual(
      await tiles()
        .locator("input[type=checkbox]")
        .evaluateAll((l) => l.map((c) => c.checked)),
      [false, true],
    ),
  );
  await page
    .getByRole("toolbar", { name: "Selection actions" })
    .getByRole("button", { name: "Delete permanently" })
    .click();
}

test(
  "exact scan of folder chapters, preview, panes and deleting the loose copy",
  { timeout: 60000 },
  async () => {
    const { page } = app;
    await page.locator(".kav-rail").getByRole("button", { name: "Tools" }).click();
    await page.getByRole("menuitem", { name: /Duplicates/ }).click();
    await page.getByText("Pick a series to scan for repeated pages").waitFor();
    await shot("01-empty");
    await pick(CREDITS).click();
    await untilPasses(async () => assert.equal(await heading().textContent(), CREDITS));
    await page.getByText(`Scan ${CREDITS} for duplicates`).waitFor();

    // The options by keyboard: the first switch takes the focus, Escape gives it back.
    await optionsButton().focus();
    await page.keyboard.press("Enter");
    const options = page.getByRole("dialog", { name: "Scan options" });
    await options.waitFor();
    await untilPasses(async () =>
      assert.equal(await page.evaluate(() => document.activeElement?.closest("label")?.textContent), "Exact"),
    );
    await page.keyboard.press("Space");
    await shot("02-options-none");
    await page.keyboard.press("Escape");
    await options.waitFor({ state: "detached" });
    await untilPasses(async () =>
      assert.equal(
        await page.evaluate(() => document.activeElement?.textContent?.trim()),
        "Pick a scan type",
      ),
    );
    // The button looks disabled but still answers a press with what is missing.
    await page.getByRole("button", { name: "Scan", exact: true }).click({ force: true });
    await page.getByText("Pick at least one: exact or similar.").waitFor();
    assert.equal(scanRequests.length, 0);

    await optionsButton().click();
    await options.getByRole("switch", { name: "Exact" }).check();
    // One worker, so that the large series later takes long enough to be stopped.
    await options.getByRole("slider").focus();
    await page.keyboard.press("Home");
    await untilPasses(async () =>
      assert.equal(await page.evaluate(() => localStorage.getItem("kavrel.dedup.threads")), "1"),
    );
    await options.getByText(/^1\/\d+ cores$/).waitFor();
    await shot("03-options");
    await page.keyboard.press("Escape");

    const before = snapshot(lib.series);
    await scanAndWait("Scan");
    assert.equal(JSON.parse(scanRequests[0]).exact, true);
    await page.getByText("1 group · 2 copies").waitFor();
    await untilPasses(async () =>
      assert.deepEqual(await tiles().locator(".kav-dup-tile-label").allTextContents(), [
        "Chapter 1",
        "Chapter 2",
      ]),
    );
    await untilPasses(async () => assert.equal(await tiles().first().locator(".kav-dup-keep").count(), 1));
    await untilPasses(async () =>
      assert.equal(await page.locator(".kav-dup-sr").textContent(), "1 group of duplicates found, 2 copies."),
    );
    await shot("04-exact-group");

    // The preview beside the groups, over them when the window is narrow, beside them again.
    await tiles().nth(1).locator(".kav-dup-thumb").click();
    const preview = page.getByRole("complementary", { name: "Page preview" });
    await preview.locator("img[src^='data:image/png']").waitFor();
    await shot("05-preview");
    await page.setViewportSize({ width: 1000, height: 860 });
    await page.waitForFunction(() => document.querySelector(".kav-dup-preview.overlay"));
    assert.equal(await page.getByRole("separator", { name: "Resize page preview" }).count(), 0);
    await shot("06-preview-overlay");
    await page.setViewportSize({ width: 1400, height: 860 });
    await page.waitForFunction(() => !document.querySelector(".kav-dup-preview.overlay"));

    // The dividers by keyboard; the widths are kept.
    const left = page.getByRole("separator", { name: "Resize series list" });
    await left.focus();
    await page.keyboard.press("ArrowRight");
    await untilPasses(async () => assert.equal(await left.getAttribute("aria-valuenow"), "252"));
    await page.keyboard.press("Shift+ArrowLeft");
    await untilPasses(async () => assert.equal(await left.getAttribute("aria-valuenow"), "190"));
    const right = page.getByRole("separator", { name: "Resize page preview" });
    await right.focus();
    await page.keyboard.press("ArrowLeft");
    await untilPasses(async () => assert.equal(await right.getAttribute("aria-valuenow"), "376"));
    await untilPasses(async () =>
      assert.deepEqual(
        await page.evaluate(() => [
          localStorage.getItem("kavrel.dedup.leftW"),
          localStorage.getItem("kavrel.dedup.rightW"),
        ]),
        ["190", "376"],
      ),
    );
    await preview.getByRole("button", { name: "Select for deletion" }).click();
    await preview.getByRole("button", { name: "Selected for deletion" }).waitFor();
    await shot("07-preview-selected");
    await page.getByRole("button", { name: "Clear", exact: true }).click();

    await selectCopiesAndDelete();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Delete 1 page?").waitFor();
    await shot("08-confirm");
    await dialog.getByRole("button", { name: "Delete permanently" }).click();
    await page.getByText("Deleted 1 page.").waitFor();
    const after = snapshot(lib.series);
    const gone = join("Chapter 2", "002.png");
    assert.equal(after[gone], undefined);
    delete before[gone];
    assert.deepEqual(after, before);
    await page.getByText("No duplicates found", { exact: true }).waitFor();
    await shot("09-deleted");

    // A similar scan now groups the near-copy with the one credits page left.
    await optionsButton().click();
    await options.getByRole("switch", { name: "Similar" }).check();
    await options.getByText("balanced · ≤5").waitFor();
    await page.keyboard.press("Escape");
    // The button reads "Re-scan" before the scan as after it: the similar group is the sign it ran.
    await scanAndWait("Re-scan");
    await page.locator(".kav-dup-kind", { hasText: "Similar" }).waitFor();
    await untilPasses(async () =>
      assert.deepEqual(await tiles().locator(".kav-dup-tile-label").allTextContents(), [
        "Chapter 1",
        "Chapter 3",
      ]),
    );
    await untilPasses(async () => assert.match(await tiles().nth(1).getAttribute("title"), /002\.jpg$/));
    await shot("10-similar");
  },
);

test(
  "archive chapters: the 7z copy is read-only and the CBZ is rewritten without the copy",
  { timeout: 60000 },
  async () => {
    const { page } = app;
    await optionsButton().click();
    await page
      .getByRole("dialog", { name: "Scan options" })
      .getByRole("switch", { name: "Similar" })
      .uncheck();
    await page.keyboard.press("Escape");
    await pick(ARCHIVES).click();
    const before = snapshot(lib.archives);
    const zipBefore = zipEntries(join(lib.archives, "Chapter 2.cbz"));
    await scanAndWait("Scan");
    await page.getByText("1 group · 3 copies").waitFor();
    await untilPasses(async () =>
      assert.deepEqual(await tiles().locator(".kav-dup-tile-label").allTextContents(), [
        "Chapter 1.cbz",
        "Chapter 2.cbz",
        "Chapter 3.7z",
      ]),
    );
    const sevenZip = tiles().nth(2);
    await untilPasses(async () => assert.equal(await sevenZip.locator("input[type=checkbox]").count(), 0));
    await sevenZip.getByRole("img", { name: "Read-only (CBR/7z) — can't delete" }).waitFor();
    await sevenZip.locator(".kav-dup-thumb").click();
    const preview = page.getByRole("complementary", { name: "Page preview" });
    await preview.getByText("Read-only (CBR/7z) — can't delete").waitFor();
    // A read-only page is still shown in full.
    await preview.locator("img[src^='data:image/png']").waitFor();
    await shot("11-archives");

    await selectCopiesAndDelete();
    await page.getByRole("dialog").getByRole("button", { name: "Delete permanently" }).click();
    await page.getByText("Deleted 1 page · 1 archive rewritten.").waitFor();
    await shot("12-archive-rewritten");

    const zipAfter = zipEntries(join(lib.archives, "Chapter 2.cbz"));
    assert.ok(zipBefore.entries["credits.png"]);
    delete zipBefore.entries["credits.png"];
    assert.deepEqual(zipAfter.entries, zipBefore.entries);
    for (const [name, at] of Object.entries(zipAfter.times))
      assert.ok(Math.abs(at - zipBefore.times[name]) <= 2, `${name}: ${at} against ${zipBefore.times[name]}`);
    const after = snapshot(lib.archives);
    assert.notEqual(after["Chapter 2.cbz"], before["Chapter 2.cbz"]);
    delete after["Chapter 2.cbz"];
    delete before["Chapter 2.cbz"];
    assert.deepEqual(after, before);
    assert.deepEqual(readdirSync(lib.archives).sort(), ["Chapter 1.cbz", "Chapter 2.cbz", "Chapter 3.7z"]);
  },
);

test("a running scan keeps its series until it is stopped", { timeout: 60000 }, async () => {
  const { page } = app;
  await pick(SLOW).click();
  await optionsButton().click();
  await page.getByRole("dialog", { name: "Scan options" }).getByRole("switch", { name: "Similar" }).check();
  await page.keyboard.press("Escape");
  await page.getByRole("button", { name: "Scan", exact: true }).click();
  const stop = page.getByRole("button", { name: "Stop", exact: true });
  await stop.waitFor();
  assert.equal(await pick(CREDITS).isDisabled(), true);
  await pick(CREDITS).click({ force: true });
  assert.equal(await heading().textContent(), SLOW);
  await page.getByText(`Scanning ${SLOW}…`).waitFor();
  await shot("13-scanning");
  await stop.click();
  await page.getByText("Scan cancelled.").waitFor({ timeout: 20000 });
  await page.getByRole("button", { name: "Re-scan", exact: true }).waitFor();
  await shot("14-cancelled");
  await pick(CREDITS).click();
  await untilPasses(async () => assert.equal(await heading().textContent(), CREDITS));

  app.clean();
});
