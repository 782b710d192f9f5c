// The library page against the real core: "Mark read" and "Mark unread" on selected series, and
// the spotlight's "Resume" and "Start reading".
import assert from "node:assert/strict";
import { test } from "node:test";

import { untilPasses, openLibrary } from "./support.mjs";
import {
  browser,
  host,
  lib,
  progressOf,
  readTexts,
  shot,
  shows,
  startLibraryPage,
  waitReadTexts,
} from "./libraryPageSupport.mjs";

startLibraryPage();

test(
  "Mark read and Mark unread set the read counts; the cards show them at once and after a reload",
  { timeout: 60000 },
  async () => {
    const { page, clean } = await openLibrary(browser, host, lib.root, {
      waitFor: "Harbor Lights",
      storage: { "kavrel.library.view": "list", "kavrel.theme": "dark" },
    });
    const select = (title) => page.getByRole("checkbox", { name: `Select ${title}` }).click();
    await waitReadTexts(page, { "Harbor Lights": "0/4 read", "Paper Moon": "0/3 read" });

    await select("Harbor Lights");
    await select("Paper Moon");
    await shot(page, "library-selection-bar-dark");
    await page.getByRole("button", { name: "Mark read", exact: true }).click();
    await waitReadTexts(page, { "Harbor Lights": "4/4 read", "Paper Moon": "3/3 read" });
    await untilPasses(async () =>
      assert.equal(
        await page.getByRole("checkbox", { name: "Select Harbor Lights" }).getAttribute("aria-checked"),
        "false",
      ),
    );
    await untilPasses(async () => assert.equal((await progressOf(page, "t:harbor-lights")).read, 4));
    await untilPasses(async () => assert.equal((await readTexts(page))["Iron Tide"].startsWith("0/"), true));
    await shot(page, "library-marked-read-dark");
    await page.reload();
    await waitReadTexts(page, { "Harbor Lights": "4/4 read", "Paper Moon": "3/3 read" });

    await select("Paper Moon");
    await page.getByRole("button", { name: "Mark unread", exact: true }).click();
    await waitReadTexts(page, { "Harbor Lights": "4/4 read", "Paper Moon": "0/3 read" });
    await page.reload();
    await waitReadTexts(page, { "Harbor Lights": "4/4 read", "Paper Moon": "0/3 read" });
    await untilPasses(async () => assert.equal((await progressOf(page, "t:paper-moon")).read, 0));
    clean();
  },
);

test(
  "the spotlight's Resume opens the reader where reading stopped, Start reading at the first page",
  { timeout: 60000 },
  async () => {
    // Harbor Lights stopped on chapter 2, page 3; Paper Moon was never read, but a page of its last
    // chapter was once shown.
    const progress = {
      "t:harbor-lights": {
        read: 1,
        chapterIndex: 1,
        pageIndex: 2,
        chapterPages: { 1: 2 },
        title: "Harbor Lights",
      },
      "t:paper-moon": { read: 0, chapterIndex: 2, pageIndex: 3, chapterPages: { 2: 3 }, title: "Paper Moon" },
    };
    for (const theme of ["light", "dark"]) {
      const { page, clean } = await openLibrary(browser, host, lib.root, {
        waitFor: "Harbor Lights",
        storage: { "kavrel.progress": JSON.stringify(progress), "kavrel.theme": theme },
      });
      const spotlight = page.getByRole("region", { name: "Spotlight" });
      await spotlight.getByRole("heading", { name: "Harbor Lights" }).waitFor({ timeout: 10000 });
      await spotlight.getByRole("button", { name: "Pause spotlight" }).click();
      await shot(page, `library-spotlight-resume-${theme}`);
      if (theme === "dark") {
        await spotlight.getByRole("button", { name: "Resume", exact: true }).click();
        await shows(page, 1, 2);
        await page.locator("[data-testid=series-view]").waitFor({ state: "detached" });
      } else {
        await spotlight.getByRole("button", { name: /^Paper Moon, \d+ of \d+$/ }).click();
        await spotlight.getByRole("heading", { name: "Paper Moon" }).waitFor();
        await shot(page, `library-spotlight-start-${theme}`);
        assert.equal(await spotlight.getByRole("button", { name: "Resume", exact: true }).count(), 0);
        await spotlight.getByRole("button", { name: "Start reading", exact: true }).click();
        await shows(page, 0, 0);
      }
      clean();
      await page.close();
    }
  },
);
