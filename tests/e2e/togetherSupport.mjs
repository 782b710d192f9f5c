// What the Read Together files share: a host and a guest, each with their own library and test
// host, in two browser contexts against the fake room service, and the reader and panel steps.
// Screenshots land in KAVREL_E2E_SHOTS.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before } from "node:test";

import { startFakeRooms } from "./fakeRooms.mjs";
import { startFakeService } from "./fakeService.mjs";
import {
  launchBrowser,
  openLibrary,
  settleAnimations,
  signInThroughPanel,
  startTesthost,
} from "./support.mjs";
import { makeTogetherLibraries } from "./togetherLibrary.mjs";

export const shots = process.env.KAVREL_E2E_SHOTS || join(tmpdir(), "kavrel-e2e-shots");
mkdirSync(shots, { recursive: true });

export let rooms;
export let service;
export let hostApp;
export let guestApp;
export let browser;
export let lib;

/** The fakes, both test hosts and the browser, started before the calling file's tests. */
export function startTogether() {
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
}

/** The browser the steps below open pages in, swapped for one with other launch options. */
export function useBrowser(other) {
  browser = other;
}

export const NO_LOBBY = { "kavrel.together.lobby": "0" };

/** The app on `root` with the series open in the reader at its first page. */
export async function openReader(app, root, series, { storage = NO_LOBBY, theme = "" } = {}) {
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
export async function at(page, chapter, index, timeout = 10000) {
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
export async function toolbarClick(button) {
  await button.focus();
  await button.click();
}

/** Keys go to the reader, not a field. */
export const blur = (page) => page.evaluate(() => document.activeElement?.blur?.());

export async function togetherPanel(page) {
  const panel = page.getByRole("dialog", { name: "Read Together" });
  if (!(await panel.isVisible())) await toolbarClick(page.getByTestId("rt-button"));
  await panel.waitFor();
  return panel;
}

/** The host signs in, opens the panel and starts a room; answers the room code. */
export async function startRoom(page, { password = "" } = {}) {
  await signInThroughPanel(page, service.base);
  const panel = await togetherPanel(page);
  if (password) await panel.getByLabel("Password (optional)").fill(password);
  await panel.getByRole("button", { name: "Start a room", exact: true }).click();
  const code = (await panel.getByTestId("rt-code").textContent({ timeout: 10000 })).trim();
  assert.match(code, /^[A-Z0-9]+$/);
  return code;
}

export async function joinRoom(page, code, name = "Gus") {
  const panel = await togetherPanel(page);
  await panel.getByLabel("Your name").fill(name);
  await panel.getByLabel("Room code").fill(code.toLowerCase());
  await panel.getByRole("button", { name: "Join", exact: true }).click();
  return panel;
}

export async function shot(page, name) {
  await settleAnimations(page);
  await page.screenshot({ path: join(shots, `${name}.png`) });
}
