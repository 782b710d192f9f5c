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

test("the start page shows the processor count the core reports", { timeout: 30000 }, async () => {
  const { page, errors } = await openApp(browser, host);
  await page.goto(`${host.base}/`);
  assert.equal(await page.title(), "kavrel desktop (beta)");
  assert.equal(await page.locator("html").getAttribute("lang"), "en");
  assert.equal(await page.locator("body > #root").count(), 1);
  const shown = await page.getByTestId("cpu-count").textContent({ timeout: 10000 });
  assert.equal(Number(shown), await host.call("cpu_count"));
  assert.equal(await page.evaluate(() => typeof window.__kavrel?.invoke), "function");
  assert.deepEqual(errors, []);
});

test("without the bridge the page calls nothing", { timeout: 30000 }, async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`${host.base}/`);
  await page.getByRole("heading", { name: "Kavrel" }).waitFor({ timeout: 10000 });
  assert.equal(await page.getByTestId("cpu-count").count(), 0);
  await context.close();
});
