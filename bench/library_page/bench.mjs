// 5,000 generated series scanned once through the real core, then the page reloaded from the
// library cache: how long until the first row is painted, and how smooth a scroll to the bottom is
// (Chromium; webkit.mjs measures the same in the program's own window). A second, traced stretch of
// the scroll gives the CPU per frame of the page's main thread and of the tile and decode workers,
// and the main kinds of work in them (trace.mjs): figures a busy machine moves far less.
import { readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";

import { findChromium, startTesthost } from "../../tests/e2e/support.mjs";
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
import { TRACE_CATEGORIES, summarise } from "./trace.mjs";

// The browser driver is the browser tests' own.
const { chromium } = createRequire(new URL("../../tests/e2e/package.json", import.meta.url))("playwright-core");

// Marks the first frame painted after the first card is in the document.
const FIRST_ROW = `
  new MutationObserver((_, obs) => {
    if (!document.querySelector(".lib-cards .lib-card")) return;
    obs.disconnect();
    requestAnimationFrame(() => setTimeout(() => (window.__firstRow = performance.now()), 0));
  }).observe(document, { childList: true, subtree: true });
`;

const lib = makeLibrary();
const host = await startTesthost({ testMode: true });
const browser = await chromium.launch({
  executablePath: findChromium(),
  headless: true,
  // Frames are not held to the display's rate, so their times show the page's own work.
  args: ["--disable-gpu", "--disable-gpu-vsync", "--disable-frame-rate-limit", "--disable-background-networking", "--no-first-run"],
});
try {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  // The window reads the front end from memory, uncompressed; the test host would compress each
  // file with Brotli on every request, which alone took about half of the first render.
  await context.setExtraHTTPHeaders({ "Accept-Encoding": "identity" });
  const bridge = readFileSync(process.env.KAVREL_BRIDGE_JS, "utf8");
  // The covers come from the host's reader scheme, as in the browser tests, so the cards show
  // real thumbnails to decode and draw.
  const config = {
    ipcBase: `${host.base}/ipc/`,
    eventsUrl: `${host.base}/events`,
    schemeBase: { reader: `${host.base}/scheme/reader/` },
  };
  await context.addInitScript({ content: `${bridge}\ninstallKavrelBridge(${JSON.stringify(config)});` });
  await context.addInitScript({ content: `localStorage.setItem("kavrel.onboarding.done", "1");` + FIRST_ROW });
  const page = await context.newPage();
  await page.goto(`${host.base}/`);
  await host.chooseNext(lib.root);
  await page.getByRole("button", { name: "Choose folder…" }).click();
  await page.getByRole("button", { name: /Folder on this computer/ }).click();
  await page.waitForFunction(
    (n) => (JSON.parse(localStorage.getItem("kavrel.library") || "[]").length === n) && !document.querySelector(".lib-scanline"),
    SERIES,
    { timeout: 300000, polling: 500 },
  );
  const runs = [];
  for (let i = 0; i < 3; i++) {
    await page.reload();
    await page.waitForFunction(() => window.__firstRow !== undefined, null, { timeout: 30000 });
    runs.push(await page.evaluate(() => window.__firstRow));
  }
  line("library_page_first_render", Math.min(...runs), "ms", FIRST_RENDER_TARGET_MS);
  await page.waitForTimeout(1500);
  const { frames, built } = await page.evaluate(SCROLL);
  line("library_page_scroll_p95", percentile(frames, 0.95), "ms", FRAME_TARGET_MS);
  const over = frames.filter((t) => t > FRAME_TARGET_MS).length;
  console.log(`library_page_scroll_frames_over_budget: ${over} frames (${(over / frames.length).toFixed(2)} x vs ${frames.length} frames)`);
  // The same scroll again under a trace: the CPU the frames cost, which the load changes less.
  await page.evaluate(() => (document.querySelector(".lib-page").scrollTop = 0));
  await page.waitForTimeout(1500);
  await browser.startTracing(page, { categories: TRACE_CATEGORIES });
  // A stretch of the scroll: a trace of all of it is too large to read back.
  const traced = await page.evaluate(SCROLL, 600);
  const trace = await browser.stopTracing();
  // LIBRARY_PAGE_TRACE=file keeps the trace, for a look at single frames.
  if (process.env.LIBRARY_PAGE_TRACE) writeFileSync(process.env.LIBRARY_PAGE_TRACE, trace);
  const { traceEvents } = JSON.parse(trace.toString("utf8"));
  const t = summarise(traceEvents, traced.frames.length);
  line("library_page_scroll_main_cpu", t.main, "ms", FRAME_TARGET_MS, "per frame");
  line("library_page_scroll_raster_cpu", t.raster, "ms", FRAME_TARGET_MS, "per frame");
  console.log(
    `library_page_scroll_work: ${Object.entries({ compositor: t.compositor, ...t.kinds })
      .map(([k, v]) => `${k} ${v.toFixed(2)}`)
      .join(", ")} ms per frame`,
  );
  const { limit, rows } = await page.evaluate(CARD_LIMIT, SERIES);
  console.log(`library_page_built_cards_max: ${built} cards (${(built / limit).toFixed(2)} x vs ${limit} cards allowed, ${rows} rows)`);
} finally {
  await browser.close();
  await host.stop();
  lib.remove();
}
