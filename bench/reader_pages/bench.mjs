// The reader on one CBZ of 5,000 stored 1200 × 1800 JPEG pages, turned at a brisk pace (a key press
// every 250 ms): the time from the key press to the new page decoded and painted, against a plain
// <img> swap of the same pages unpacked and served by nginx; and the renderer's memory as reading
// goes on. KAVREL_BENCH_READ=all reads every page in order (about 21 minutes); by default the
// reader reads 50 pages up to each sample point (50, 1,000, 2,500, 5,000), jumping between them.
import { execFile, execFileSync, spawn } from "node:child_process";
import { chmodSync, linkSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

import { findChromium, startTesthost } from "../../tests/e2e/support.mjs";

const { chromium } = createRequire(new URL("../../tests/e2e/package.json", import.meta.url))(
  "playwright-core",
);
const run = promisify(execFile);

const PAGES = 5000;
const DISTINCT = 24;
const PACE_MS = 250;
const TURN_TARGET_MS = 50;
const SAMPLES = [50, 1000, 2500, 5000];
const READ_ALL = process.env.KAVREL_BENCH_READ === "all";
const RUN_UP = 50;

// --- the book ---------------------------------------------------------------------------------
async function makeBook(top) {
  const art = join(top, "art");
  mkdirSync(art);
  // A few distinct pages (ink on paper, a label and some tone), linked under 5,000 names.
  await Promise.all(
    Array.from({ length: DISTINCT }, async (_, i) => {
      const base = join(art, `base${i}.v`);
      const text = join(art, `text${i}.v`);
      await run("vips", [
        "sines",
        base,
        "1200",
        "1800",
        "--hfreq",
        String(1 + (i % 5)),
        "--vfreq",
        String(2 + (i % 3)),
      ]);
      await run("vips", ["linear", base, join(art, `tone${i}.v`), "18", "225", "--uchar"]);
      await run("vips", ["text", text, `page ${i + 1}`, "--dpi", "600"]);
      await run("vips", ["insert", join(art, `tone${i}.v`), text, join(art, `p${i}.v`), "300", "800"]);
      await run("vips", ["copy", join(art, `p${i}.v`), join(art, `p${i}.jpg[Q=85]`)]);
    }),
  );
  const pages = join(top, "pages");
  mkdirSync(pages);
  for (let i = 0; i < PAGES; i++)
    linkSync(join(art, `p${i % DISTINCT}.jpg`), join(pages, `${String(i + 1).padStart(5, "0")}.jpg`));
  const series = join(top, "Library", "Long Voyage");
  mkdirSync(series, { recursive: true });
  const cbz = join(series, "Long Voyage Ch. 1.cbz");
  execFileSync("zip", ["-0", "-q", "-r", cbz, "."], { cwd: pages });
  rmSync(pages, { recursive: true });
  // The reference reads the same pages, unpacked from the archive.
  const unpacked = join(top, "www", "pages");
  mkdirSync(unpacked, { recursive: true });
  execFileSync("unzip", ["-q", cbz, "-d", unpacked]);
  return { series, cbz, www: join(top, "www") };
}

// --- the reference: nginx on 127.0.0.1 and a page that swaps one <img> ---------------------------
const REFERENCE_PAGE = `<!doctype html><meta charset="utf-8"><title>reference</title>
<style>html,body{margin:0;height:100%;background:#222}img{display:block;height:100vh;margin:auto}</style>
<img id="p" src="pages/00001.jpg" alt="">
<script>
  let i = 1;
  const img = document.getElementById("p");
  addEventListener("keydown", (e) => {
    if (e.key !== "ArrowRight") return;
    i++;
    img.src = "pages/" + String(i).padStart(5, "0") + ".jpg";
  });
  window.shown = () => i - 1;
</script>`;

async function startNginx(top, www) {
  writeFileSync(join(www, "index.html"), REFERENCE_PAGE);
  for (const dir of [top, www, join(www, "pages")]) chmodSync(dir, 0o755);
  const conf = join(top, "nginx.conf");
  const port = 20000 + Math.floor(Math.random() * 20000);
  writeFileSync(
    conf,
    `daemon off; worker_processes 2; pid ${top}/nginx.pid; error_log ${top}/nginx-error.log;
events { worker_connections 256; }
http { access_log off; sendfile on; types { text/html html; image/jpeg jpg; }
  client_body_temp_path ${top}/nginx-body; proxy_temp_path ${top}/nginx-proxy;
  fastcgi_temp_path ${top}/nginx-fastcgi; uwsgi_temp_path ${top}/nginx-uwsgi; scgi_temp_path ${top}/nginx-scgi;
  server { listen 127.0.0.1:${port}; root ${www}; location /pages/ { expires 1h; } } }
`,
  );
  const child = spawn("nginx", ["-c", conf, "-p", top], {
    stdio: ["ignore", "ignore", "inherit"],
  });
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 100; i++) {
    try {
      if ((await fetch(`${base}/index.html`)).ok) return { base, child };
    } catch {
      // not up yet
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  child.kill();
  throw new Error("nginx did not start");
}

// --- measuring -------------------------------------------------------------------------------------
// Each key press stamps its time; the turn ends at the first frame after the new picture is decoded.
const TURN_PROBE = `
  window.__turns = [];
  addEventListener("keydown", (e) => { if (e.key === "ArrowRight") window.__pressed = performance.now(); }, true);
  // The frame that shows the decoded picture: its rAF callback runs before the paint, a task queued
  // there runs after it.
  window.__waitPainted = (img) => img.decode().catch(() => {}).then(() => new Promise((r) =>
    requestAnimationFrame(() => setTimeout(() => r(performance.now()), 0))));
`;

async function turn(page, shownSelector, expect) {
  await page.keyboard.press("ArrowRight");
  return page.evaluate(
    async ([sel, want]) => {
      const started = window.__pressed;
      for (;;) {
        const img = sel ? document.querySelector(sel) : null;
        const at = sel ? Number(img?.dataset.page) : window.shown();
        if (img && at === want && img.complete && img.naturalWidth > 0) {
          const painted = await window.__waitPainted(img);
          return painted - started;
        }
        if (!sel && at === want) {
          const painted = await window.__waitPainted(document.getElementById("p"));
          return painted - started;
        }
        await new Promise((r) => requestAnimationFrame(r));
      }
    },
    [shownSelector, expect],
  );
}

const p95 = (list) => {
  const s = [...list].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(s.length * 0.95))];
};

