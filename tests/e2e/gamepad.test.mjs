// A game controller over the real app: reading with held buttons, moving the highlight, closing
// dialogs, typing with the on-screen keyboard and capturing a binding. The controller is a stub
// behind navigator.getGamepads that each test presses by hand.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { makeReadingLibrary } from "./readingLibrary.mjs";
import {
  untilPasses,
  frames,
  launchBrowser,
  openLibrary,
  settleAnimations,
  startTesthost,
} from "./support.mjs";

const shots = process.env.KAVREL_E2E_SHOTS || join(tmpdir(), "kavrel-e2e-shots");
mkdirSync(shots, { recursive: true });

let host;
let browser;
let lib;
before(async () => {
  lib = await makeReadingLibrary();
  host = await startTesthost();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
  lib?.remove();
});

// The stub pad, and a record of the keys the window saw (with their times).
function stubPad() {
  const buttons = Array.from({ length: 17 }, () => ({ pressed: false, touched: false, value: 0 }));
  const pad = {
    index: 0,
    id: "Xbox Wireless Controller (STANDARD GAMEPAD Vendor: 045e Product: 0b13)",
    mapping: "standard",
    connected: true,
    timestamp: 0,
    buttons,
    axes: [0, 0, 0, 0],
  };
  window.__pad = { pad, on: false };
  navigator.getGamepads = () => (window.__pad.on ? [pad] : []);
  window.__keys = [];
  window.addEventListener("keydown", (e) => window.__keys.push({ key: e.key, at: performance.now() }), true);
}

const A = 0;
const B = 1;
const RB = 5;
const START = 9;
const UP = 12;
const DOWN = 13;
const LEFT = 14;
const RIGHT = 15;

async function open(theme = "dark") {
  const app = await openLibrary(browser, host, lib.root, {
    waitFor: "Harbor Lights",
    storage: { "kavrel.theme": theme },
  });
  await app.page.addInitScript(stubPad);
  await app.page.reload();
  await app.page
    .getByRole("button", { name: "Harbor Lights", exact: true })
    .first()
    .waitFor({ timeout: 20000 });
  return app;
}

const connect = (page) =>
  page.evaluate(() => {
    window.__pad.on = true;
    window.dispatchEvent(new Event("gamepadconnected"));
  });
const setButton = (page, i, on) =>
  page.evaluate(
    ([i, on]) => Object.assign(window.__pad.pad.buttons[i], { pressed: on, value: on ? 1 : 0 }),
    [i, on],
  );
/**
 * A press as a thumb makes it: held for a few frames, then let go. The pad is read once per
 * animation frame, so the hold counts frames as well as time (a busy page draws fewer of them).
 */
const tap = (page, i) =>
  page.evaluate(async (i) => {
    const hold = () =>
      Promise.all([
        new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))),
        new Promise((r) => setTimeout(r, 60)),
      ]);
    Object.assign(window.__pad.pad.buttons[i], { pressed: true, value: 1 });
    await hold();
    Object.assign(window.__pad.pad.buttons[i], { pressed: false, value: 0 });
    await hold();
  }, i);
const focusedLabel = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return el ? el.getAttribute("aria-label") || el.textContent.trim() : null;
  });

async function shot(page, name) {
  await settleAnimations(page);
  await page.screenshot({ path: join(shots, `gamepad-${name}.png`) });
}

async function bothThemes(page, name) {
  for (const theme of ["dark", "light"]) {
    await page.evaluate((t) => document.documentElement.setAttribute("data-theme", t), theme);
    await shot(page, `${name}-${theme}`);
  }
  await page.evaluate(() => document.documentElement.setAttribute("data-theme", "dark"));
}

