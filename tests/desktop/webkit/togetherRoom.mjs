// Read Together roads' common ground: the window (a guest named Wren) beside a Chromium host on a
// test host, both on the fake room service; the host's room started on Harbor Lights, and the
// window joining it by code.
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { startFakeRooms } from "../../e2e/fakeRooms.mjs";
import { startFakeService } from "../../e2e/fakeService.mjs";
import { makeLibrary } from "./library.mjs";
import { startKavrel } from "./support.mjs";

const top = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..");
process.env.KAVREL_TESTHOST ??= join(process.env.KAVREL_BUILD ?? "", "kavrel-testhost");
process.env.KAVREL_WEB_DIST ??= join(top, "web", "dist");
process.env.KAVREL_BRIDGE_JS ??= join(top, "src", "shell", "bridge.js");
// After the variables: the browser tests' helpers read them.
const { launchBrowser, openLibrary, signInThroughPanel, startTesthost } =
  await import("../../e2e/support.mjs");

/** Starts everything; `stop()` ends it in reverse. */
export async function startRoomRoad({ storage = {} } = {}) {
  const road = {};
  road.lib = await makeLibrary();
  road.rooms = await startFakeRooms();
  road.service = await startFakeService();
  road.hostApp = await startTesthost({
    deployment: { serviceOrigin: road.service.base, togetherOrigin: road.rooms.origin, iceServers: "" },
  });
  road.browser = await launchBrowser();
  road.app = await startKavrel({
    library: road.lib.root,
    storage: {
      "kavrel.together.url": `${road.rooms.origin}/together`,
      "kavrel.together.lobby": "0",
      "kavrel.together.name": "Wren",
      ...storage,
    },
  });
  const { app } = road;

  road.fill = (css, value) => app.fill(css, value);

  road.stageAt = (page) =>
    app.waitFor((p) => document.querySelector(".reader-stage")?.dataset.page === String(p), {
      args: [page],
      what: `the window on page ${page + 1}`,
    });

  /** The host: Harbor Lights in the reader, signed in, a room started; its panel and code. */
  road.hostRoom = async () => {
    const host = await openLibrary(road.browser, road.hostApp, road.lib.root, {
      storage: { "kavrel.together.lobby": "0" },
      waitFor: "Harbor Lights",
    });
    const { page } = host;
    await page.getByRole("button", { name: "Harbor Lights", exact: true }).first().click();
    await page.getByRole("button", { name: "Read", exact: true }).click();
    await page.locator(".reader-page-img").first().waitFor();
    await signInThroughPanel(page, road.service.base);
    await page.getByTestId("rt-button").focus();
    await page.getByTestId("rt-button").click();
    const panel = page.getByRole("dialog", { name: "Read Together" });
    await panel.getByRole("button", { name: "Start a room", exact: true }).click();
    const code = (await panel.getByTestId("rt-code").filter({ hasText: /\S/ }).textContent()).trim();
    return { ...host, panel, code };
  };

  /** The window: the same series in its reader, the panel open, the code sent. */
  road.joinFromWindow = async (code) => {
    await app.click('.lib-card-open[aria-label="Harbor Lights"]');
    await app.click(".ser-read");
    await road.stageAt(0);
    await app.clickWhileHovering(".reader-hotzone-top", "[data-testid=rt-button]");
    await app.find("[data-testid=rt-panel]");
    await app.screenshot("panel");
    await road.fill('[aria-label="Room code"]', code);
    await app.click(".rt-start form button[type=submit]");
  };

  road.stop = async () => {
    await road.app?.stop();
    await road.browser?.close();
    await road.hostApp?.stop();
    await road.rooms?.close();
    await road.service?.close();
    road.lib?.remove();
  };
  return road;
}
