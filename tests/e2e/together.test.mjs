// Read Together end to end: a host and a guest, each with their own library and test host, in
// two browser contexts against the fake room service. Screenshots land in KAVREL_E2E_SHOTS.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";

import { startFakeRooms } from "./fakeRooms.mjs";
import { startFakeService } from "./fakeService.mjs";
import {
  launchBrowser,
  openLibrary,
  settleAnimations,
  signInThroughPanel,
  startTesthost,
  until,
} from "./support.mjs";
import { makeTogetherLibraries } from "./togetherLibrary.mjs";

const shots = process.env.KAVREL_E2E_SHOTS || join(tmpdir(), "kavrel-e2e-shots");
mkdirSync(shots, { recursive: true });

let rooms;
let service;
let hostApp;
let guestApp;
let browser;
let lib;
before(async () => {
  lib = await makeTogetherLibraries();
  rooms = await startFakeRooms();
  service = await startFakeService();
  const deployment = { serviceOrigin: service.base, togetherOrigin: rooms.origin, iceServers: "" };
  hostApp = await startTesthost({ deployment });
  guestApp = await startTesthost({ deployment: { togetherOrigin: rooms.origin, iceServers: "" } });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await hostApp?.stop();
  await guestApp?.stop();
  await rooms?.close();
  await service?.close();
  lib?.remove();
});

const NO_LOBBY = { "kavrel.together.lobby": "0" };

/** The app on `root` with the series open in the reader at its first page. */
async function openReader(app, root, series, { storage = NO_LOBBY, theme = "" } = {}) {
  const opened = await openLibrary(browser, app, root, {
    storage: { ...storage, ...(theme ? { "kavrel.theme": theme } : {}) },
    waitFor: series,
  });
  const { page } = opened;
  await page.getByRole("button", { name: series, exact: true }).first().click();
  await page.locator("[data-testid=series-view]").waitFor({ timeout: 10000 });
  await page.getByRole("button", { name: "Read", exact: true }).click();
  await at(page, 0, 0);
  return opened;
}

/** Waits until the reader shows that chapter and page. */
async function at(page, chapter, index, timeout = 10000) {
  await page.waitForFunction(
    ([c, p]) => {
      const stage = document.querySelector(".reader-stage");
      return stage && stage.dataset.chapter === String(c) && stage.dataset.page === String(p);
    },
    [chapter, index],
    { timeout },
  );
}

/** The reader's toolbar slides in while something in it has focus. */
async function toolbarClick(button) {
  await button.focus();
  await button.click();
}

/** Keys go to the reader, not a field. */
const blur = (page) => page.evaluate(() => document.activeElement?.blur?.());

async function togetherPanel(page) {
  const panel = page.getByRole("dialog", { name: "Read Together" });
  if (!(await panel.isVisible())) await toolbarClick(page.getByTestId("rt-button"));
  await panel.waitFor();
  return panel;
}

/** The host signs in, opens the panel and starts a room; answers the room code. */
async function startRoom(page, { password = "" } = {}) {
  await signInThroughPanel(page, service.base);
  const panel = await togetherPanel(page);
  if (password) await panel.getByLabel("Password (optional)").fill(password);
  await panel.getByRole("button", { name: "Start a room", exact: true }).click();
  const code = (await panel.getByTestId("rt-code").textContent({ timeout: 10000 })).trim();
  assert.match(code, /^[A-Z0-9]+$/);
  return code;
}

async function joinRoom(page, code, name = "Gus") {
  const panel = await togetherPanel(page);
  await panel.getByLabel("Your name").fill(name);
  await panel.getByLabel("Room code").fill(code.toLowerCase());
  await panel.getByRole("button", { name: "Join", exact: true }).click();
  return panel;
}

async function shot(page, name) {
  await settleAnimations(page);
  await page.screenshot({ path: join(shots, `${name}.png`) });
}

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

test("no session token over ws:// to an address off this machine", { timeout: 60000 }, async () => {
  // The same fake, reached by a name that is not loopback.
  const named = await launchBrowser({ resolverRules: "MAP rooms.kavrel.test 127.0.0.1, " });
  const saved = browser;
  browser = named;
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
    browser = saved;
    await named.close();
  }
});

test("a guest lacking the volume views the host's shared page", { timeout: 240000 }, async (t) => {
  // Chromium gathers no ICE candidate on loopback alone, so the namespace also gets a veth pair
  // whose two ends both stay inside it: a cable to nowhere, and nothing leaves the namespace. No
  // IPv6 there: its link-local addresses would arrive a second or two later, and Chromium takes
  // that for a changed network and fails a request under way (net::ERR_NETWORK_CHANGED).
  const net =
    "(echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6; echo 1 > /proc/sys/net/ipv6/conf/default/disable_ipv6) 2>/dev/null; " +
    "ip link set lo up && ip link add rt0 type veth peer name rt1 && ip addr add 10.201.0.1/24 dev rt0 && " +
    "ip link set rt0 up && ip link set rt1 up && ip route add default dev rt0";
  const probe = spawnSync("unshare", ["-rn", "sh", "-c", net], { encoding: "utf8" });
  if (probe.status !== 0) {
    t.skip(`no network namespace here (unshare -rn: ${(probe.stderr || "").trim() || probe.status})`);
    return;
  }
  const script = join(dirname(fileURLToPath(import.meta.url)), "togetherSharing.mjs");
  const child = spawn("unshare", ["-rn", "sh", "-c", `${net} && exec "${process.execPath}" "${script}"`], {
    env: { ...process.env, KAVREL_E2E_SHOTS: shots },
    stdio: ["ignore", "inherit", "inherit"],
  });
  const code = await new Promise((resolve) => {
    const timer = setTimeout(() => child.kill("SIGKILL"), 230000);
    child.on("exit", (c) => {
      clearTimeout(timer);
      resolve(c);
    });
  });
  assert.equal(code, 0, "the page-sharing road failed inside the namespace");
});