async function memory(browserSession, pageSession) {
  await pageSession.send("HeapProfiler.collectGarbage");
  const heap = await pageSession.send("Runtime.getHeapUsage");
  const { processInfo } = await browserSession.send("SystemInfo.getProcessInfo");
  let rss = 0;
  for (const p of processInfo.filter((x) => x.type === "renderer")) {
    try {
      const kb = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${p.id}/status`, "utf8"));
      rss += kb ? Number(kb[1]) * 1024 : 0;
    } catch {
      // the process ended
    }
  }
  return { rss, heap: heap.usedSize };
}

const mib = (b) => b / (1024 * 1024);
const line = (name, value, unit, ratio, against) =>
  console.log(`${name}: ${value.toFixed(1)} ${unit} (${ratio.toFixed(2)} x vs ${against})`);

// --- the run ------------------------------------------------------------------------------------------
const top = mkdtempSync(join(tmpdir(), "kavrel-bench-reader-"));
let host;
let nginx;
let browser;
try {
  const book = await makeBook(top);
  nginx = await startNginx(top, book.www);
  host = await startTesthost();
  browser = await chromium.launch({
    executablePath: findChromium(),
    headless: true,
    // Frames are not held to the display's rate, so turn times show the page's own work.
    args: [
      "--disable-gpu",
      "--disable-gpu-vsync",
      "--disable-frame-rate-limit",
      "--disable-background-networking",
      "--no-first-run",
    ],
  });
  const browserSession = await browser.newBrowserCDPSession();

  // Kavrel: the library root holds the one series; its card opens the series, "Read" the reader.
  const openReader = async (reducedMotion) => {
    const context = await browser.newContext({
      viewport: { width: 1400, height: 900 },
      reducedMotion,
    });
    const bridge = readFileSync(process.env.KAVREL_BRIDGE_JS, "utf8");
    const config = {
      ipcBase: `${host.base}/ipc/`,
      eventsUrl: `${host.base}/events`,
      schemeBase: {
        reader: `${host.base}/scheme/reader/`,
        music: `${host.base}/scheme/music/`,
      },
    };
    await context.addInitScript({
      content: `${bridge}\ninstallKavrelBridge(${JSON.stringify(config)});`,
    });
    await context.addInitScript({
      content:
        `if (!localStorage.getItem("kavrel.roots")) {` +
        `localStorage.setItem("kavrel.roots", ${JSON.stringify(JSON.stringify([join(top, "Library")]))});` +
        `localStorage.setItem("kavrel.onboarding.done", "1"); }` +
        TURN_PROBE,
    });
    const page = await context.newPage();
    const pageSession = await context.newCDPSession(page);
    await page.goto(`${host.base}/`);
    await page.getByRole("button", { name: "Long Voyage", exact: true }).first().click({ timeout: 60000 });
    await page.getByRole("button", { name: "Read", exact: true }).click();
    await page.waitForSelector('.reader-page-img[data-page="0"]', {
      timeout: 60000,
    });
    return { context, page, pageSession };
  };
  const { context, page, pageSession } = await openReader("no-preference");

  const turns = [];
  const mem = {};
  let at = 0;
  const readTo = async (target) => {
    while (at < target - 1) {
      const started = Date.now();
      turns.push(await turn(page, ".reader-page-img", at + 1));
      at++;
      const rest = PACE_MS - (Date.now() - started);
      if (rest > 0) await new Promise((r) => setTimeout(r, rest));
    }
  };
  for (const sample of SAMPLES) {
    if (!READ_ALL && sample - RUN_UP > at + 1) {
      // Jump close to the sample point through the bottom bar's scrubber, then read on from there.
      await page.mouse.move(700, 897);
      await page.waitForTimeout(300);
      const box = await page.locator(".reader-scrub").boundingBox();
      const f = (sample - RUN_UP - 1) / (PAGES - 1);
      await page.mouse.click(box.x + f * box.width, box.y + box.height / 2);
      await page.mouse.move(700, 450);
      await page.waitForFunction(
        (min) => Number(document.querySelector(".reader-page-img")?.dataset.page) >= min,
        at + 2,
      );
      at = await page.evaluate(() => Number(document.querySelector(".reader-page-img").dataset.page));
      await page.waitForTimeout(1200);
    }
    await readTo(sample);
    mem[sample] = await memory(browserSession, pageSession);
  }
  await context.close();

  // The same turns with the page-turn slide switched off (the reduced-motion preference).
  const still = await openReader("reduce");
  const stillTurns = [];
  for (let i = 1; i <= Math.min(turns.length, 200); i++) {
    const started = Date.now();
    stillTurns.push(await turn(still.page, ".reader-page-img", i));
    const rest = PACE_MS - (Date.now() - started);
    if (rest > 0) await new Promise((r) => setTimeout(r, rest));
  }
  await still.context.close();

  // The reference: the same pages in one <img>, turned the same way.
  const ref = await browser.newContext({
    viewport: { width: 1400, height: 900 },
  });
  await ref.addInitScript({ content: TURN_PROBE });
  const refPage = await ref.newPage();
  await refPage.goto(`${nginx.base}/index.html`);
  await refPage.waitForFunction(() => document.getElementById("p").complete);
  const refTurns = [];
  for (let i = 1; i <= Math.min(turns.length, 200); i++) {
    const started = Date.now();
    refTurns.push(await turn(refPage, null, i));
    const rest = PACE_MS - (Date.now() - started);
    if (rest > 0) await new Promise((r) => setTimeout(r, rest));
  }
  await ref.close();

  const mine = p95(turns);
  const theirs = p95(refTurns);
  console.log(
    `reader_pages: ${turns.length} turns read (${READ_ALL ? "every page in order" : `${RUN_UP} pages up to each sample point`})`,
  );
  line(
    "reader_pages turn p95",
    mine,
    "ms",
    mine / theirs,
    `plain <img> swap served by nginx, ${theirs.toFixed(1)} ms`,
  );
  line("reader_pages turn p95 vs target", mine, "ms", mine / TURN_TARGET_MS, `${TURN_TARGET_MS} ms target`);
  const calm = p95(stillTurns);
  line(
    "reader_pages turn p95 without the slide",
    calm,
    "ms",
    calm / theirs,
    `plain <img> swap served by nginx, ${theirs.toFixed(1)} ms`,
  );
  for (const s of SAMPLES)
    console.log(
      `reader_pages memory at page ${s}: renderer ${mib(mem[s].rss).toFixed(1)} MiB, JS heap ${mib(mem[s].heap).toFixed(1)} MiB`,
    );
  const first = mem[SAMPLES[0]];
  const last = mem[SAMPLES[SAMPLES.length - 1]];
  const rssRatio = last.rss / first.rss;
  const heapRatio = last.heap / first.heap;
  line(
    `reader_pages renderer memory at page ${PAGES}`,
    mib(last.rss),
    "MiB",
    rssRatio,
    `page ${SAMPLES[0]}; flat within 1.10`,
  );
  line(
    `reader_pages JS heap at page ${PAGES}`,
    mib(last.heap),
    "MiB",
    heapRatio,
    `page ${SAMPLES[0]}; flat within 1.10`,
  );
  console.log(`reader_pages memory flat: ${rssRatio <= 1.1 && heapRatio <= 1.1 ? "yes" : "no"}`);
} finally {
  await browser?.close();
  await host?.stop();
  nginx?.child.kill();
  rmSync(top, { recursive: true, force: true });
}
