// A game controller in the real window: a stub pad behind navigator.getGamepads turns the reader's
// pages, goes back with B and types a library search on the on-screen keyboard.
import { test } from "node:test";

import { assert, withKavrel } from "./support.mjs";

const kavrel = withKavrel();

const A = 0;
const B = 1;
const START = 9;
const UP = 12;
const DOWN = 13;
const LEFT = 14;
const RIGHT = 15;

/** The stub pad, connected; the loop finds it on the event (or its once-a-second look). */
function connect() {
  const buttons = Array.from({ length: 17 }, () => ({ pressed: false, touched: false, value: 0 }));
  const pad = {
    index: 0,
    id: "054c-0ce6-DualSense Wireless Controller",
    mapping: "standard",
    connected: true,
    timestamp: 0,
    buttons,
    axes: [0, 0, 0, 0],
  };
  window.__pad = pad;
  Object.defineProperty(navigator, "getGamepads", { configurable: true, value: () => [pad] });
  window.dispatchEvent(new Event("gamepadconnected"));
  return true;
}

/**
 * A press and release, each held for two frames and a little. Two frames go first: the loop reads
 * the pads once a frame and takes buttons held when the view changes as held before, so the loop
 * has seen the view now shown before the press.
 */
const tap = (button) =>
  kavrel.app.evaluate(async (i) => {
    const frames = async () => {
      for (let n = 0; n < 2; n++) await new Promise((r) => requestAnimationFrame(r));
      await new Promise((r) => setTimeout(r, 30));
    };
    for (let n = 0; n < 2; n++) await new Promise((r) => requestAnimationFrame(r));
    Object.assign(window.__pad.buttons[i], { pressed: true, value: 1 });
    await frames();
    Object.assign(window.__pad.buttons[i], { pressed: false, value: 0 });
    await frames();
    return true;
  }, button);

const counter = () =>
  kavrel.app.evaluate(() => document.querySelector("[data-testid=reader-counter]")?.textContent ?? null);

test("a controller turns pages, goes back and types a search", { timeout: 120000 }, async () => {
  const { app } = kavrel;
  await app.evaluate(connect);
  await app.waitFor(
    () =>
      [...document.querySelectorAll(".kav-toast")].some((t) =>
        t.textContent.includes("DualSense Wireless Controller connected (PlayStation controller)"),
      ),
    {
      what: "the connection message",
    },
  );
  await app.click('.lib-card-open[aria-label="Harbor Lights"]');
  await app.click(".ser-read");
  await app.waitFor(() => document.querySelector(".reader-page-img")?.complete, { what: "the first page" });
  assert.equal(await counter(), "1/6");

  for (const want of ["2/6", "3/6"]) {
    await tap(RIGHT);
    await app.waitFor((w) => document.querySelector("[data-testid=reader-counter]")?.textContent === w, {
      args: [want],
      what: want,
    });
  }
  await tap(LEFT);
  // The reader's hints fade 3.5 s after the last press: looked for together with the turn.
  await app.waitFor(
    () =>
      document.querySelector("[data-testid=reader-counter]")?.textContent === "2/6" &&
      document.querySelector(".gp-hints.reader"),
    { what: "back to 2/6, with the reader's hints" },
  );
  await app.screenshot("reader-hints");

  // Select leaves the reader; B on the series view goes back to the library.
  await tap(8);
  await app.find("[data-testid=series-view]");
  await tap(B);
  await app.find(".lib-card");

  // The first press brings up the ring; Start opens the search with the keyboard.
  await tap(DOWN);
  await app.waitFor(() => getComputedStyle(document.querySelector(".gp-ring")).display === "block", {
    what: "the ring",
  });
  await app.screenshot("ring");
  await tap(START);
  await app.find("[data-gamepad-osk]");
  const rows = ["1234567890", "qwertyuiop", "asdfghjkl'", "zxcvbnm,.-"];
  const at = { row: 1, col: 0 };
  for (const ch of "moon") {
    const row = rows.findIndex((r) => r.includes(ch));
    const col = rows[row].indexOf(ch);
    for (; at.row < row; at.row++) await tap(DOWN);
    for (; at.row > row; at.row--) await tap(UP);
    for (; at.col < col; at.col++) await tap(RIGHT);
    for (; at.col > col; at.col--) await tap(LEFT);
    await tap(A);
  }
  assert.equal(await app.evaluate(() => document.querySelector(".gp-osk-text").textContent), "moon");
  await app.screenshot("keyboard");
  await tap(START);
  await app.waitFor(() => !document.querySelector("[data-gamepad-osk]"), { what: "the keyboard to close" });
  assert.equal(await app.evaluate(() => document.querySelector("[data-view-search]").value), "moon");
  await app.waitFor(() => document.querySelectorAll(".lib-card").length === 1, { what: "one card" });
  assert.equal(
    await app.evaluate(() => document.querySelector(".lib-card-open").getAttribute("aria-label")),
    "Paper Moon",
  );
  await app.screenshot("search");
});
