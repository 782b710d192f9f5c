// The page-sharing road of Read Together, run by togetherSharedPage.test.mjs inside a network
// namespace of its own (nothing reaches outside it): the host shares its pages over WebRTC with a
// guest who lacks the series.
// Exits non-zero when the road fails.
import { join } from "node:path";
import { tmpdir } from "node:os";

import { startFakeRooms } from "./fakeRooms.mjs";
import { startFakeService } from "./fakeService.mjs";
import {
  eventually,
  launchBrowser,
  openLibrary,
  settleAnimations,
  signInThroughPanel,
  startTesthost,
} from "./support.mjs";
import { makeTogetherLibraries } from "./togetherLibrary.mjs";

const shots = process.env.KAVREL_E2E_SHOTS || join(tmpdir(), "kavrel-e2e-shots");
const cleanup = [];
const shot = async (page, name) => {
  await settleAnimations(page);
  await page.screenshot({ path: join(shots, `${name}.png`) });
};

async function reader(browser, app, root, series, theme) {
  const opened = await openLibrary(browser, app, root, {
    storage: { "kavrel.together.lobby": "0", "kavrel.theme": theme },
    waitFor: series,
  });
  await opened.page.getByRole("button", { name: series, exact: true }).first().click();
  await opened.page.getByRole("button", { name: "Read", exact: true }).click();
  await opened.page.locator(".reader-page-img").first().waitFor();
  return opened;
}

async function panelOf(page) {
  const panel = page.getByRole("dialog", { name: "Read Together" });
  if (!(await panel.isVisible())) {
    await page.getByTestId("rt-button").focus();
    await page.getByTestId("rt-button").click();
  }
  return panel;
}

async function main() {
  const lib = await makeTogetherLibraries();
  cleanup.push(() => lib.remove());
  const rooms = await startFakeRooms();
  cleanup.push(() => rooms.close());
  const service = await startFakeService();
  cleanup.push(() => service.close());
  const hostApp = await startTesthost({
    deployment: { serviceOrigin: service.base, togetherOrigin: rooms.origin, iceServers: "" },
  });
  cleanup.push(() => hostApp.stop());
  const guestApp = await startTesthost({ deployment: { togetherOrigin: rooms.origin, iceServers: "" } });
  cleanup.push(() => guestApp.stop());
  const browser = await launchBrowser({
    args: ["--allow-loopback-in-peer-connection", "--disable-features=WebRtcHideLocalIpsWithMdns"],
  });
  cleanup.push(() => browser.close());

  const host = await reader(browser, hostApp, lib.host, "Lone Comet", "dark");
  await signInThroughPanel(host.page, service.base);
  const hostPanel = await panelOf(host.page);
  await hostPanel.getByRole("button", { name: "Start a room", exact: true }).click();
  const code = (await hostPanel.getByTestId("rt-code").textContent({ timeout: 10000 })).trim();
  await hostPanel.getByLabel(/Getting the pages/).selectOption("stream");

  const guest = await reader(browser, guestApp, lib.guest, "Moon Harbor", "light");
  const panel = await panelOf(guest.page);
  await panel.getByLabel("Your name").fill("Gus");
  await panel.getByLabel("Room code").fill(code);
  await panel.getByRole("button", { name: "Join", exact: true }).click();
  await panel.getByText(/is reading Lone Comet, which isn't in your library/).waitFor({ timeout: 15000 });
  await shot(guest.page, "together-guest-missing-light");
  // A loaded machine may miss the offer's three seconds of gathering; the guest tries again, as a
  // reader would.
  const shared = guest.page.locator(".rt-shared-img").first();
  const gaveUp = guest.page.getByText(/Couldn't reach Robin's computer|stopped sharing their pages/);
  for (let attempt = 1; ; attempt++) {
    await panel.getByRole("button", { name: /Read .*'s pages/ }).click();
    await Promise.race([shared.waitFor({ timeout: 40000 }), gaveUp.waitFor({ timeout: 40000 })]).catch(
      () => {},
    );
    if (await shared.isVisible()) break;
    if (attempt === 3) {
      console.error(
        JSON.stringify(
          rooms.log.filter((l) => l.msg.t === "rtc").map((l) => [l.dir, l.msg.sig?.type, l.msg.sig?.sdp]),
        ),
      );
      await shot(guest.page, "debug-sharing-guest");
      throw new Error("the shared page never came");
    }
    // The shared view's own button: "Close" once it gave up, "Stop" while it is still connecting.
    await guest.page
      .locator(".rt-shared-bar")
      .getByRole("button", { name: /^(Close|Stop)$/ })
      .click();
  }
  await guest.page.waitForFunction(() => {
    const img = document.querySelector(".rt-shared-img");
    return img && img.complete && img.naturalWidth > 0;
  });
  await eventually(() => panel.getByText(/Reading .*'s pages\./).count(), 1);
  await host.page.getByText(/1 watching\./).waitFor({ timeout: 10000 });
  await panel.getByRole("button", { name: "Close" }).click();
  await guest.page.getByText(/Reading Robin's pages · Chapter 1 · page 1/).waitFor();
  await shot(guest.page, "together-guest-shared-page-light");

  // The host turns the page: the shared page follows.
  await host.page.evaluate(() => document.activeElement?.blur?.());
  await host.page.keyboard.press("ArrowRight");
  await guest.page.getByText(/Reading Robin's pages · Chapter 1 · page 2/).waitFor({ timeout: 15000 });
  await shot(host.page, "together-host-sharing-dark");
  host.clean();
  guest.clean();
}

try {
  await main();
  console.log("page sharing: ok");
} catch (e) {
  console.error(e);
  process.exitCode = 1;
} finally {
  for (const f of cleanup.reverse()) await Promise.resolve(f()).catch(() => {});
}
