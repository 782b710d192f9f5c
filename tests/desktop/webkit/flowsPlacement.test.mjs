// Nodes added from the palette in the real window: each lands in view, inside the canvas, on no
// other node, and wired after the node inspected before it.
import { test } from "node:test";

import { assert, withKavrel } from "./support.mjs";

const kavrel = withKavrel();

/**
 * The drawn nodes: their count, those not wholly inside the canvas and the pairs that overlap;
 * with `inside`, null while any node is outside (the view still panning).
 */
const layout = (inside = false) => {
  const canvas = document.querySelector(".fl-canvas").getBoundingClientRect();
  const boxes = [...document.querySelectorAll(".react-flow__node")].map((n) => {
    const r = n.getBoundingClientRect();
    return { id: n.dataset.id, x: r.left, y: r.top, w: r.width, h: r.height };
  });
  const within = (b) =>
    b.x >= canvas.left && b.y >= canvas.top && b.x + b.w <= canvas.right && b.y + b.h <= canvas.bottom;
  const overlaps = (a, b) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
  const outside = boxes.filter((b) => !within(b)).map((b) => b.id);
  if (inside && outside.length > 0) return null;
  return {
    count: boxes.length,
    outside,
    overlapping: boxes.flatMap((a, i) =>
      boxes
        .slice(i + 1)
        .filter((b) => overlaps(a, b))
        .map((b) => `${a.id}/${b.id}`),
    ),
  };
};

const PICKS = ["Series is on disk", "Save metadata", "Rename folder", "Wait", "Create CBZ"];

test("palette nodes land in view, apart and wired in a chain", { timeout: 150000 }, async () => {
  const { app } = kavrel;
  await app.openFromRail("Flows");
  await app.find(".fl-page");
  await app.click(
    await app.waitFor(
      () =>
        [...document.querySelectorAll(".fl-page button")].find((b) => b.textContent.trim() === "New flow"),
      { what: "New flow" },
    ),
  );
  await app.find('.react-flow__node[data-id="start"]');
  for (const [i, label] of PICKS.entries()) {
    await app.click(
      await app.waitFor(() => [...document.querySelectorAll("button.fl-add")][0], { what: "Add node" }),
    );
    const item = await app.waitFor(
      (name) => [...document.querySelectorAll(".fl-palette-item")].find((b) => b.textContent.trim() === name),
      { args: [label], what: `"${label}" in the palette` },
    );
    await app.click(item);
    await app.waitFor((n) => document.querySelectorAll(".react-flow__node").length === n, {
      args: [i + 2],
      what: `${i + 2} nodes drawn`,
    });
    // Drawn where the page put it (the view may pan to it first).
    const shown = await app
      .waitFor(layout, { args: [true], what: "every node inside the canvas" })
      .catch(async (e) => {
        throw new Error(`${e.message}: ${JSON.stringify(await app.evaluate(layout))}`);
      });
    assert.deepEqual(shown.overlapping, [], `after "${label}"`);
  }
  const flow = await app.evaluate(() => JSON.parse(localStorage.getItem("kavrel.flows"))[0]);
  const ids = flow.graph.nodes.map((n) => n.id);
  const chain = flow.graph.edges.map((e) => [
    ids.indexOf(e.source),
    ids.indexOf(e.target),
    e.sourceHandle ?? null,
  ]);
  assert.deepEqual(chain, [
    [0, 1, null],
    [1, 2, "true"],
    [2, 3, null],
    [3, 4, null],
    [4, 5, null],
  ]);
  await app.screenshot("dark");
  await app.evaluate(() => document.documentElement.setAttribute("data-theme", "light"));
  await app.screenshot("light");
});
