// Flows from the templates: the empty page's offer, "Tidy existing series" cleaning a series on
// disk, and "Download & organize" fetching through the fake Suwayomi.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { CREDITS } from "./duplicatesLibrary.mjs";
import { untilPasses } from "./support.mjs";
import { addSeries, ctx, filesUnder, goFlows, open, shot, startFlows } from "./flowsSupport.mjs";

startFlows();

test(
  "the empty page offers the templates; Tidy existing series cleans a series on disk",
  { timeout: 180000 },
  async () => {
    for (const theme of ["light", "dark"]) {
      const { page } = await open({ "kavrel.theme": theme });
      await goFlows(page);
      await page.getByRole("heading", { name: "Automate your library" }).waitFor();
      for (const name of ["Download & organize", "Full pipeline", "Tidy existing series", "Overnight batch"])
        await page.getByRole("heading", { name, exact: true }).waitFor();
      await shot(page, `empty-${theme}`);
      await page.close();
    }

    const { page, clean } = await open();
    await goFlows(page);
    await page.getByRole("button", { name: "Use this template: Tidy existing series" }).click();
    await page.getByRole("textbox", { name: "Flow name" }).waitFor();
    await untilPasses(async () =>
      assert.equal(
        await page.getByRole("textbox", { name: "Flow name" }).inputValue(),
        "Tidy existing series",
      ),
    );
    await addSeries(page, "credit", CREDITS);
    await page.getByText("Runs 4 nodes on 1 series.").waitFor();
    const series = join(ctx.lib.root, CREDITS);
    const before = filesUnder(series);
    assert.ok(before.includes(join("Chapter 2", "002.png")));

    await page.getByRole("button", { name: "Run on 1st series" }).click();
    const panel = page.getByRole("region", { name: "Flow run" });
    await panel.getByText("Tidy existing series").waitFor();
    await panel.getByText("Completed", { exact: true }).waitFor({ timeout: 90000 });
    await untilPasses(async () => {
      const log = await panel.getByRole("list", { name: "Run log" }).innerText();
      assert.match(log, /▶ Credit Roll/);
      assert.match(log, /✓ Series is on disk → true/);
      // The series' repeated pages are alike, not the same bytes: a flow keeps them and lists the
      // group for the Duplicates page.
      assert.match(
        log,
        /✓ Remove \/ find duplicates — 1 similar group\(s\) kept — review them on the Duplicates page/,
      );
      assert.match(log, /◦ Similar: Chapter 1 · 003\.png, Chapter 2 · 002\.png, Chapter 3 · 002\.jpg/);
      assert.match(log, /✓ Name \/ pack volumes — 1 volume\(s\) organized/);
      assert.match(log, /✓ Save metadata — metadata\.json saved/);
      assert.match(log, /✔ Series completed/);
    });

    const after = filesUnder(series);
    const meta = JSON.parse(readFileSync(join(series, "metadata.json"), "utf8"));
    assert.equal(meta.title, CREDITS);
    assert.equal(meta.author, "Lantern Team");
    assert.equal(meta.source, "kavrel-catalog");
    assert.ok(
      after.some((f) => f.endsWith(".cbz")),
      `a packed volume among ${after.join(", ")}`,
    );
    await shot(page, "tidy-done-light");
    clean();
    await page.close();
  },
);

test("Download & organize fetches a series from Suwayomi and packs it", { timeout: 180000 }, async () => {
  const { page, clean } = await open();
  await goFlows(page);
  await page.getByRole("button", { name: "Use this template: Download & organize" }).click();
  await addSeries(page, "tide", "Tide Runner");
  await page.getByRole("button", { name: "Run on 1st series" }).click();
  const panel = page.getByRole("region", { name: "Flow run" });
  await panel.getByText("Completed", { exact: true }).waitFor({ timeout: 120000 });
  await untilPasses(async () => {
    const log = await panel.getByRole("list", { name: "Run log" }).innerText();
    assert.match(log, /✓ Download series — downloaded/);
    assert.match(log, /✓ Name \/ pack volumes — \d+ volume\(s\) organized/);
    assert.match(log, /✔ Series completed/);
  });
  const folder = join(ctx.lib.root, "Tide Runner");
  assert.ok(existsSync(folder));
  assert.ok(
    filesUnder(folder).some((f) => f.endsWith(".cbz")),
    filesUnder(folder).join(", "),
  );
  clean();
  await page.close();
});
