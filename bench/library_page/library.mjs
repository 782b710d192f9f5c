// The benchmark's library, shared by the Chromium and the WebKitGTK run: 5,000 series of one
// chapter each, every page a hard link to one small picture, so it is made in seconds.
import { manySeriesLibrary } from "../../tests/e2e/library.mjs";

export const SERIES = 5000;
export const FIRST_RENDER_TARGET_MS = 500;
export const FRAME_TARGET_MS = 10;

export const makeLibrary = () => manySeriesLibrary(SERIES, { width: 60, height: 90, digits: 4 });

/**
 * Run in the page: a steady scroll from the top to the bottom (or for `most` frames), 120 px per
 * frame, with each frame's time from requestAnimationFrame and the most cards built at once. With
 * `work`, also each frame's main-thread work: from the frame's start to a message posted in its
 * animation frame, which runs once the frame's style, layout and paint are done.
 */
export const SCROLL = (most = Infinity, work = false) =>
  new Promise((resolve) => {
    const el = document.querySelector(".lib-page");
    const host = document.querySelector(".lib-cards");
    const frames = [];
    const busy = [];
    let built = 0;
    let last = performance.now();
    const channel = work ? new MessageChannel() : null;
    let started = 0;
    if (channel) channel.port1.onmessage = () => busy.push(performance.now() - started);
    const step = (at) => {
      const now = performance.now();
      frames.push(now - last);
      last = now;
      built = Math.max(built, host.querySelectorAll(".lib-card").length);
      if (frames.length > most || el.scrollTop + el.clientHeight >= el.scrollHeight - 1) {
        resolve({ frames: frames.slice(1), built, work: busy.slice(1) });
        return;
      }
      el.scrollTop += 120;
      if (channel) {
        started = Math.min(at, now);
        channel.port2.postMessage(0);
      }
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
