// A switch whose action takes a while, in the real window: "Enable sharing" shows its pending
// state at the click, takes no second click while the server starts, and then shows the state
// the server is really in (on when it serves, off when it could not start).
import { test } from "node:test";

import { freePort } from "../../e2e/support.mjs";
import { assert, withKavrel } from "./support.mjs";

const port = await freePort();
const kavrel = withKavrel({ storage: { "kavrel.opds.port": String(port), "kavrel.opds.user": "reader" } });

const SWITCH = '[role=switch][aria-label="Enable sharing"]';
const state = () => {
  const s = document.querySelector('[role=switch][aria-label="Enable sharing"]');
  return { checked: s.getAttribute("aria-checked") === "true", busy: s.getAttribute("aria-busy") === "true" };
};

test(
  "Enable sharing is pending at once, ignores a second click and shows the server's state",
  { timeout: 120000 },
  async () => {
    const { app } = kavrel;
    await app.openFromRail("Settings");
    await app.waitFor(
      () => {
        if (document.querySelector("#opds")) return true;
        const tabs = [...document.querySelectorAll(".settings-tab")];
        tabs.find((t) => /shar/i.test(t.textContent))?.click();
        return false;
      },
      { what: "the OPDS section" },
    );
    // The password, typed and left: stored once.
    await app.evaluate(() => {
      const f = document.querySelector('#opds input[aria-label="password"]');
      f.focus();
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(f, "s3cret-pass");
      f.dispatchEvent(new Event("input", { bubbles: true }));
      f.blur();
    });
    await app.waitFor(() => !document.querySelector("#opds .opds-warn"), { what: "the password taken" });

    // The server's start is held until the test lets it go (or fails it), and every command is
    // counted: the bridge sends each one with the page's fetch.
    await app.evaluate(() => {
      const send = window.fetch.bind(window);
      window.__calls = [];
      window.__failStart = "";
      window.fetch = (url, init) => {
        const cmd = decodeURIComponent(String(url).split("/").pop());
        window.__calls.push(cmd);
        if (cmd !== "opds_start") return send(url, init);
        return new Promise((resolve) => {
          window.__release = () =>
            window.__failStart
              ? resolve(new Response(window.__failStart, { status: 500 }))
              : send(url, init).then(resolve);
        });
      };
    });

    await app.click(SWITCH);
    assert.deepEqual(await app.evaluate(state), { checked: true, busy: true });
    await app.find("#opds .opds-working");
    await app.screenshot("pending");
    await app.click(SWITCH);
    assert.deepEqual(await app.evaluate(state), { checked: true, busy: true });
    // The password is written to the protected store first (once), which can take a while.
    await app
      .waitFor(() => window.__calls.includes("opds_start"), { what: "the start asked for", timeout: 60000 })
      .catch(async (e) => {
        throw new Error(`${e.message}; calls: ${await app.evaluate(() => JSON.stringify(window.__calls))}`);
      });
    await app.evaluate(() => window.__release());
    await app.waitFor(
      () => !document.querySelector('[role=switch][aria-label="Enable sharing"]').hasAttribute("aria-busy"),
      { what: "the start settled" },
    );
    assert.deepEqual(await app.evaluate(state), { checked: true, busy: false });
    const calls = await app.evaluate(() => window.__calls);
    assert.equal(calls.filter((c) => c === "opds_start").length, 1, calls.join());
    assert.equal(calls.includes("opds_stop"), false, calls.join());
    const status = await app.evaluate(() => window.__kavrel.invoke("opds_status", {}));
    assert.equal(status.running, true);
    await app.find("#opds .opds-addresses");
    await app.screenshot("on");

    // Off, then on with a start that fails: the switch ends off, as the server is.
    await app.click(SWITCH);
    await app.waitFor(
      () => {
        const s = document.querySelector('[role=switch][aria-label="Enable sharing"]');
        return s.getAttribute("aria-checked") === "false" && !s.hasAttribute("aria-busy");
      },
      { what: "sharing off" },
    );
    await app.evaluate(() => (window.__failStart = "Could not start OPDS server on port 1: taken"));
    await app.click(SWITCH);
    assert.deepEqual(await app.evaluate(state), { checked: true, busy: true });
    await app.waitFor(
      () =>
        typeof window.__release === "function" &&
        window.__calls.filter((c) => c === "opds_start").length === 2,
    );
    await app.evaluate(() => window.__release());
    await app.waitFor(
      () => {
        const s = document.querySelector('[role=switch][aria-label="Enable sharing"]');
        return !s.hasAttribute("aria-busy") && s.getAttribute("aria-checked") === "false";
      },
      { what: "the switch off after the failed start" },
    );
    await app.waitFor(
      () => document.querySelector("#opds")?.textContent.includes("Could not start OPDS server"),
      {
        what: "the start's error",
      },
    );
    await app.evaluate(() => document.documentElement.setAttribute("data-theme", "light"));
    await app.screenshot("failed-light");
    assert.equal((await app.evaluate(() => window.__kavrel.invoke("opds_status", {}))).running, false);
  },
);
