// A Read Together service that keeps closing the socket.
import { test } from "node:test";

import {
  guestApp,
  hostApp,
  joinRoom,
  lib,
  openReader,
  rooms,
  shot,
  startRoom,
  startTogether,
} from "./togetherSupport.mjs";

startTogether();

test(
  "a service that keeps closing the socket shows reconnecting, then gives up",
  { timeout: 120000 },
  async () => {
    const guest = await openReader(guestApp, lib.guest, "Moon Harbor");
    const host = await openReader(hostApp, lib.host, "Moon Harbor");
    const code = await startRoom(host.page);
    const panel = await joinRoom(guest.page, code);
    await panel.getByText(/Following/).waitFor();
    await host.page.context().close();
    rooms.refuseAll(true);
    rooms.dropAll();
    await panel.getByText("Reconnecting…").waitFor();
    await shot(guest.page, "together-guest-reconnecting");
    // 500 ms doubling to 8 s: about 39 s for eight tries.
    await panel.getByText("Couldn't reach Read Together. Check your connection.").waitFor({ timeout: 60000 });
    rooms.refuseAll(false);
    guest.clean();
    await guest.page.context().close();
  },
);
