// Read Together in the real window: the window joins as a guest a room that a Chromium host (a
// browser page on a test host) started on the fake room service, follows the host's page turns
// and chats with it.
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";

import { startFakeRooms } from "../../e2e/fakeRooms.mjs";
import { startFakeService } from "../../e2e/fakeService.mjs";
import { makeLibrary } from "./library.mjs";
import { assert, startKavrel } from "./support.mjs";

const top = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..");
process.env.KAVREL_TESTHOST ??= join(process.env.KAVREL_BUILD ?? "", "kavrel-testhost");
process.env.KAVREL_WEB_DIST ??= join(top, "web", "dist");
process.env.KAVREL_BRIDGE_JS ??= join(top, "src", "shell", "bridge.js");
// After the variables: the browser tests' helpers read them.
const { launchBrowser, openLibrary, signInThroughPanel, startTesthost } =
  await import("../../e2e/support.mjs");

let lib;
let rooms;
let service;
let hostApp;
let browser;
let app;
before(async () => {
  lib = await makeLibrary();
  rooms = await startFakeRooms();
  service = await startFakeService();
  hostApp = await startTesthost({
    deployment: { serviceOrigin: service.base, togetherOrigin: rooms.origin, iceServers: "" },
  });
  browser = await launchBrowser();
  app = await startKavrel({
    library: lib.root,
    storage: {
      "kavrel.together.url": `${rooms.origin}/together`,
      "kavrel.together.lobby": "0",
      "kavrel.together.name": "Wren",
    },
  });
});
after(async () => {
  await app?.stop();
  await browser?.close();
  await hostApp?.stop();
  await rooms?.close();
  await service?.close();
  lib?.remove();
});

/** Types into a field as React sees typing: the native setter, then an input event. */
const fill = (css, value) =>
  app.evaluate(
    (sel, v) => {
      const el = document.querySelector(sel);
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, v);
      el.dispatchEvent(new Event("input", { bubbles: true }));
    },
    css,
    value,
  );

const stageAt = (page) =>
  app.waitFor((p) => document.querySelector(".reader-stage")?.dataset.page === String(p), {
    args: [page],
    what: `the window on page ${page + 1}`,
  });

test("the window follows a Chromium host's page turns and chats", { timeout: 120000 }, async () => {
  // The host: Harbor Lights in the reader, signed in, a room started.
  const host = await openLibrary(browser, hostApp, lib.root, {
    storage: { "kavrel.together.lobby": "0" },
    waitFor: "Harbor Lights",
  });
  const { page } = host;
  await page.getByRole("button", { name: "Harbor Lights", exact: true }).first().click();
  await page.getByRole("button", { name: "Read", exact: true }).click();
  await page.locator(".reader-page-img").first().waitFor();
  await signInThroughPanel(page, service.base);
  await page.getByTestId("rt-button").focus();
  await page.getByTestId("rt-button").click();
  const hostPanel = page.getByRole("dialog", { name: "Read Together" });
  await hostPanel.getByRole("button", { name: "Start a room", exact: true }).click();
  const code = (await hostPanel.getByTestId("rt-code").filter({ hasText: /\S/ }).textContent()).trim();

  // The window: the same series in its reader, the panel, the code.
  await app.click('.lib-card-open[aria-label="Harbor Lights"]');
  await app.click(".ser-read");
  await stageAt(0);
  await app.clickWhileHovering(".reader-hotzone-top", "[data-testid=rt-button]");
  await app.find("[data-testid=rt-panel]");
  await app.screenshot("panel");
  await fill('[aria-label="Room code"]', code);
  await app.click(".rt-start form button[type=submit]");
  await app.waitFor(
    () => document.querySelector("[data-testid=rt-position]")?.textContent.startsWith("Following"),
    {
      what: "the window following the host",
    },
  );

  // Page turns.
  await page.evaluate(() => document.activeElement?.blur?.());
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("ArrowRight");
  await stageAt(2);
  await app.screenshot("following");

  // Chat both ways.
  await hostPanel.getByLabel("Message").fill("Page three already?");
  await hostPanel.getByLabel("Message").press("Enter");
  await app.waitFor(
    () => [...document.querySelectorAll(".rt-msg-text")].some((m) => m.textContent === "Page three already?"),
    {
      what: "the host's message in the window",
    },
  );
  // Send is on only once the page has taken the typed text; the window shows its own message
  // when the room has taken it.
  await fill('[aria-label="Message"]', "Right behind you");
  await app.waitFor(() => document.querySelector(".rt-chat form button[type=submit]")?.disabled === false, {
    what: "Send enabled by the typed message",
  });
  await app.click(".rt-chat form button[type=submit]");
  await app.waitFor(
    () =>
      [...document.querySelectorAll(".rt-msg.mine .rt-msg-text")].some(
        (m) => m.textContent === "Right behind you",
      ),
    { what: "the window's own message in its chat" },
  );
  await hostPanel.getByText("Right behind you").waitFor();
  const names = await app.evaluate(() =>
    [...document.querySelectorAll(".rt-readers .rt-name, .rt-readers .rt-link")].map((n) => n.textContent),
  );
  assert.ok(names.includes("Wren"), JSON.stringify(names));
  await app.screenshot("chat");
  host.clean();
  await page.context().close();
});