test(
  "in the reader, Right held turns one page, then one every 200 ms after 450 ms",
  { timeout: 60000 },
  async () => {
    const { page, clean } = await open();
    await page.getByRole("button", { name: "Harbor Lights", exact: true }).first().click();
    await page.locator(".ser-read").first().click({ timeout: 10000 });
    const counter = page.locator("[data-testid=reader-counter]");
    await page.locator(".reader-page-img").first().waitFor({ timeout: 10000 });
    await connect(page);
    const toast = page.locator(".kav-toast", { hasText: "🎮 Xbox Wireless Controller connected" });
    await toast.waitFor({ timeout: 5000 });
    assert.equal(
      (await toast.locator(".kav-toast-message").textContent()).trim(),
      "🎮 Xbox Wireless Controller connected (Xbox controller) — D-pad move · A select · B back · LB / RB sections. " +
        "In the reader: A / → / RB next page · B / ← / LB back · ↑↓ scroll · LT / RT chapter · X auto-turn · Y fullscreen",
    );
    await page.evaluate(() => (window.__keys = []));

    // The hold is timed on the page's clock, where the controller loop runs: a busy machine can stretch
    // the test's own waits, and the number of repeats follows the time the button was really held.
    const pressedAt = (i, on) =>
      page.evaluate(
        ([i, on]) => {
          Object.assign(window.__pad.pad.buttons[i], { pressed: on, value: on ? 1 : 0 });
          return performance.now();
        },
        [i, on],
      );
    await pressedAt(RIGHT, true);
    await page.waitForFunction(() => window.__keys.length > 0);
    // The hold itself.
    await page.waitForTimeout(900);
    const releasedAt = await pressedAt(RIGHT, false);
    // Every key the hold made has been sent once the loop, which reads the pad once a frame, has
    // seen the release.
    await frames(page);
    const keys = await page.evaluate(() => window.__keys);
    assert.ok(
      keys.every((k) => k.key === "ArrowRight"),
      JSON.stringify(keys),
    );
    const times = keys.map((k) => k.at);
    const held = releasedAt - times[0];
    const slots = held < 450 ? 0 : 1 + Math.floor((held - 450) / 200);
    assert.ok(
      Math.abs(times.length - 1 - slots) <= 1,
      `held ${held} ms: ${slots} repeats due, turns at ${times}`,
    );
    // Presses go out on animation frames and the key times come from the page's clock, so a gap can
    // read a frame short or, on a busy machine, a few frames long; the exact schedule is checked on
    // fake timers in the unit tests.
    const gaps = times.slice(1).map((t, i) => t - times[i]);
    assert.ok(gaps.length >= 2, `repeats while held: ${times}`);
    assert.ok(gaps[0] > 430 && gaps[0] < 700, `first repeat after ${gaps[0]} ms`);
    for (const g of gaps.slice(1)) assert.ok(g > 180 && g < 450, `repeat every ${g} ms`);
    const pageNow = (n) => `${Math.min(6, n)}/6`;
    // Every key turns a page unless the reader is still opening the last one (it drops a turn then,
    // as it does for the keyboard's own repeat): on a busy machine fewer pages than keys may turn.
    // Nothing on the page tells a dropped turn from one still opening, so the counter is read once
    // it has stood still for a while.
    const settled = await page.evaluate(async () => {
      const read = () => document.querySelector("[data-testid=reader-counter]")?.textContent;
      let last = read();
      for (let still = 0; still < 8;) {
        await new Promise((r) => setTimeout(r, 100));
        const now = read();
        still = now === last ? still + 1 : 0;
        last = now;
      }
      return last;
    });
    let at = Number(/^(\d+)\/6$/.exec(settled)?.[1]);
    assert.ok(
      at >= 2 && at <= Math.min(6, 1 + times.length),
      `${times.length} turns sent, the reader shows ${settled}`,
    );
    if (at === 6) {
      await page.keyboard.press("ArrowLeft");
      at = 5;
      await page.waitForFunction(
        (want) => document.querySelector("[data-testid=reader-counter]")?.textContent === want,
        pageNow(at),
      );
    }

    // A (also next page) turns only one page however long it is held.
    await setButton(page, A, true);
    // The hold itself.
    await page.waitForTimeout(900);
    await setButton(page, A, false);
    await page.waitForFunction(
      (want) => document.querySelector("[data-testid=reader-counter]")?.textContent === want,
      pageNow(at + 1),
    );
    // A second turn would be on its way already (it would come from the hold); no sign tells
    // that none is, so a short window lets one show.
    await page.waitForTimeout(100);
    assert.equal(await counter.textContent(), pageNow(at + 1));
    await page.locator(".gp-hints.reader").waitFor({ timeout: 10000 });
    await bothThemes(page, "reader-hints");
    clean();
  },
);

