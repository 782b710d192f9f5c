// Pages and covers of the reader, loaded in the browser from the addresses the core builds.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { launchBrowser, openApp, startTesthost } from "./support.mjs";

// A 32 × 48 grey JPEG.
const PAGE = Buffer.from(
  "/9j/2wBDAAoHBwgHBgoICAgLCgoLDhgQDg0NDh0VFhEYIx8lJCIfIiEmKzcvJik0KSEiMEExNDk7Pj4+JS5ESUM8SDc9Pjv/wAALCAAwACAB" +
    "AREA/8QAHwAAAQUBAQEBAQEAAAAAAAAAAAECAwQFBgcICQoL/8QAtRAAAgEDAwIEAwUFBAQAAAF9AQIDAAQRBRIhMUEGE1FhByJxFDKBkaEI" +
    "I0KxwRVS0fAkM2JyggkKFhcYGRolJicoKSo0NTY3ODk6Q0RFRkdISUpTVFVWV1hZWmNkZWZnaGlqc3R1dnd4eXqDhIWGh4iJipKTlJWWl5iZ" +
    "mqKjpKWmp6ipqrKztLW2t7i5usLDxMXGx8jJytLT1NXW19jZ2uHi4+Tl5ufo6erx8vP09fb3+Pn6/9oACAEBAAA/APL9K/hrs9K/hrs9K/hr" +
    "tNK/hr5l0r+Guz0r+Guz0r+Gu00r+GvmXSv4a7PSv4a7PSv4a7TSv4a+ZdK/hrs9K/hrs9K/hrtNK/hr5l0r+Guz0r+Guz0r+Gu00r+GvmXS" +
    "v4a7PSv4a7PSv4a7TSv4a//Z",
  "base64",
);

let host;
let browser;
let library;
before(async () => {
  library = mkdtempSync(join(tmpdir(), "kavrel-e2e-library-"));
  mkdirSync(join(library, "Series", "Chapter 1"), { recursive: true });
  writeFileSync(join(library, "Series", "Chapter 1", "001.jpg"), PAGE);
  host = await startTesthost();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
  if (library) rmSync(library, { recursive: true, force: true });
});

// Shows an <img> with the address and waits for it to load; its source and natural size.
const showImage = (src) =>
  new Promise((resolve, reject) => {
    const img = document.createElement("img");
    img.onload = () => resolve({ src: img.currentSrc, width: img.naturalWidth, height: img.naturalHeight });
    img.onerror = () => reject(new Error(`did not load: ${src}`));
    img.src = src;
    document.body.append(img);
  });

test("a page and a series cover load from reader addresses", { timeout: 30000 }, async () => {
  const { page, errors } = await openApp(browser, host);
  await page.goto(`${host.base}/`);
  const series = join(library, "Series");

  const reader = await page.evaluate(
    (path) => window.__kavrel.invoke("reader_page", { path, chapterIndex: 0, pageIndex: 0 }),
    series,
  );
  assert.ok(reader.src.startsWith(`${host.base}/scheme/reader/?p=`), reader.src);
  const shown = await page.evaluate(showImage, reader.src);
  assert.equal(shown.src, reader.src);
  assert.deepEqual([shown.width, shown.height], [32, 48]);

  const [cover] = await page.evaluate(
    (path) => window.__kavrel.invoke("series_thumb_urls", { paths: [path] }),
    series,
  );
  assert.ok(cover.endsWith("&t=2"), cover);
  const thumb = await page.evaluate(showImage, cover);
  assert.deepEqual([thumb.width, thumb.height], [360, 540]);
  assert.deepEqual(errors, []);
});
