// Joining a Read Together room: the lobby, a password room, the error texts, and no session
// token sent where the socket is not private.
import assert from "node:assert/strict";
import { test } from "node:test";

import { launchBrowser, signInThroughPanel } from "./support.mjs";
import {
  browser,
  NO_LOBBY,
  guestApp,
  hostApp,
  lib,
  openReader,
  rooms,
  service,
  shot,
  startRoom,
  startTogether,
  togetherPanel,
  useBrowser,
} from "./togetherSupport.mjs";

startTogether();

test("a lobby, a password room, and the error texts", { timeout: 90000 }, async () => {
  const host = await openReader(hostApp, lib.host, "Moon Harbor", { storage: {}, theme: "dark" });
  const code = await startRoom(host.page, { password: "tide" });
  const hostPanel = await togetherPanel(host.page);
  await hostPanel.getByText("Share the code and wait for your friends.", { exact: false }).waitFor();
  await hostPanel.getByRole("button", { name: "Room settings" }).click();
  assert.equal(await hostPanel.getByText("Public room").count(), 0);
  await hostPanel.getByRole("button", { name: "Room settings" }).click();
  await shot(host.page, "together-host-lobby-dark");

  const guest = await openReader(guestApp, lib.guest, "Moon Harbor", { theme: "light" });
  const panel = await togetherPanel(guest.page);
  await shot(guest.page, "together-guest-start-light");
  await panel.getByLabel("Room code").fill("NOPE99");
  await panel.getByRole("button", { name: "Join", exact: true }).click();
  await panel.getByText("No room with that code. Check it with the host.").waitFor();
  await panel.getByLabel("Room code").fill(code);
  await panel.getByRole("button", { name: "Join", exact: true }).click();
  await panel.getByText("This room has a password.").waitFor();
  await panel.getByLabel("Room password").fill("wrong");
  await panel.getByRole("button", { name: "Join", exact: true }).click();
  await panel.getByText("Wrong password. Check it with the host.").waitFor();
  await shot(guest.page, "together-guest-wrong-password");
  await panel.getByLabel("Room password").fill("tide");
  await panel.getByRole("button", { name: "Join", exact: true }).click();
  await guest.page
    .getByTestId("rt-lobby")
    .getByText(/Waiting for .* to start…/)
    .waitFor();
  await shot(guest.page, "together-guest-lobby-light");
  await host.page
    .getByTestId("rt-lobby")
    .getByRole("button", { name: /Start reading/ })
    .click();
  await guest.page.getByTestId("rt-lobby").waitFor({ state: "detached" });
  await panel.getByText(/Following/).waitFor();
  host.clean();
  guest.clean();
  await host.page.context().close();
  await guest.page.context().close();
});

test("no session token over ws:// to an address off this machine", { timeout: 60000 }, async () => {
  // The same fake, reached by a name that is not loopback.
  const named = await launchBrowser({ resolverRules: "MAP rooms.kavrel.test 127.0.0.1, " });
  const saved = browser;
  useBrowser(named);
  try {
    const url = `ws://rooms.kavrel.test:${rooms.port}/together`;
    const host = await openReader(hostApp, lib.host, "Moon Harbor", {
      storage: { ...NO_LOBBY, "kavrel.together.url": url },
    });
    await signInThroughPanel(host.page, service.base);
    const panel = await togetherPanel(host.page);
    const before = rooms.received("hello").length;
    await panel.getByRole("button", { name: "Start a room", exact: true }).click();
    await panel.getByText("Sign in to start a room.").waitFor();
    const hellos = rooms.received("hello").slice(before);
    assert.equal(hellos.length, 1);
    assert.equal(hellos[0].token, undefined);
    host.clean();
  } finally {
    useBrowser(saved);
    await named.close();
  }
});