test(
  "the highlight: moves, stays in the rail, closes dialogs with B, types a search",
  { timeout: 90000 },
  async () => {
    const { page, clean } = await open();
    await connect(page);
    await page.locator(".kav-toast", { hasText: "connected" }).click();

    // The first press only brings the ring up, on the first card of the library.
    await tap(page, DOWN);
    const ring = page.locator(".gp-ring");
    await ring.waitFor({ state: "visible" });
    await untilPasses(async () =>
      assert.ok(
        await page.evaluate(() => !!document.activeElement.closest("[data-gamepad-main]")),
        "in the main pane",
      ),
    );
    await page.locator(".gp-hints").waitFor();
    await untilPasses(async () =>
      assert.match(await page.locator(".gp-hints").textContent(), /Move.*Select.*Section.*Scroll.*Search/),
    );
    await bothThemes(page, "ring");

    // Into the rail, then Down to its last section button and beyond: the highlight stays there.
    for (let i = 0; i < 6; i++) await tap(page, LEFT);
    await untilPasses(async () =>
      assert.ok(
        await page.evaluate(() => !!document.activeElement.closest("[data-gamepad-zone=rail]")),
        "in the rail",
      ),
    );
    let last = null;
    for (let i = 0; i < 20; i++) {
      await tap(page, DOWN);
      const now = await focusedLabel(page);
      if (now === last) break;
      last = now;
    }
    await tap(page, DOWN);
    assert.equal(await focusedLabel(page), last);
    assert.ok(
      await page.evaluate(() => !!document.activeElement.closest("[data-gamepad-zone=rail]")),
      "still in the rail",
    );

    // The mouse hides the ring; the next press only shows it again.
    await page.mouse.move(700, 400);
    await page.mouse.move(720, 420);
    await ring.waitFor({ state: "hidden" });
    await tap(page, DOWN);
    await ring.waitFor({ state: "visible" });
    await untilPasses(async () => assert.equal(await focusedLabel(page), last));

    // B on a dialog that ignores Escape: Escape first, then its "Cancel".
    for (const withCancel of [true, false]) {
      await page.evaluate((withCancel) => {
        window.__closed = null;
        const dim = document.createElement("div");
        dim.className = "test-dim";
        dim.style.cssText =
          "position:fixed;inset:0;z-index:500;background:#0006;display:grid;place-items:center";
        dim.innerHTML =
          '<div role="dialog" aria-modal="true" style="background:#222;padding:20px">' +
          '<button type="button">Keep it</button>' +
          (withCancel ? '<button type="button" class="cancel">Cancel</button>' : "") +
          "</div>";
        dim
          .querySelector(".cancel")
          ?.addEventListener("click", () => ((window.__closed = "cancel"), dim.remove()));
        dim.addEventListener(
          "click",
          (e) => e.target === dim && ((window.__closed = "backdrop"), dim.remove()),
        );
        document.body.append(dim);
        window.__keys = [];
      }, withCancel);
      await tap(page, B);
      await page.waitForFunction(() => window.__closed !== null, null, { timeout: 10000 });
      await untilPasses(async () =>
        assert.equal(await page.evaluate(() => window.__closed), withCancel ? "cancel" : "backdrop"),
      );
      await untilPasses(async () =>
        assert.deepEqual(await page.evaluate(() => window.__keys.map((k) => k.key)), ["Escape"]),
      );
    }

    // Start focuses the search field and brings up the keyboard, which types "moon" and is done.
    await tap(page, START);
    const osk = page.locator("[data-gamepad-osk]");
    await osk.waitFor({ timeout: 10000 });
    await bothThemes(page, "keyboard");
    const rows = ["1234567890", "qwertyuiop", "asdfghjkl'", "zxcvbnm,.-"];
    let at = { row: 1, col: 0 };
    for (const ch of "moon") {
      const row = rows.findIndex((r) => r.includes(ch));
      const col = rows[row].indexOf(ch);
      for (; at.row < row; at.row++) await tap(page, DOWN);
      for (; at.row > row; at.row--) await tap(page, UP);
      for (; at.col < col; at.col++) await tap(page, RIGHT);
      for (; at.col > col; at.col--) await tap(page, LEFT);
      await tap(page, A);
    }
    await untilPasses(async () => assert.equal(await page.locator(".gp-osk-text").textContent(), "moon"));
    await tap(page, START);
    await osk.waitFor({ state: "detached" });
    await untilPasses(async () =>
      assert.equal(await page.getByRole("textbox", { name: "Search series" }).inputValue(), "moon"),
    );
    await page.waitForFunction(() => document.querySelectorAll(".lib-card").length === 1);
    assert.equal(await page.locator(".lib-card-open").first().getAttribute("aria-label"), "Paper Moon");
    clean();
  },
);

