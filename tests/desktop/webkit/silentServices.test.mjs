// Outside services that take the connection and never answer, in the real window: Discover and
// sign-in (whose requests go through the shell's HTTP plug-in) give up with their failure texts and
// try again, and "Start a room" on a room service that hangs or refuses says it can't be reached.
// The page's wait is shortened to 3 s.
import { after, before, test } from "node:test";

import { startFakeRooms } from "../../e2e/fakeRooms.mjs";
import { catalogueRecords, startFakeService } from "../../e2e/fakeService.mjs";
import { makeLibrary } from "./library.mjs";
import { assert, startKavrel } from "./support.mjs";

const TIMED_OUT = "Could not reach the service in time. Check your connection and try again.";
const NO_ROOMS = "Couldn't reach Read Together. Check your connection.";
// Well past the page's 3 s wait, for a machine under load.
const GIVE_UP = 30000;

let lib;
let service;
let rooms;
let down;
before(async () => {
  lib = await makeLibrary();
  service = await startFakeService();
  service.sync.index = catalogueRecords(service.sync, ["Quiet Lantern", "Paper Orbit"]);
  rooms = await startFakeRooms();
  rooms.silentAll();
  // A second room service that is down: its connections are refused.
  down = await startFakeRooms();
  down.refuseConnections();
});
after(async () => {
  await rooms?.close();
  await down?.close();
  await service?.close();
  lib?.remove();
});

const button = (app, text, scope = "body") =>
  app.waitFor(
    (t, s) => [...document.querySelectorAll(`${s} button`)].find((b) => b.textContent.trim() === t),
    { args: [text, scope], what: `the button "${text}"` },
  );

for (const theme of ["light", "dark"]) {
  test(
    `silent and refusing services end in their failure texts (${theme})`,
    { timeout: 180000 },
    async () => {
      service.state.silent = true;
      const app = await startKavrel({
        library: lib.root,
        name: `silent-${theme}`,
        storage: { "kavrel.theme": theme, "kavrel.together.lobby": "0" },
        deployment: {
          serviceOrigin: service.base,
          togetherOrigin: rooms.origin,
          iceServers: "",
          serviceTimeoutMs: 3000,
        },
      });
      try {
        // Discover: the catalogue asked at start-up never came.
        await app.openFromRail("Discover");
        await app.waitFor(
          () =>
            document.querySelector('[data-empty="unavailable"] h2')?.textContent === "Catalog unavailable",
          { timeout: GIVE_UP, what: "Discover to give up on the catalogue" },
        );
        await app.screenshot("discover-unavailable");

        // Sign-in gives up on the link code, then its retry links once the service answers.
        await app.click('.kav-rail button[aria-label="Sign in"]');
        await app.waitFor((t) => document.querySelector(".signin-status.error")?.textContent === t, {
          args: [TIMED_OUT],
          timeout: GIVE_UP,
          what: "sign-in to give up on the link code",
        });
        assert.equal(await app.evaluate(() => document.querySelector(".signin-code")?.textContent), "...");
        await app.screenshot("signin-timed-out");
        service.state.silent = false;
        await app.click(await button(app, "Generate new code", ".signin-overlay"));
        const code = await app.waitFor(
          () =>
            document.querySelector(".signin-status")?.textContent === "Waiting for approval in browser…" &&
            document.querySelector(".signin-code")?.textContent.trim(),
          { timeout: GIVE_UP, what: "a new link code" },
        );
        await fetch(`${service.base}/api/desktop/approve`, {
          method: "POST",
          headers: { "Content-Type": "application/json", Authorization: "Bearer web-session" },
          body: JSON.stringify({ code }),
        });
        await app.waitFor(() => !document.querySelector('[role=dialog][aria-label="Sign in"]'), {
          timeout: GIVE_UP,
          what: "the linked panel to close",
        });

        // Discover's retry brings the catalogue.
        await app.openFromRail("Discover");
        await app.click(await button(app, "Refresh catalog", '[data-empty="unavailable"]'));
        await app.waitFor(() => document.body.textContent.includes("Quiet Lantern"), {
          timeout: GIVE_UP,
          what: "the catalogue after the retry",
        });

        // Read Together: refused first (nothing shown before), then a service that hangs.
        await app.openFromRail("Library");
        await app.click('.lib-card-open[aria-label="Harbor Lights"]');
        await app.click(".ser-read");
        await app.waitFor(() => document.querySelector(".reader-stage")?.dataset.page === "0", {
          what: "the reader on its first page",
        });
        await app.clickWhileHovering(".reader-hotzone-top", "[data-testid=rt-button]");
        await app.find("[data-testid=rt-panel]");
        for (const [mode, rooms_] of [
          ["refused", down],
          ["silent", rooms],
        ]) {
          await app.evaluate(
            (url) => localStorage.setItem("kavrel.together.url", url),
            `${rooms_.origin}/together`,
          );
          await app.click(await button(app, "Start a room", "[data-testid=rt-panel]"));
          const panelSays = (text) =>
            document.querySelector("[data-testid=rt-panel]")?.textContent.includes(text);
          if (mode === "silent")
            await app.waitFor(panelSays, { args: ["Connecting…"], what: "the panel connecting" });
          await app.waitFor(
            (t) => document.querySelector("[data-testid=rt-panel]")?.textContent.includes(t),
            {
              args: [NO_ROOMS],
              timeout: GIVE_UP,
              what: `the panel to say the ${mode} room service can't be reached`,
            },
          );
          assert.equal(await app.evaluate(panelSays, "Connecting…"), false);
          await app.screenshot(`together-${mode}`);
        }
      } finally {
        service.state.silent = false;
        await app.stop();
      }
    },
  );
}
