// What the Requests files share: the real core and the one fake maker service, with a signed-in
// desktop record seeded, and the step that opens the page.
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before } from "node:test";

import { ANILIST_LINK, LINKED_USER, startFakeService } from "./fakeService.mjs";
import { launchBrowser, openLibrary, startTesthost } from "./support.mjs";

const shots = join(dirname(process.env.KAVREL_TESTHOST ?? "."), "e2e-report");
export const UNAVAILABLE = "Contributions aren't available right now. Try again later.";

export let fake;
let host;
let browser;
let work;

/** The fakes, the test host and the browser, started before the calling file's tests. */
export function startRequests() {
  before(async () => {
    mkdirSync(shots, { recursive: true });
    work = mkdtempSync(join(tmpdir(), "kavrel-requests-"));
    mkdirSync(join(work, "Manga", "Tide Atlas", "Chapter 1"), { recursive: true });
    fake = await startFakeService();
    fake.sync.index = [
      {
        id: 7,
        title: "Tide Atlas",
        author: "Rin Sato",
        status: "Ongoing",
        vols: 2,
        chaps: 16,
        genres: ["Adventure", "Drama"],
      },
      {
        id: 8,
        title: "Glass Orchard",
        author: "Ada Moss",
        status: "Completed",
        vols: 1,
        chaps: 8,
        genres: ["Drama"],
      },
    ];
    fake.sync.plans = {
      7: [
        { n: 1, chapters: [1, 2, 3, 4, 5, 6, 7, 8] },
        { n: 2, chapters: [9, 10, 11, 12, 13, 14, 15, 16] },
      ],
    };
    // A cover on loopback: the preview shows only https addresses, so none is fetched.
    fake.contrib.lookups[ANILIST_LINK].fields.coverImage = `${fake.base}/covers/cover.jpg`;
    host = await startTesthost({ deployment: { serviceOrigin: fake.base } });
    // The signed-in desktop record: the token in the protected store, the user in local storage.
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

export const shot = (page, name) => page.screenshot({ path: join(shots, `requests-${name}.png`) });

/** The app signed in (or not), on the Requests page. */
export async function openRequests({ theme = "dark", signedIn = true, storage = {} } = {}) {
  const app = await openLibrary(browser, host, join(work, "Manga"), {
    storage: {
      "kavrel.theme": theme,
      ...(signedIn ? { "kavrel.desktop.auth": JSON.stringify({ user: LINKED_USER }) } : {}),
      ...storage,
    },
  });
  await app.page.locator(".kav-rail").getByRole("button", { name: "Requests", exact: true }).click();
  await app.page.getByRole("heading", { name: "Requests", exact: true }).waitFor();
  return app;
}

export const tab = (page, name) => page.getByRole("tab", { name, exact: true });
