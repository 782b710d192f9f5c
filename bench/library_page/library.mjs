// The benchmark's library, shared by the Chromium and the WebKitGTK run: 5,000 series of one
// chapter each, every page a hard link to one small picture, so it is made in seconds.
import { execFileSync } from "node:child_process";
import { linkSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const SERIES = 5000;
export const FIRST_RENDER_TARGET_MS = 500;
export const FRAME_TARGET_MS = 10;

export function makeLibrary() {
  const top = mkdtempSync(join(tmpdir(), "kavrel-bench-lib-"));
  const page = join(top, "page.png");
  execFileSync("vips", ["black", page, "60", "90"]);
  const root = join(top, "Manga");
  for (let i = 0; i < SERIES; i++) {
    const chapter = join(root, `Series ${String(i).padStart(4, "0")}`, "Chapter 1");
    mkdirSync(chapter, { recursive: true });
    linkSync(page, join(chapter, "001.png"));
  }
  return { top, root, remove: () => rmSync(top, { recursive: true, force: true }) };
}

/**
 * Run in the page: a steady scroll from the top to the bottom (or for `most` frames), 120 px per
 * frame, with each frame's time from requestAnimationFrame and the most cards built at once.
 */
export const SCROLL = (most = Infinity) =>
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
      if (frames.length > most || el.scrollTop + el.clientHeight >= el.scrollHeight - 1) {
        resolve({ frames: frames.slice(1), built });
        return;
      }
      el.scrollTop += 120;
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  });

/** Run in the page: the cards the grid may build at most, from its columns and visible rows. */
export const CARD_LIMIT = (series) => {
  const el = document.querySelector(".lib-page");
  const cards = [...document.querySelectorAll(".lib-cards .lib-card")];
  const columns = new Set(cards.map((c) => Math.round(c.getBoundingClientRect().left))).size;
  const visibleRows = Math.ceil(el.clientHeight / (cards[0].offsetHeight + 24)) + 1;
  return { limit: (visibleRows + 6) * columns, rows: Math.ceil(series / columns) };
};

export const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
};

export const line = (name, value, unit, target, engine) =>
  console.log(
    `${name}: ${value.toFixed(1)} ${unit} (${(value / target).toFixed(2)} x vs ${target} ${unit} target${engine ? `, ${engine}` : ""})`,
  );
