// The floating music player's place in the real window: it opens over the page, clear of the
// rail's bell and account button and of the title bar, and no drag or key can park it over them.
import { test } from "node:test";

import { assert, boxOf, withKavrel } from "./support.mjs";

const kavrel = withKavrel({ storage: { "kavrel.music.dock": "float", "kavrel.theme": "light" } });

/** The element at the centre of each of the rail's foot buttons, as its own button or not. */
const footHits = () =>
  [".rail-bell", ".acct-signin"].map((sel) => {
    const b = document.querySelector(sel);
    const r = b.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return { sel, own: !!hit && b.contains(hit), hit: hit?.className ?? null };
  });

/** The player's box against the page area (the frame's main part, right of the rail and under the bar). */
const placed = () => {
  const p = document.querySelector(".mp-float").getBoundingClientRect();
  const rail = document.querySelector(".kav-rail").getBoundingClientRect();
  const bar = document.querySelector(".kav-titlebar").getBoundingClientRect();
  return {
    clearOfRail: p.left >= rail.right + 12 - 0.5,
    clearOfBar: p.top >= bar.bottom + 12 - 0.5,
    inWindow: p.right <= innerWidth - 12 + 0.5 && p.bottom <= innerHeight - 12 + 0.5,
  };
};
const CLEAR = { clearOfRail: true, clearOfBar: true, inWindow: true };

test("the floating player leaves the rail and the title bar free", { timeout: 90000 }, async () => {
  const { app } = kavrel;
  await app.find(".mp-float");
  assert.deepEqual(
    (await app.evaluate(footHits)).map((h) => [h.sel, h.own]),
    [
      [".rail-bell", true],
      [".acct-signin", true],
    ],
  );
  assert.deepEqual(await app.evaluate(placed), CLEAR);
  await app.screenshot("light-pill");

  // A click on the bell reaches the bell: its panel opens.
  await app.click(".rail-bell");
  await app.find(".nc-panel");
  await app.click(".rail-bell");
  await app.waitFor(() => !document.querySelector(".nc-panel"), { what: "the bell's panel closed" });

  // Dragged hard toward the top left corner, it stops at the page's edges.
  const grip = await app.find(".mp-grip");
  const g = await boxOf(app, grip);
  await app.drag(grip, 4 - (g.x + g.width / 2), 4 - (g.y + g.height / 2));
  await app.waitFor(() => localStorage.getItem("kavrel.music.pos"), { what: "the stored place" });
  assert.deepEqual(await app.evaluate(placed), CLEAR);
  const dragged = await boxOf(app, await app.find(".mp-float"));
  // The arrow keys cannot take it further.
  await app.evaluate(() => document.querySelector(".mp-grip").focus());
  for (const k of ["ArrowLeft", "ArrowUp", "ArrowLeft", "ArrowUp"]) await app.key(k);
  assert.deepEqual(await boxOf(app, await app.find(".mp-float")), dragged);
  assert.deepEqual(await app.evaluate(placed), CLEAR);

  // The disc keeps clear too, and the expanded rail pushes the player along with the page.
  await app.click('button[aria-label="Make the music player smaller"]');
  await app.find(".mp-float.mini");
  assert.deepEqual(await app.evaluate(placed), CLEAR);
  await app.evaluate(() => window.dispatchEvent(new Event("kavrel:rail-toggle")));
  await app.find(".kav-rail.expanded");
  await app.waitFor(
    () =>
      document.querySelector(".mp-float").getBoundingClientRect().left >=
      document.querySelector(".kav-rail").getBoundingClientRect().right + 12 - 0.5,
    { what: "the disc beside the expanded rail" },
  );
  await app.evaluate(() => document.documentElement.setAttribute("data-theme", "dark"));
  await app.screenshot("dark-disc");
  await app.click('button[aria-label="Make the music player bigger"]');
  await app.find(".mp-float:not(.mini)");
  assert.deepEqual(await app.evaluate(placed), CLEAR);
  assert.deepEqual(
    (await app.evaluate(footHits)).map((h) => h.own),
    [true, true],
  );
  await app.screenshot("dark-pill");
});
