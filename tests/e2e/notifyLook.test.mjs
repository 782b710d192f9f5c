// The resource meter, and what colours the interface: a cover's tint and a backdrop picture.
import assert from "node:assert/strict";
import { test } from "node:test";

import { TITLE, open, shot, startNotify } from "./notifySupport.mjs";

startNotify();

test("the meter shows the program's figures and its per-process panel", { timeout: 60000 }, async () => {
  for (const theme of ["dark", "light"]) {
    const { page, clean } = await open({ "kavrel.theme": theme });
    const meter = page.locator(".sm-btn");
    await meter.waitFor({ timeout: 15000 });
    assert.match(
      await meter.getAttribute("aria-label"),
      /^Kavrel: \d+(\.\d)?% CPU · \d+(\.\d)? [MG]B RAM.*\. System: /,
    );
    await meter.click();
    const panel = page.getByRole("dialog", { name: "Resource use by process" });
    await panel.getByText("In the meter").waitFor();
    await panel.getByText("The app itself").waitFor();
    await panel.getByText(/^This computer: /).waitFor();
    await shot(page, `meter-${theme}`);
    await page.keyboard.press("Escape");
    await panel.waitFor({ state: "detached" });
    clean();
    await page.context().close();
  }
});

test("a coloured cover tints the series view", { timeout: 60000 }, async () => {
  for (const theme of ["dark", "light"]) {
    const { page, clean } = await open({ "kavrel.theme": theme });
    await page.getByRole("button", { name: TITLE, exact: true }).first().click({ timeout: 20000 });
    const view = page.getByTestId("series-view");
    await page.waitForFunction(
      () => document.querySelector('[data-testid="series-view"]')?.style.getPropertyValue("--accent") !== "",
      null,
      { timeout: 15000 },
    );
    const accent = await view.evaluate((el) => el.style.getPropertyValue("--accent"));
    const [r, g, b] = [1, 3, 5].map((i) => parseInt(accent.slice(i, i + 2), 16));
    assert.ok(b > r + 40 && b > g, `the accent ${accent} follows the blue cover`);
    await shot(page, `series-tint-${theme}`);
    clean();
    await page.context().close();
  }
});

// Until the Appearance settings exist, the test stores the picture itself, as setBackdropImage would.
test("a backdrop picture lies behind the interface under its scrim", { timeout: 60000 }, async () => {
  for (const theme of ["dark", "light"]) {
    const { page, clean } = await open({
      "kavrel.theme": theme,
      "kavrel.theme.backdrop": JSON.stringify({
        on: true,
        strength: 40,
        blur: 6,
        position: "center",
        glass: true,
      }),
    });
    await page.locator(".kav-frame").waitFor();
    await page.evaluate(async () => {
      const canvas = document.createElement("canvas");
      canvas.width = 640;
      canvas.height = 400;
      const ctx = canvas.getContext("2d");
      const g = ctx.createLinearGradient(0, 0, 640, 400);
      g.addColorStop(0, "#ff7a18");
      g.addColorStop(0.5, "#af002d");
      g.addColorStop(1, "#319197");
      ctx.fillStyle = g;
      ctx.fillRect(0, 0, 640, 400);
      const blob = await new Promise((r) => canvas.toBlob(r, "image/jpeg", 0.86));
      const db = await new Promise((resolve, reject) => {
        const req = indexedDB.open("kavrel", 1);
        req.onupgradeneeded = () => req.result.createObjectStore("kv");
        req.onsuccess = () => resolve(req.result);
        req.onerror = () => reject(req.error);
      });
      await new Promise((resolve, reject) => {
        const tx = db.transaction("kv", "readwrite");
        tx.objectStore("kv").put(blob, "theme.backdrop.image");
        tx.oncomplete = resolve;
        tx.onerror = () => reject(tx.error);
      });
      db.close();
    });
    await page.reload();
    await page.waitForFunction(() => document.documentElement.classList.contains("has-backdrop"), null, {
      timeout: 15000,
    });
    const layer = await page.evaluate(() => {
      const el = document.getElementById("kavrel-backdrop");
      return {
        first: document.body.firstElementChild === el,
        hidden: el.getAttribute("aria-hidden"),
        image: el.querySelector(".bd-img").style.backgroundImage,
        scrim: el.querySelector(".bd-scrim").style.opacity,
        glass: document.documentElement.classList.contains("glass"),
      };
    });
    assert.deepEqual(
      { ...layer, image: layer.image.slice(0, 10) },
      { first: true, hidden: "true", image: 'url("blob:', scrim: "0.6", glass: true },
    );
    await shot(page, `backdrop-${theme}`);
    clean();
    await page.context().close();
  }
});
