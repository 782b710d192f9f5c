// Read Together while reading: the guest follows the host's page turns, chat with its unread
// badge, ready and timed page turning, reading ahead alone, and suggestions.
import { test } from "node:test";

import { until } from "./support.mjs";
import {
  at,
  blur,
  guestApp,
  hostApp,
  joinRoom,
  lib,
  openReader,
  rooms,
  shot,
  startRoom,
  startTogether,
  togetherPanel,
} from "./togetherSupport.mjs";

startTogether();

test(
  "the guest follows page turns across labels, chats with an unread badge, and readers are ready",
  { timeout: 120000 },
  async () => {
    const host = await openReader(hostApp, lib.host, "Moon Harbor");
    const guest = await openReader(guestApp, lib.guest, "Moon Harbor");
    const code = await startRoom(host.page);
    const guestPanel = await joinRoom(guest.page, code);
    await guestPanel.getByText(/Following Hana|Following Robin/).waitFor({ timeout: 10000 });

    // The host moves to its "Volume 02" (index 1); the guest lands on "Vol 2" (index 2 after its "Vol 0").
    await host.page
      .getByRole("dialog", { name: "Read Together" })
      .getByRole("button", { name: "Close" })
      .click();
    await host.page.getByLabel("Chapter").focus();
    await host.page.getByLabel("Chapter").selectOption({ label: "Volume 02" });
    await at(host.page, 1, 0);
    await blur(host.page);
    await host.page.keyboard.press("ArrowRight");
    await at(host.page, 1, 1);
    await at(guest.page, 2, 1).catch(async (e) => {
      console.log(JSON.stringify(rooms.log.filter((l) => l.msg.t !== "have").slice(-12)));
      console.log(
        await guest.page.evaluate(() => JSON.stringify(document.querySelector(".reader-stage").dataset)),
      );
      await shot(guest.page, "debug-guest");
      throw e;
    });
    await shot(guest.page, "together-guest-following");

    // Chat: the host's panel is closed, so the guest's messages raise the badge and a toast.
    await guestPanel.getByLabel("Message").fill("That splash page!");
    await guestPanel.getByRole("button", { name: "Send", exact: true }).click();
    await guestPanel.getByRole("button", { name: "Send 🔥" }).click();
    await host.page.getByTestId("rt-toast").waitFor();
    await until(
      async () => (await host.page.getByTestId("rt-button").textContent()).includes("2"),
      "the unread badge",
    );
    await shot(host.page, "together-host-chat-toast");
    const hostPanel = await togetherPanel(host.page);
    await hostPanel.getByText("That splash page!").waitFor();
    await host.page.locator(".rt-badge").waitFor({ state: "detached" });
    await hostPanel.getByLabel("Message").fill("Wait for the next one");
    await hostPanel.getByLabel("Message").press("Enter");
    await guestPanel.getByText("Wait for the next one").waitFor();

    // Ready mode: the guest's → marks it ready instead of turning; the page turns once both are.
    await hostPanel.getByLabel("Turning pages").selectOption("ready");
    await guest.page.getByTestId("rt-ready").waitFor();
    await blur(guest.page);
    await guest.page.keyboard.press("ArrowRight");
    await guest.page
      .getByTestId("rt-ready")
      .getByText(/Ready ✓ 1\/2/)
      .waitFor();
    await at(guest.page, 2, 1);
    await shot(guest.page, "together-guest-ready");
    await host.page.getByTestId("rt-ready").click();
    await at(host.page, 1, 2);
    await at(guest.page, 2, 2);

    // Timed: a countdown that turns the page by itself.
    await hostPanel.getByLabel("Turning pages").selectOption("timed");
    await hostPanel.getByLabel("Seconds per page").selectOption("10");
    await guest.page.getByTestId("rt-countdown").waitFor();
    await shot(guest.page, "together-guest-countdown");
    await at(host.page, 1, 3, 15000);
    await at(guest.page, 2, 3, 15000);
    await hostPanel.getByLabel("Turning pages").selectOption("free");

    // Turning two pages ahead of the host stops following.
    await guestPanel.getByRole("button", { name: "Close" }).click();
    await blur(guest.page);
    await guest.page.keyboard.press("ArrowRight");
    await guest.page.keyboard.press("ArrowRight");
    await at(guest.page, 2, 5);
    const again = await togetherPanel(guest.page);
    await again.getByText("You're on your own page.").waitFor();
    await shot(guest.page, "together-guest-own-page");
    await shot(host.page, "together-host-panel");

    // Suggestions: at most three waiting from one guest.
    await again.getByRole("tab", { name: /Up next/ }).click();
    await again.getByLabel("Search your library").fill("zz");
    await again.getByText("Nothing called “zz” in your library.").waitFor();
    await again.getByLabel("Search your library").fill("");
    // The guest is at its last chapter: what it can suggest is its other series.
    for (const title of ["Paper Kite", "Salt Road", "Glass Bell"]) {
      await again.getByRole("button", { name: title, exact: true }).click();
      await again.locator(".rt-queue .rt-item", { hasText: title }).waitFor();
    }
    await again
      .getByText("You have 3 suggestions waiting. Withdraw one to suggest something else.")
      .waitFor();
    await shot(guest.page, "together-guest-suggestions");
    await again.getByRole("button", { name: "Withdraw it" }).first().click();
    await again.getByText("You have 3 suggestions waiting.", { exact: false }).waitFor({ state: "detached" });

    await again.getByRole("button", { name: "Leave" }).click();
    await again.getByRole("button", { name: "Join", exact: true }).waitFor();
    host.clean();
    guest.clean();
    await host.page.context().close();
    await guest.page.context().close();
  },
);
