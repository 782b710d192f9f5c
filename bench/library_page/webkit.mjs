// The library page with 5,000 series in the program's own window (WebKitGTK under Xvfb, driven
// through WebKitWebDriver by the desktop suite's support module): the first render after a reload
// from the library cache, and a steady scroll from top to bottom. run.sh starts it inside Xvfb.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import {
  CARD_LIMIT,
  FIRST_RENDER_TARGET_MS,
  FRAME_TARGET_MS,
  SCROLL,
  SERIES,
  line,
  makeLibrary,
  percentile,
} from "./library.mjs";

// The support module's screenshots would go here; the benchmark takes none.
const shots = mkdtempSync(join(tmpdir(), "kavrel-bench-shots-"));
process.env.KAVREL_DESKTOP_SHOTS = shots;
const { startKavrel } = await import("../../tests/desktop/webkit/support.mjs");

const ENGINE = "WebKitGTK";

/**
 * Polls like the support module's waitFor, for minutes: while the window scans 5,000 series on a
 * busy machine one WebDriver call can outlast its own time-out, which only means "not yet".
 */
async function until(fn, { args = [], timeout, what }) {
  const end = Date.now() + timeout;
  for (;;) {
    try {
      return await app.waitFor(fn, { args, timeout: Math.max(1000, end - Date.now()), what });
    } catch (err) {
      if (Date.now() > end || !/TimeoutError|aborted/.test(`${err.name} ${err.message}`)) throw err;
    }
  }
}

/** 600 frames of SCROLL in the page; the scroll outlasts one WebDriver call, so it is polled for. */
async function scroll600(what) {
  await app.evaluate(`() => {
    window.__kavrelBenchScroll = null;
    (${SCROLL})(600, true).then((r) => (window.__kavrelBenchScroll = r));
    return true;
  }`);
  return until(() => window.__kavrelBenchScroll, { timeout: 300000, what });
}

const lib = makeLibrary();
let app;
try {
  app = await startKavrel({ name: "bench" });
  // The library root is set and the page reloaded as the support module does, with time for
  // the scan of all the series.
  await app.evaluate((root) => {
    localStorage.setItem("kavrel.roots", JSON.stringify([root]));
    localStorage.setItem("kavrel.onboarding.done", "1");
    setTimeout(() => location.reload(), 0);
    return true;
  }, lib.root);
  await new Promise((r) => setTimeout(r, 1000));
  await until(
    (n) => JSON.parse(localStorage.getItem("kavrel.library") || "[]").length === n && !document.querySelector(".lib-scanline"),
    { args: [SERIES], timeout: 600000, what: `the scan of ${SERIES} series` },
  );
  // WebDriver cannot run a script before the page's own, so the first render is the page's first
  // contentful paint: the frame and the library page render in one pass, cards included.
  const runs = [];
  for (let i = 0; i < 3; i++) {
    await app.evaluate(() => {
      window.__kavrelBenchOld = true;
      setTimeout(() => location.reload(), 0);
      return true;
    });
    const at = await until(
      () => {
        if (window.__kavrelBenchOld || !document.querySelector(".lib-cards .lib-card")) return false;
        const paint = performance.getEntriesByName("first-contentful-paint")[0];
        return paint ? paint.startTime : false;
      },
      { timeout: 60000, what: "the first paint after the reload" },
    );
    runs.push(at);
  }
  line("library_page_first_render_webkit", Math.min(...runs), "ms", FIRST_RENDER_TARGET_MS, ENGINE);
  await new Promise((r) => setTimeout(r, 1500));
  // The window's frames keep to its display's clock (60 Hz under Xvfb), so the scroll is cut to
  // 600 frames (about 230 rows) and the median shows that clock beside the 95th percentile.
  const { frames, built, work } = await scroll600("the scroll to the bottom");
  line("library_page_scroll_p50_webkit", percentile(frames, 0.5), "ms", FRAME_TARGET_MS, ENGINE);
  line("library_page_scroll_p95_webkit", percentile(frames, 0.95), "ms", FRAME_TARGET_MS, ENGINE);
  // What the page's own thread spends on a frame, which the display's clock does not round up.
  line("library_page_scroll_main_p95_webkit", percentile(work, 0.95), "ms", FRAME_TARGET_MS, ENGINE);
  const { limit, rows } = await app.evaluate(CARD_LIMIT, SERIES);
  console.log(
    `library_page_built_cards_max_webkit: ${built} cards (${(built / limit).toFixed(2)} x vs ${limit} cards allowed, ${rows} rows)`,
  );
  // The window's own floor: the same scroll over a page of nothing but a striped background in
  // place of the library, so the figures above can be read against what this window and machine
  // give any page (its display's clock, its compositing without a GPU).
  await app.evaluate(() => {
    document.body.innerHTML =
      '<div class="lib-page" style="position:fixed;inset:0;overflow:auto"><div class="lib-cards" ' +
      'style="height:400000px;background:repeating-linear-gradient(#fff 0 50px,#ddd 50px 100px)"></div></div>';
    return true;
  });
  await new Promise((r) => setTimeout(r, 1000));
  const floor = await scroll600("the plain page's scroll");
  const ratio = (name, value, of) =>
    console.log(`${name}: ${value.toFixed(1)} ms (${(value / of).toFixed(2)} x vs the library page's ${of.toFixed(1)} ms, ${ENGINE})`);
  ratio("library_page_scroll_p95_floor_webkit", percentile(floor.frames, 0.95), percentile(frames, 0.95));
  ratio("library_page_scroll_main_p95_floor_webkit", percentile(floor.work, 0.95), percentile(work, 0.95));
} finally {
  await app?.stop();
  lib.remove();
  rmSync(shots, { recursive: true, force: true });
}