test(
  "Settings: the Controller section captures a button for a reader action",
  { timeout: 60000 },
  async () => {
    const { page, clean } = await open("light");
    await page.getByRole("button", { name: "Settings", exact: true }).first().click();
    const section = page.locator("#settings-controller");
    await page.getByRole("tab", { name: "Reading" }).click();
    await section.waitFor();
    await section.getByText("No controller detected").waitFor();
    assert.equal(
      await section.getByRole("button", { name: "Add a button to Next chapter" }).isDisabled(),
      true,
    );

    await connect(page);
    await section.getByText("Connected · Xbox controller").waitFor({ timeout: 10000 });
    // The connection message's "Customize" opens this section.
    await page.getByRole("button", { name: "Customize", exact: true }).click();
    await page.locator(".kav-toast").waitFor({ state: "detached" });
    const row = (action) => section.locator(`[data-action=${action}] .gp-set-chip`);
    await untilPasses(async () =>
      assert.deepEqual(await row("nextPage").allTextContents(), ["A×", "D-pad →×", "RB×"]),
    );

    // Held at the start, A is set aside; RB pressed afterwards is the one taken, off Next page.
    await setButton(page, A, true);
    await section.getByRole("button", { name: "Add a button to Next chapter" }).click();
    await section.getByText("Press a button…").waitFor();
    // The capture, which reads the pad once a frame, sees A held before RB comes.
    await frames(page);
    await tap(page, RB);
    await setButton(page, A, false);
    await section.getByText("Press a button…").waitFor({ state: "detached" });
    await untilPasses(async () =>
      assert.deepEqual(await row("nextChapter").allTextContents(), ["RT×", "RB×"]),
    );
    await untilPasses(async () =>
      assert.deepEqual(await row("nextPage").allTextContents(), ["A×", "D-pad →×"]),
    );
    await untilPasses(async () =>
      assert.deepEqual(
        JSON.parse(await page.evaluate(() => localStorage.getItem("kavrel.gamepad.bindings"))).nextChapter,
        [7, 5],
      ),
    );

    // Escape gives up a capture; × takes a button off; Reset puts the defaults back.
    await section
      .getByRole("button", { name: "Add a button to Exit" })
      .or(section.getByRole("button", { name: "Add a button to Leave the reader" }))
      .click();
    await page.keyboard.press("Escape");
    await section.getByText("Press a button…").waitFor({ state: "detached" });
    await section.getByRole("button", { name: "Remove Y from Fullscreen" }).click();
    await section.locator("[data-action=fullscreen]").getByText("Not assigned").waitFor();
    // While testing, RB only lights the drawing: the page stays (RB would go to the next section).
    await section.getByRole("button", { name: "Test buttons" }).click();
    await setButton(page, RB, true);
    await section.locator(`.gp-d-btn.lit[data-button="${RB}"]`).waitFor({ state: "attached" });
    await section.locator("#settings-controller-title").scrollIntoViewIfNeeded();
    await bothThemes(page, "settings");
    await section.getByText("In the reader: Next chapter").waitFor();
    await section.getByText("Around the app: Next section").waitFor();
    await setButton(page, RB, false);
    await section.getByRole("button", { name: "Stop testing" }).click();
    await section.getByRole("button", { name: "Reset to defaults" }).click();
    await untilPasses(async () =>
      assert.deepEqual(await row("nextPage").allTextContents(), ["A×", "D-pad →×", "RB×"]),
    );
    await untilPasses(async () =>
      assert.equal(await page.evaluate(() => localStorage.getItem("kavrel.gamepad.bindings")), null),
    );
    clean();
  },
);
