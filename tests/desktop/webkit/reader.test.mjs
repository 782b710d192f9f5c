// The reader in the real window: every page it shows is laid out at its fitted size (WebKitGTK
// once laid a page shown for the first time out at 0 × 0), in each layout and fit.
import { test } from "node:test";

import { PAGE } from "./library.mjs";
import { assert, withKavrel } from "./support.mjs";

const kavrel = withKavrel();

/**
 * Waits until the stage shows that page of that chapter, loaded, and yields the boxes the layout
 * gave it: the image, the stage and the page box (the scrolling box outside the strip).
 */
async function shown(chapter, page, selector = ".reader-page-img") {
  const sizes = await kavrel.app.waitFor(
    async (sel, c, p) => {
      const img = [...document.querySelectorAll(sel)].find(
        (i) => (sel.includes("strip") || i.dataset.chapter === String(c)) && i.dataset.page === String(p),
      );
      if (!img || !img.complete || img.naturalWidth === 0) return null;
      // Two frames, so that the layout after the load is the one measured.
      for (let i = 0; i < 2; i++) await new Promise((r) => requestAnimationFrame(r));
      const box = (el) => {
        const r = el.getBoundingClientRect();
        return { width: Math.round(r.width), height: Math.round(r.height) };
      };
      const scroller = document.querySelector(".reader-box, .reader-strip");
      return {
        img: box(img),
        natural: { width: img.naturalWidth, height: img.naturalHeight },
        stage: box(document.querySelector(".reader-stage")),
        inner: { width: scroller.clientWidth, height: scroller.clientHeight },
        viewport: { width: innerWidth, height: innerHeight },
      };
    },
    { args: [selector, chapter, page], what: `chapter ${chapter + 1}, page ${page + 1} loaded on the stage` },
  );
  assert.deepEqual(sizes.natural, PAGE, "the page's own size");
  return sizes;
}

/** The page contained in the stage: as tall as the stage (the pages are portrait, the stage is wide). */
function fitsPage({ img, stage }, where) {
  const height = Math.min(PAGE.height, stage.height);
  const width = Math.round((height * PAGE.width) / PAGE.height);
  assert.deepEqual(
    img,
    { width, height },
    `${where}: the page fitted in the ${stage.width} × ${stage.height} stage`,
  );
}

/** The page as wide as the page box (at most 98 % of the window and 1600 px), its height in proportion. */
function fitsWidth({ img, inner, viewport }, where) {
  const width = Math.min(inner.width, Math.floor(viewport.width * 0.98), 1600);
  const height = Math.round((width * PAGE.height) / PAGE.width);
  assert.ok(
    Math.abs(img.width - width) <= 1 && Math.abs(img.height - height) <= 1,
    `${where}: ${JSON.stringify(img)}, want ${width} × ${height}`,
  );
}

/**
 * Presses a choice in the reader's settings pop-up, as a user does: the pointer over the top edge
 * brings the toolbar in, then the settings button, the choice, and Escape to close the pop-up. The
 * toolbar slides in and out on its own timer (bars close by themselves), so a press that missed the
 * moving bar is tried again, as a user would.
 */
async function chooseSetting(title) {
  const { app } = kavrel;
  const toolbarInPlace = () => {
    const bar = document.querySelector(".reader-toolbar")?.getBoundingClientRect();
    return (
      bar && Math.abs(bar.top - document.querySelector(".reader-root").getBoundingClientRect().top) < 0.5
    );
  };
  const choice = `.reader-popup [title="${title}"]`;
  for (let attempt = 1; ; attempt++) {
    try {
      // A pop-up that opened after the last look is not pressed closed again.
      if (attempt > 1 && (await app.evaluate((sel) => !!document.querySelector(sel), choice))) break;
      await app.hover(".reader-hotzone-top");
      await app.waitFor(toolbarInPlace, { what: "the toolbar in place" });
      await app.click('[title="Reader settings"]');
      await app.find(choice, { timeout: 3000 });
      break;
    } catch (err) {
      if (attempt === 3) throw err;
    }
  }
  await app.click(choice);
  await app.key("Escape");
  await app.waitFor(() => !document.querySelector(".reader-popup"), { what: "the pop-up to close" });
}

test("the reader lays every page out at its fitted size, in every layout", { timeout: 120000 }, async () => {
  await kavrel.app.click('.lib-card-open[aria-label="Harbor Lights"]');
  await kavrel.app.click(".ser-read");

  // The first page of the chapter, shown for the first time.
  fitsPage(await shown(0, 0), "the first page on opening");
  await kavrel.app.screenshot("first-page");

  for (const p of [1, 2]) {
    await kavrel.app.key("ArrowRight");
    fitsPage(await shown(0, p), `ArrowRight to page ${p + 1}`);
  }
  await kavrel.app.screenshot("arrow-right");
  await kavrel.app.key("ArrowLeft");
  fitsPage(await shown(0, 1), "ArrowLeft to page 2 (shown before)");

  // Backward turns to pages not shown yet: from the last page, and from the next chapter's first.
  await kavrel.app.key("End");
  fitsPage(await shown(0, 5), "End to the last page");
  await kavrel.app.key("ArrowLeft");
  fitsPage(await shown(0, 4), "ArrowLeft to page 5 (not shown yet)");
  await kavrel.app.screenshot("arrow-left-new");
  await kavrel.app.key("ArrowRight");
  await kavrel.app.key("ArrowRight");
  fitsPage(await shown(1, 0), "ArrowRight into chapter 2");
  await kavrel.app.key("ArrowLeft");
  fitsPage(await shown(0, 5), "ArrowLeft back to chapter 1's last page");

  // Fit width: the page fills the box's width and the box scrolls.
  await chooseSetting("Fill the width and scroll down");
  fitsWidth(await shown(0, 5), "fit width");
  await kavrel.app.key("Home");
  fitsWidth(await shown(0, 0), "fit width, page 1");
  await kavrel.app.screenshot("fit-width");
  await chooseSetting("Fit the whole page in view");

  // Double pages: two pages side by side, each contained (at most half the box's width).
  await chooseSetting("Double page");
  for (const p of [0, 1]) fitsPage(await shown(0, p), `double, page ${p + 1}`);
  await kavrel.app.key("ArrowRight");
  for (const p of [2, 3]) fitsPage(await shown(0, p), `double, page ${p + 1}`);
  await kavrel.app.screenshot("double");

  // The long strip: pages at the strip's width, stacked.
  await chooseSetting("Long strip (webtoon)");
  const strip = await shown(0, 2, ".reader-strip-page");
  const column = Math.min(strip.inner.width, Math.floor(strip.viewport.width * 0.98), 900);
  assert.ok(Math.abs(strip.img.width - column) <= 1, `strip page width ${strip.img.width}, want ${column}`);
  assert.ok(
    Math.abs(strip.img.height - (column * PAGE.height) / PAGE.width) <= 1,
    `strip page ${JSON.stringify(strip.img)}`,
  );
  await kavrel.app.screenshot("strip");
  await chooseSetting("Single page");
});
