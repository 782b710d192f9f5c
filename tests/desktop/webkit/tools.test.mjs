// The tool pages in the real window: each opens from the rail and stays inside its pane; wheeling
// or scrolling its content never scrolls the window, so the title bar and the rail stay put.
import { test } from "node:test";

import { assert, withKavrel } from "./support.mjs";

// In the dark theme (the library and reader roads see the light one).
const kavrel = withKavrel({ storage: { "kavrel.theme": "dark" } });

const TOOLS = [
  ["Organize", "[data-testid=organize-page]"],
  ["Optimize", "[data-testid=optimize-page]"],
  ["Duplicates", ".kav-dup"],
  ["Pages", "[data-testid=pages-view]"],
];

/**
 * The window's own scroll, where the title bar is, how tall the document is against the window, and
 * where the view (`marker`) sits in its pane.
 */
const frame = (marker) =>
  kavrel.app.evaluate(async (sel) => {
    // Until every scroll position has stayed the same for a frame (a wheel scroll may still be moving).
    const positions = () => [...document.querySelectorAll("*")].map((e) => e.scrollTop).join();
    let last = "";
    for (let i = 0; i < 60; i++) {
      await new Promise((r) => requestAnimationFrame(r));
      const now = positions();
      if (now === last) break;
      last = now;
    }
    const root = document.scrollingElement;
    const view = document.querySelector(sel);
    return {
      scrollTop: root.scrollTop,
      titleBarTop: Math.round(document.querySelector(".kav-titlebar").getBoundingClientRect().top),
      documentHeight: root.scrollHeight,
      windowHeight: innerHeight,
      viewTop: Math.round(
        view.getBoundingClientRect().top - view.closest(".kav-pane-body").getBoundingClientRect().top,
      ),
    };
  }, marker);

for (const [name, marker] of TOOLS) {
  test(
    `${name} opens from the rail and scrolling it keeps the frame in place`,
    { timeout: 60000 },
    async () => {
      await kavrel.app.openFromRail(name);
      await kavrel.app.find(marker);
      const atRest = await frame(marker);
      assert.equal(
        atRest.documentHeight,
        atRest.windowHeight,
        `${name}: the document is as tall as the window`,
      );

      // The wheel over the page's content, past the end of whatever scrolls inside the pane.
      for (let i = 0; i < 6; i++) {
        await kavrel.app.wheel(marker, 400);
        const now = await frame(marker);
        assert.deepEqual(
          [now.scrollTop, now.titleBarTop, now.viewTop],
          [0, 0, 0],
          `${name}: after ${i + 1} wheel turns`,
        );
      }
      // Every element of the page brought into view, the visually hidden ones included.
      await kavrel.app.evaluate((sel) => {
        for (const el of document.querySelector(sel).querySelectorAll("*"))
          el.scrollIntoView({ block: "end" });
      }, marker);
      const scrolled = await frame(marker);
      assert.deepEqual(
        [scrolled.scrollTop, scrolled.titleBarTop, scrolled.viewTop],
        [0, 0, 0],
        `${name}: after scrolling its content into view (window scroll, title bar, view in its pane)`,
      );
      await kavrel.app.screenshot(name.toLowerCase());
    },
  );
}
