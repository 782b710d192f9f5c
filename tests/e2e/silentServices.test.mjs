// Outside services that take the connection and never answer (or refuse it): every screen that
// waits on one gives up with its failure text and a way to try again. The page's wait is shortened
// to 3 s for these tests. Screenshots land in KAVREL_E2E_SHOTS.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { startFakeRooms } from "./fakeRooms.mjs";
import { catalogueRecords, startFakeService } from "./fakeService.mjs";
import {
  launchBrowser,
  openLibrary,
  settleAnimations,
  signInThroughPanel,
  startTesthost,
} from "./support.mjs";
import { makeTogetherLibraries } from "./togetherLibrary.mjs";

const shots = process.env.KAVREL_E2E_SHOTS || join(tmpdir(), "kavrel-e2e-shots");
mkdirSync(shots, { recursive: true });

const TIMED_OUT = "Could not reach the service in time. Check your connection and try again.";
const NO_ROOMS = "Couldn't reach Read Together. Check your connection.";
// Well past the page's 3 s wait, for a machine under load.
const GIVE_UP = 30000;

let service;
let rooms;
let host;
let browser;
let lib;
before(async () => {
  lib = await makeTogetherLibraries();
  service = await startFakeService();
  service.sync.index = catalogueRecords(service.sync, ["Quiet Lantern", "Paper Orbit"]);
  rooms = await startFakeRooms();
  host = await startTesthost({
    deployment: {
      serviceOrigin: service.base,
      togetherOrigin: rooms.origin,
      iceServers: "",
      serviceTimeoutMs: 3000,
    },
  });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
  await rooms?.close();
  await service?.close();
  lib?.remove();
});

async function shot(page, name) {
  await settleAnimations(page);
  await page.screenshot({ path: join(shots, `${name}.png`) });
}

for (const theme of ["light", "dark"]) {
  test(
    `sign-in and Discover give up on a silent service and try again (${theme})`,
    { timeout: 120000 },
    async () => {
      service.state.silent = true;
      const { page } = await openLibrary(browser, host, lib.host, {
        storage: { "kavrel.theme": theme },
        waitFor: "Moon Harbor",
      });
      try {
        // The catalogue asked at start-up never came: Discover says so instead of loading for ever.
        await page.locator('.kav-rail button[aria-label="Discover"]').click();
        const unavailable = page.locator('[data-empty="unavailable"]');
        await unavailable.getByRole("heading", { name: "Catalog unavailable" }).waitFor({ timeout: GIVE_UP });
        await shot(page, `silent-discover-${theme}`);

        await page.getByRole("button", { name: "Sign in", exact: true }).click();
        const panel = page.getByRole("dialog", { name: "Sign in" });
        const status = panel.locator(".signin-status");
        await panel.locator(".signin-status.error", { hasText: TIMED_OUT }).waitFor({ timeout: GIVE_UP });
        assert.equal((await panel.locator(".signin-code").textContent()).trim(), "...");
        await shot(page, `silent-signin-${theme}`);

        // The service answers again: both retries work.
        service.state.silent = false;
        await panel.getByRole("button", { name: "Generate new code" }).click();
        await panel.getByText("Waiting for approval in browser…").waitFor({ timeout: GIVE_UP });
        assert.match(
          await panel.locator(".signin-code").textContent(),
          /^[A-Z0-9]{4}-[A-Z0-9]{4}-[A-Z0-9]{4}$/,
        );
        assert.doesNotMatch(await status.getAttribute("class"), /error/);
        await panel.getByRole("button", { name: "Close ✕" }).click();
        await panel.waitFor({ state: "detached" });

        await unavailable.getByRole("button", { name: "Refresh catalog" }).click();
        await page
          .getByRole("button", { name: /Quiet Lantern/ })
          .first()
          .waitFor({ timeout: GIVE_UP });
        assert.equal(await unavailable.count(), 0);
      } finally {
        service.state.silent = false;
        await page.context().close();
      }
    },
  );
}

test(
  "starting a room on a room service that hangs or refuses says it can't be reached",
  { timeout: 120000 },
  async () => {
    // A second room service that is down: its connections are refused.
    const down = await startFakeRooms();
    down.refuseConnections();
    const { page } = await openLibrary(browser, host, lib.host, {
      storage: { "kavrel.together.lobby": "0" },
      waitFor: "Moon Harbor",
    });
    try {
      await page.getByRole("button", { name: "Moon Harbor", exact: true }).first().click();
      await page.locator("[data-testid=series-view]").waitFor({ timeout: 10000 });
      await page.getByRole("button", { name: "Read", exact: true }).click();
      await page.locator(".reader-stage[data-page='0']").waitFor({ timeout: 10000 });
      await signInThroughPanel(page, service.base);
      const button = page.getByTestId("rt-button");
      await button.focus();
      await button.click();
      const panel = page.getByRole("dialog", { name: "Read Together" });
      await panel.waitFor();

      // Refused first: no message is shown before it. The hanging one then shows "Connecting…"
      // (which clears the last message) for the whole wait.
      rooms.silentAll();
      for (const [mode, service] of [
        ["refused", down],
        ["silent", rooms],
      ]) {
        await page.evaluate(
          (url) => localStorage.setItem("kavrel.together.url", url),
          `${service.origin}/together`,
        );
        await panel.getByRole("button", { name: "Start a room", exact: true }).click();
        if (mode === "silent") await panel.getByText("Connecting…").waitFor({ timeout: 10000 });
        await panel.getByText(NO_ROOMS).waitFor({ timeout: GIVE_UP });
        assert.equal(await panel.getByText("Connecting…").count(), 0);
        assert.equal(
          await panel.getByRole("button", { name: "Start a room", exact: true }).isEnabled(),
          true,
        );
        await shot(page, `silent-together-${mode}`);
      }
    } finally {
      await page.context().close();
      await down.close();
    }
  },
);
