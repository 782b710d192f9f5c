// What the Organize page files share: the real organizer over a library of loose chapters (covers
// from a fake MangaDex), and the steps that open the page and read its results.
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";

import { openLibrary, shortcut, withLibraryHost } from "./organizeSupport.mjs";
import { eventually } from "./support.mjs";

const SERIES = {
  "Alpha Loose": 10,
  "Beta Loose": 3,
  "Gamma Loose": 3,
  "Queue One": 2,
  "Queue Two": 2,
  "Queue Three": 2,
  "Keys Loose": 2,
  "Menu Loose": 2,
};

export let ctx;
/** The library, the fake MangaDex, the test host and the browser, started before the file's tests. */
export function startOrganize() {
  // Queue One's cover search is held until the test has asked for the stop (a minute at most).
  ctx = withLibraryHost(SERIES, {}, { slow: ["Queue One"], delayMs: 60000 });
}

export const outDir = (name, format) => join(ctx.lib.root, name, `volumes ${format}`);
export const written = (name, format) =>
  existsSync(outDir(name, format)) ? readdirSync(outDir(name, format)).sort() : [];

/** The app on the Organize page, with the library loaded. */
export async function openOrganize() {
  const app = await openLibrary(ctx.browser, ctx.host, ctx.lib.root);
  await app.page
    .getByRole("button", { name: "Alpha Loose", exact: true })
    .first()
    .waitFor({ timeout: 15000 });
  await shortcut(app.page, "3", "organize-page");
  return app;
}

export const row = (page, title) => page.getByRole("checkbox", { name: new RegExp(`^${title}\\b`) });
export const results = (page) => page.locator("[data-testid=org-results]");
/** The file names the run's results list, once they are `files`; a run takes long on a busy machine. */
export const resultFiles = (page, files) =>
  eventually(() => results(page).locator(".tool-file").allTextContents(), files, 60000);
export const text = (locator) => () => locator.textContent();
/** Waits for the example file name to read `name`: the preview follows the field a render later. */
export const exampleReads = (page, name) => eventually(text(page.getByTestId("org-example")), name);

// The checkers are slow to start on a busy machine (epubcheck is a Java program): each has its own
// bound, well inside the test's.
export const checker = (cmd, args) => (f) =>
  execFileSync(cmd, [...args, f], { stdio: "pipe", timeout: 90000, killSignal: "SIGKILL" });
