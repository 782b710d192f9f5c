// 5,000 generated series scanned once through the real core, then the page reloaded from the
// library cache: how long until the first row is painted, and how smooth a scroll to the bottom is.
import { execFileSync } from "node:child_process";
import { linkSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { findChromium, startTesthost } from "../../tests/e2e/support.mjs";

// The browser driver is the browser tests' own.
const { chromium } = createRequire(new URL("../../tests/e2e/package.json", import.meta.url))("playwright-core");

const SERIES = 5000;
const FIRST_RENDER_TARGET_MS = 1000;
const FRAME_TARGET_MS = 16;

function generate() {
  const top = mkdtempSync(join(tmpdir(), "kavrel-bench-lib-"));
  const page = join(top, "page.png");
  execFileSync("vips", ["black", page, "60", "90"]);
  const root = join(top, "Manga");
  for (let i = 0; i < SERIES; i++) {
    const chapter = join(root, `Series ${String(i).padStart(4, "0")}`, "Chapter 1");
    mkdirSync(chapter, { recursive: true });
    linkSync(page, join(chapter, "001.png"));
  }
  return { top, root };
}

// Marks the first frame painted after the first card is in the document.
const FIRST_ROW = `
  new MutationObserver((_, obs) => {
    if (!document.querySelector(".lib-cards .lib-card")) return;
    obs.disconnect();
    requestAnimationFrame(() => setTimeout(() => (window.__firstRow = performance.now()), 0));
  }).observe(document, { childList: true, subtree: true });
`;

const SCROLL = () =>
  new Promise((resolve) => {
    const el = document.querySelector(".lib-page");
    const host = document.querySelector(".lib-cards");
    const frames = [];
    let built = 0;
    let last = performance.now();
    const step = () => {
      const now = performance.now();
      frames.push(now - last);
      last = now;
      built = Math.max(built, host.querySelectorAll(".lib-card").length);
      if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) {
        resolve({ frames: frames.slice(1), built });
        return;
      }
      el.scrollTop += 120;
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  });

const line = (name, value, unit, target) =>
  console.log(`${name}: ${value.toFixed(1)} ${unit} (${(value / target).toFixed(2)} x vs ${target} ${unit} target)`);

const lib = generate();
const host = await startTesthost({ testMode: true });
const browser = await chromium.launch({
  executablePath: findChromium(),
  headless: true,
  // Frames are not held to the display's rate, so their times show the page's own work.
  args: ["--disable-gpu", "--disable-gpu-vsync", "--disable-frame-rate-limit", "--disable-background-networking", "--no-first-run"],
});
try {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  const bridge = (await import("node:fs")).readFileSync(process.env.KAVREL_BRIDGE_JS, "utf8");
  const config = { ipcBase: `${host.base}/ipc/`, eventsUrl: `${host.base}/events`, schemeBase: {} };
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
  frames.sort((a, b) => a - b);
  line("library_page_scroll_p95", frames[Math.floor(frames.length * 0.95)], "ms", FRAME_TARGET_MS);
  const columns = await page.evaluate(() => {
    const cards = [...document.querySelectorAll(".lib-cards .lib-card")];
    return new Set(cards.map((c) => Math.round(c.getBoundingClientRect().left))).size;
  });
  const visibleRows = await page.evaluate(() => {
    const el = document.querySelector(".lib-page");
    const card = document.querySelector(".lib-cards .lib-card");
    return Math.ceil(el.clientHeight / (card.offsetHeight + 24)) + 1;
  });
  const limit = (visibleRows + 6) * columns;
  const rows = Math.ceil(SERIES / columns);
  console.log(`library_page_built_cards_max: ${built} cards (${(built / limit).toFixed(2)} x vs ${limit} cards allowed, ${rows} rows)`);
} finally {
  await browser.close();
  await host.stop();
  rmSync(lib.top, { recursive: true, force: true });
}
