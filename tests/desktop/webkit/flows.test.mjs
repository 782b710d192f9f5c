// Flows in the real window: a template run changes a series on disk, and the canvas's node drag and
// pan work in WebKitGTK.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { assert, withKavrel } from "./support.mjs";

const kavrel = withKavrel();

const storedFlow = () =>
  kavrel.app.evaluate(() => JSON.parse(localStorage.getItem("kavrel.flows") ?? "[]")[0]);
const viewport = () =>
  kavrel.app.evaluate(() => document.querySelector(".react-flow__viewport")?.style.transform ?? "");

test("Tidy existing series runs on a series in the real window", { timeout: 150000 }, async () => {
  const { app, lib } = kavrel;
  await app.openFromRail("Flows");
  await app.find(".fl-page");
  await app.screenshot("empty");
  await app.click('button[aria-label="Use this template: Tidy existing series"]');
  await app.find('.react-flow__node[data-id="start"]');

  // A node dragged on the canvas moves and is stored where it was dropped.
  const before = await storedFlow();
  const moved = before.graph.nodes[2];
  await app.drag(`.react-flow__node[data-id="${moved.id}"]`, 120, 40);
  const after = await app.waitFor(
    (id, x) => {
      const f = JSON.parse(localStorage.getItem("kavrel.flows") ?? "[]")[0];
      const n = f?.graph.nodes.find((m) => m.id === id);
      return n && n.position.x !== x ? n.position : null;
    },
    { args: [moved.id, moved.position.x], what: "the dragged node's new position" },
  );
  assert.ok(after.x > moved.position.x + 40, `moved right: ${JSON.stringify(after)}`);
  // Dragging the empty canvas pans the view.
  const seen = await viewport();
  await app.drag(".react-flow__pane", -150, -60);
  await app.waitFor((t) => document.querySelector(".react-flow__viewport").style.transform !== t, {
    args: [seen],
    what: "the view panned",
  });

  // The dragged node is the inspected one; back to the flow's own settings.
  if (await app.evaluate(() => !!document.querySelector(".fl-back"))) await app.click(".fl-back");
  await app.click(".fl-settings .fl-series-head button");
  const row = await app.waitFor(
    () =>
      [...document.querySelectorAll(".fl-picker-row")].find((b) => b.textContent.includes("Harbor Lights")),
    { what: "Harbor Lights in the series picker" },
  );
  await app.click(row);
  await app.waitFor(
    () => document.querySelector(".fl-runbar-note")?.textContent === "Runs 4 nodes on 1 series.",
    {
      what: "the run bar's note",
    },
  );
  const run = await app.waitFor(
    () =>
      [...document.querySelectorAll(".fl-runbar button")].find((b) => b.textContent === "Run on 1st series"),
    { what: "the run button" },
  );
  await app.click(run);
  await app.waitFor(() => document.querySelector(".fl-run-status")?.textContent === "Completed", {
    timeout: 90000,
    what: "the run completed",
  });
  const log = await app.evaluate(() => document.querySelector(".fl-run-log").innerText);
  assert.match(log, /✔ Series completed/);
  await app.screenshot("tidy-done");

  const series = join(lib.root, "Harbor Lights");
  const meta = JSON.parse(readFileSync(join(series, "metadata.json"), "utf8"));
  assert.equal(meta.title, "Harbor Lights");
  const packed = readdirSync(series, { recursive: true }).filter((f) => String(f).endsWith(".cbz"));
  assert.ok(packed.length > 0 && existsSync(join(series, String(packed[0]))), `a packed volume in ${series}`);
});
