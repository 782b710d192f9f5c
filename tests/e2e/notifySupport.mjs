// What the notification files share: the real core (its updater plug-in included) in test mode with
// an update target of its own, the one fake maker service, a browser, and a library whose one
// series has a blue cover.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before } from "node:test";

import { minisignKeys, startFakeService } from "./fakeService.mjs";
import { launchBrowser, openLibrary, startTesthost } from "./support.mjs";

const shots = join(dirname(process.env.KAVREL_TESTHOST ?? "."), "e2e-report");
export const PACKAGE = Buffer.from("#!/bin/sh\necho kavrel 0.12.0\n" + "x".repeat(1_500_000));
export const TITLE = "Harbor Blue";

export let fake;
export let keys;
export let host;
let browser;
export let work;
export let target;

// One series whose pages are a strong blue (the theme's own accent is red), so its cover has a colour to give.
function colouredLibrary() {
  const root = join(work, "Manga");
  const black = join(work, "black.png");
  execFileSync("vips", ["black", black, "300", "450", "--bands", "3"]);
  for (const c of [1, 2]) {
    const dir = join(root, TITLE, `Chapter ${c}`);
    mkdirSync(dir, { recursive: true });
    for (const p of ["001", "002"])
      execFileSync("vips", ["linear", black, join(dir, `${p}.png`), "1 1 1", "36 110 214", "--uchar"]);
  }
  return root;
}

/** The fake service, the test host and the browser, started before the calling file's tests. */
export function startNotify() {
  before(async () => {
    mkdirSync(shots, { recursive: true });
    work = mkdtempSync(join(tmpdir(), "kavrel-notify-"));
    target = join(work, "installed-kavrel");
    writeFileSync(target, "old program");
    fake = await startFakeService();
    keys = minisignKeys();
    host = await startTesthost({
      testMode: true,
      deployment: {
        serviceOrigin: fake.base,
        updaterEndpoint: `${fake.base}/updates/latest.json`,
        updaterPubkey: keys.pubkey,
      },
      args: ["--update-target", target],
    });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
    await fake?.close();
    keys?.remove();
    if (work) rmSync(work, { recursive: true, force: true });
  });
}

let root;
export async function open(storage = {}, opts = {}) {
  root ??= colouredLibrary();
  return openLibrary(browser, host, root, { storage, waitFor: undefined, ...opts });
}
// A search hides the library's spotlight, so the banner takes the line under the title bar.
export const hideSpotlight = (page) => page.locator(".lib-search input").fill(TITLE);
export const shot = (page, name) => page.screenshot({ path: join(shots, `notify-${name}.png`) });
