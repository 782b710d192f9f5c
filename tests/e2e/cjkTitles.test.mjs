// A Japanese series title in the library, the series view and the reader: the bundled interface
// font carries only Latin letters, so the font stacks must reach a CJK font for these to be
// letters rather than empty boxes.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { drawPage } from "./readingLibrary.mjs";
import { launchBrowser, openLibrary, settleAnimations, startTesthost } from "./support.mjs";

const TITLE = "月の庭師";
const shots = process.env.KAVREL_E2E_SHOTS || join(tmpdir(), "kavrel-e2e-shots");
mkdirSync(shots, { recursive: true });

let host;
let browser;
let top;
before(async () => {
  top = mkdtempSync(join(tmpdir(), "kavrel-cjk-"));
  const chapter = join(top, "Manga", TITLE, "第1話");
  mkdirSync(chapter, { recursive: true });
  await drawPage(join(chapter, "001.jpg"), "C1 P1");
  await drawPage(join(chapter, "002.jpg"), "C1 P2");
  host = await startTesthost();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
  if (top) rmSync(top, { recursive: true, force: true });
});

/**
 * How many different pictures the title's characters get in the element's own font. A character
 * no font of the stack holds is drawn as the same empty box as every other such character.
 */
const distinctGlyphs = (page, selector) =>
  page.evaluate(
    ([sel, title]) => {
      const style = getComputedStyle(document.querySelector(sel));
      const canvas = document.createElement("canvas");
      canvas.width = canvas.height = 64;
      const g = canvas.getContext("2d");
      g.font = `${style.fontWeight} 48px ${style.fontFamily}`;
      const drawn = [...title].map((ch) => {
        g.clearRect(0, 0, 64, 64);
        g.fillText(ch, 4, 52);
        return canvas.toDataURL();
      });
      return new Set(drawn).size;
    },
    [selector, TITLE],
  );

for (const theme of ["light", "dark"]) {
  test(
    `${TITLE} is drawn in letters in the library, the series view and the reader (${theme})`,
    { timeout: 60000 },
    async () => {
      const { page, clean } = await openLibrary(browser, host, join(top, "Manga"), {
        waitFor: TITLE,
        storage: { "kavrel.theme": theme },
      });
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: join(shots, `cjk-${theme}-library.png`) });
      assert.equal(await distinctGlyphs(page, ".lib-card .lib-title"), TITLE.length, "library card");

      await page.getByRole("button", { name: TITLE, exact: true }).click();
      await page.locator(".ser-title").waitFor({ timeout: 10000 });
      await page.screenshot({ path: join(shots, `cjk-${theme}-series.png`) });
      assert.equal(await distinctGlyphs(page, ".ser-title"), TITLE.length, "series view");

      await page.getByRole("button", { name: "Read", exact: true }).click();
      await page.waitForFunction(() => document.querySelector(".reader-page-img")?.complete, null, {
        timeout: 10000,
      });
      // The reader's top bar, with the title, shows while the pointer is near it.
      await page.mouse.move(640, 60);
      await page.locator(".reader-title").waitFor({ timeout: 10000 });
      await settleAnimations(page);
      await page.screenshot({ path: join(shots, `cjk-${theme}-reader.png`) });
      assert.equal(await distinctGlyphs(page, ".reader-title"), TITLE.length, "reader title");
      clean();
      await page.context().close();
    },
  );
}
