// Read Together's ready mode in the real window: the window joins as a guest a Chromium host's
// room that turns pages once everyone is ready. Full screen, the next-page edge reads "Ready for the
// next page" and marks the window ready without turning the page (there is no previous-page edge);
// Up next shows the series' cover from the window's own library.
import { after, before, test } from "node:test";

import { assert } from "./support.mjs";
import { startRoomRoad } from "./togetherRoom.mjs";

let road;
let app;
before(async () => {
  road = await startRoomRoad({ storage: { "kavrel.theme": "dark" } });
  app = road.app;
});
after(() => road?.stop());

test("in a ready-mode room the edge marks ready and the page stays", { timeout: 150000 }, async () => {
  const host = await road.hostRoom();
  const { page, panel: hostPanel, code } = host;
  await hostPanel.getByLabel(/^Turning pages/).selectOption("ready");
  await hostPanel.getByRole("tab", { name: /^Up next/ }).click();
  await hostPanel.locator(".rt-chips button").first().click();
  await hostPanel.locator(".rt-queue .rt-item").first().waitFor();

  await road.joinFromWindow(code);
  await app.find("[data-testid=rt-ready]", { timeout: 30000 });
  // Up next: the item's cover comes from the window's own copy of the series.
  await app.evaluate(() =>
    [...document.querySelectorAll(".rt-tabs [role=tab]")]
      .find((t) => t.textContent.startsWith("Up next"))
      .click(),
  );
  await app.waitFor(() => document.querySelector(".rt-queue .rt-item img.rt-item-cover")?.complete, {
    what: "the Up next cover",
  });
  await app.screenshot("up-next");
  await app.evaluate(() => document.querySelector("[data-testid=rt-panel] [aria-label=Close]").click());

  await app.key("f");
  const ready = await app.find('.reader-edge[aria-label="Ready for the next page"]');
  assert.equal(await app.evaluate(() => document.querySelectorAll(".reader-edge").length), 1);
  await app.screenshot("ready-edge");
  await app.click(ready);
  await app.waitFor(
    () => document.querySelector("[data-testid=rt-ready]")?.textContent.startsWith("Ready ✓"),
    {
      what: "the window marked ready",
    },
  );
  // The host sees it, and nobody's page turned: the host has not said it is ready.
  await hostPanel.getByText("1 of 2 ready.").waitFor();
  assert.equal(await app.evaluate(() => document.querySelector(".reader-stage").dataset.page), "0");
  await app.screenshot("ready");
  await app.key("f");
  host.clean();
  await page.context().close();
});
