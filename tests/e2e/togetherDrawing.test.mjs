// Read Together's drawing on the page, passed between host and guest.
import { test } from "node:test";

import {
  guestApp,
  hostApp,
  joinRoom,
  lib,
  openReader,
  shot,
  startRoom,
  startTogether,
} from "./togetherSupport.mjs";

startTogether();

test(
  "drawing: a pen stroke reaches the other side and Clear all removes it",
  { timeout: 90000 },
  async () => {
    const host = await openReader(hostApp, lib.host, "Moon Harbor", { theme: "light" });
    const guest = await openReader(guestApp, lib.guest, "Moon Harbor", { theme: "dark" });
    const code = await startRoom(host.page);
    const guestPanel = await joinRoom(guest.page, code);
    await guestPanel.getByText(/Following/).waitFor();
    await guestPanel.getByRole("button", { name: "Draw on the page" }).click();
    await guestPanel.getByRole("button", { name: "Close" }).click();
    const bar = guest.page.getByRole("toolbar", { name: "Drawing tools" });
    await bar.waitFor();
    const box = await guest.page.getByTestId("rt-draw").boundingBox();
    await guest.page.mouse.move(box.x + 60, box.y + 80);
    await guest.page.mouse.down();
    for (let i = 1; i <= 12; i++) await guest.page.mouse.move(box.x + 60 + i * 12, box.y + 80 + i * 9);
    await guest.page.mouse.up();
    await host.page.locator("[data-testid=rt-draw] polyline").first().waitFor({ timeout: 10000 });
    await shot(guest.page, "together-guest-drawing-dark");
    await host.page
      .getByRole("dialog", { name: "Read Together" })
      .getByRole("button", { name: "Draw on the page" })
      .click();
    await shot(host.page, "together-host-drawing-light");
    await host.page
      .getByRole("toolbar", { name: "Drawing tools" })
      .getByRole("button", { name: "Clear all" })
      .click();
    await guest.page
      .locator("[data-testid=rt-draw] polyline")
      .first()
      .waitFor({ state: "detached", timeout: 10000 });
    await bar.getByRole("button", { name: "Done" }).click();
    await bar.waitFor({ state: "detached" });
    host.clean();
    guest.clean();
    await host.page.context().close();
    await guest.page.context().close();
  },
);
