// Read Together in the real window: the window joins as a guest a room that a Chromium host (a
// browser page on a test host) started on the fake room service, follows the host's page turns
// and chats with it.
import { after, before, test } from "node:test";

import { assert } from "./support.mjs";
import { startRoomRoad } from "./togetherRoom.mjs";

let road;
let app;
before(async () => {
  road = await startRoomRoad();
  app = road.app;
});
after(() => road?.stop());

test("the window follows a Chromium host's page turns and chats", { timeout: 120000 }, async () => {
  const host = await road.hostRoom();
  const { page, panel: hostPanel, code } = host;
  await road.joinFromWindow(code);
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
  await road.stageAt(2);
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
  await road.fill('[aria-label="Message"]', "Right behind you");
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
