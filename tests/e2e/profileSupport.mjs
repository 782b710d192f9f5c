// What the profile files share: the real core and the one fake maker service, signed in on a
// library partly read, and the steps that open the profile.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before } from "node:test";

import { catalogueRecords, LINKED_USER, startFakeService } from "./fakeService.mjs";
import { launchBrowser, openLibrary, startTesthost } from "./support.mjs";

const shots = join(dirname(process.env.KAVREL_TESTHOST ?? "."), "e2e-report");
const SERIES = ["Tide Atlas", "Glass Orchard", "Quiet Harbor", "Ember Parade"];
export const DAY = 86_400_000;

export let fake;
let host;
let browser;
let work;
export let png;
export let wide;

/** The fakes, the test host and the browser, started before the calling file's tests. */
export function startProfile() {
  before(async () => {
    mkdirSync(shots, { recursive: true });
    work = mkdtempSync(join(tmpdir(), "kavrel-profile-"));
    for (const [i, title] of SERIES.entries())
      for (const ch of [1, 2]) {
        const dir = join(work, "Manga", title, `Chapter ${ch}`);
        mkdirSync(dir, { recursive: true });
        execFileSync("convert", [
          "-size",
          "300x450",
          `xc:${["#d8573b", "#3b6fd8", "#43c49b", "#b03bd8"][i]}`,
          join(dir, "001.jpg"),
        ]);
      }
    png = join(work, "photo.png");
    execFileSync("convert", ["-size", "800x600", "gradient:#3b6fd8-#d8573b", png]);
    wide = join(work, "banner.png");
    execFileSync("convert", ["-size", "1200x1200", "gradient:#43c49b-#8b5cf6", wide]);
    fake = await startFakeService();
    fake.profile.enabled = true;
    fake.sync.index = catalogueRecords(fake.sync, SERIES, { firstId: 7 });
    host = await startTesthost({ deployment: { serviceOrigin: fake.base } });
    await host.call("plugin:secrets|set", { name: "kavrel.desktop.auth", value: "desk-token" });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
    await fake?.close();
    if (work) rmSync(work, { recursive: true, force: true });
  });
}

export const shot = (page, name) => page.screenshot({ path: join(shots, `profile-${name}.png`) });

function readProgress() {
  const now = Date.now();
  return JSON.stringify({
    "t:tide-atlas": { title: "Tide Atlas", read: 3, updatedAt: now - DAY },
    "t:glass-orchard": { title: "Glass Orchard", read: 2, updatedAt: now - 40 * DAY },
  });
}

/** The app signed in on the partly read library; `noticed` skips the introductions. */
export async function openApp({ theme = "dark", storage = {}, noticed = true } = {}) {
  // The account's settings document would bring the theme of the test before.
  fake.sync.settings = { settings: {}, updatedAt: 0 };
  return openLibrary(browser, host, join(work, "Manga"), {
    waitFor: "Tide Atlas",
    storage: {
      "kavrel.theme": theme,
      "kavrel.desktop.auth": JSON.stringify({ user: LINKED_USER }),
      "kavrel.progress": readProgress(),
      ...(noticed
        ? { "kavrel.profile.noticed": "1", "kavrel.badges.announced": "1", "kavrel.follows.noticed": "1" }
        : {}),
      ...storage,
    },
  });
}

export async function goProfile(page) {
  await page.getByRole("button", { name: `Account: ${LINKED_USER.name}` }).click();
  await page.getByRole("menuitem", { name: new RegExp(LINKED_USER.name) }).click();
  await page.getByRole("heading", { name: "Profile", exact: true }).waitFor();
}

export function resetProfile() {
  Object.assign(fake.profile.me, {
    username: "",
    image_url: null,
    still_url: null,
    banner_url: null,
    has_photo: false,
    mascot_picked: false,
    animated: false,
    badges: {},
    settings: { public: true },
  });
  fake.profile.fail = 0;
  fake.profile.log.length = 0;
  fake.profile.published.length = 0;
}
