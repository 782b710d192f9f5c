// Flow runs: a reload during a run resumes it, and the failure paths.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { CREDITS } from "./duplicatesLibrary.mjs";
import { untilPasses } from "./support.mjs";
import {
  ctx,
  goFlows,
  link,
  node,
  onDisk,
  open,
  startFlows,
  storedFlow,
  storedRun,
} from "./flowsSupport.mjs";

startFlows();

test("a reload during a run resumes it at the series it was on", { timeout: 120000 }, async () => {
  const wait = node("nd_wait", "wait", "control", { seconds: 3 });
  const meta = node("nd_meta", "metadata", "action", {}, 80, 270);
  const flow = storedFlow(
    "flow_resume",
    "Resume me",
    [wait, meta],
    [link("start", "nd_wait"), link("nd_wait", "nd_meta")],
    [onDisk("Salt Archive"), onDisk("Long Haul")],
  );
  const { page, clean } = await open({ "kavrel.flows": JSON.stringify([flow]) });
  await goFlows(page);
  await page.getByRole("button", { name: "Run on 1st series" }).waitFor();
  await page.getByRole("button", { name: "Start automatic on all" }).click();
  const panel = page.getByRole("region", { name: "Flow run" });
  await panel.getByText("Waiting 3s…").waitFor();
  // While the run is busy the rail marks Flows (in its Tools drawer) running; no job runs meanwhile.
  const mark = page.locator('.kav-rail button[aria-label="Tools"] .rail-running');
  await mark.waitFor();
  await page.reload();
  await goFlows(page);
  await panel.getByText("Completed", { exact: true }).waitFor({ timeout: 60000 });
  await untilPasses(async () => {
    const log = await panel.getByRole("list", { name: "Run log" }).innerText();
    // The first series started once before the reload and again after it.
    assert.equal(log.match(/▶ Salt Archive/g)?.length, 2);
    assert.match(log, /▶ Long Haul/);
  });
  for (const title of ["Salt Archive", "Long Haul"])
    assert.ok(existsSync(join(ctx.lib.root, title, "metadata.json")), title);
  await untilPasses(async () => assert.equal((await storedRun(page)).status, "done"));
  await mark.waitFor({ state: "detached" });
  clean();
  await page.close();
});

test(
  "a series not on disk fails alone; a Suwayomi without sources fails the download",
  { timeout: 120000 },
  async () => {
    const meta = node("nd_meta", "metadata", "action");
    const dl = node("nd_dl", "download", "action");
    const flows = [
      storedFlow(
        "flow_disk",
        "Disk check",
        [meta],
        [link("start", "nd_meta")],
        [{ title: "Ghost Series", catalogId: null, path: "" }, onDisk(CREDITS)],
      ),
      storedFlow(
        "flow_dl",
        "Fetch",
        [dl],
        [link("start", "nd_dl")],
        [{ title: "Tide Runner", catalogId: "701", path: "" }],
      ),
    ];
    const { page, clean } = await open({ "kavrel.flows": JSON.stringify(flows) });
    await goFlows(page);
    await page.getByRole("button", { name: "Start automatic on all" }).click();
    const panel = page.getByRole("region", { name: "Flow run" });
    await panel.getByText("Completed", { exact: true }).waitFor({ timeout: 30000 });
    await page.getByText("Flow: The series isn't on disk yet (missing a download step?).").waitFor();
    await untilPasses(async () => {
      const log = await panel.getByRole("list", { name: "Run log" }).innerText();
      assert.match(
        log,
        /▶ Ghost Series\n\s+✗ The series isn't on disk yet \(missing a download step\?\)\.\n▶ Credit Roll/,
      );
      assert.match(log, /▶ Credit Roll\n\s+✓ Save metadata — metadata\.json saved\n\s+✔ Series completed/);
    });
    await panel.getByRole("button", { name: "Close" }).click();
    await panel.waitFor({ state: "detached" });

    const sources = ctx.suwayomi.state.sources;
    ctx.suwayomi.state.sources = sources.filter((s) => s.id === "0");
    try {
      await page.getByRole("button", { name: /^Fetch/ }).click();
      await page.getByRole("button", { name: "Run on 1st series" }).click();
      await panel.getByText("Completed", { exact: true }).waitFor({ timeout: 30000 });
      await untilPasses(async () =>
        assert.match(await panel.innerText(), /✗ No sources installed in Suwayomi\./),
      );
      await page.getByText("Flow: No sources installed in Suwayomi.").waitFor();
    } finally {
      ctx.suwayomi.state.sources = sources;
    }
    clean();
    await page.close();
  },
);
