// The built front end in a browser, talking to the real core through the bridge.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { launchBrowser, openApp, startTesthost } from "./support.mjs";

let host;
let browser;
before(async () => {
  host = await startTesthost();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
});

test(
  "the start page draws the frame and reaches the core through the bridge",
  { timeout: 30000 },
  async () => {
    const { page, errors } = await openApp(browser, host);
    await page.goto(`${host.base}/`);
    assert.equal(await page.title(), "kavrel desktop (beta)");
    assert.equal(await page.locator("html").getAttribute("lang"), "en");
    assert.equal(await page.locator("body > #root").count(), 1);
    await page.locator(".kav-frame").waitFor({ timeout: 10000 });
    const count = await page.evaluate(() => window.__kavrel.invoke("cpu_count"));
    assert.equal(count, await host.call("cpu_count"));
    assert.deepEqual(errors, []);
  },
);

test("without the bridge the page calls nothing", { timeout: 30000 }, async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`${host.base}/`);
  await page.locator(".kav-frame").waitFor({ timeout: 10000 });
  // The demonstration library stands in for the folders a browser cannot read.
  assert.equal(await page.evaluate(() => typeof window.__kavrel), "undefined");
  await context.close();
});
