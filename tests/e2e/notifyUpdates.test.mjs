// Updates offered by the maker's feed: a signed package downloaded and installed, and packages
// refused for their signature or version.
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { updateFeed } from "./fakeService.mjs";
import { PACKAGE, fake, keys, open, shot, startNotify, target, work } from "./notifySupport.mjs";
import { recordToasts, until } from "./support.mjs";

startNotify();

test(
  "a signed update offered at start downloads without a total and is installed",
  { timeout: 60000 },
  async () => {
    fake.state.feed = updateFeed(
      fake.base,
      "0.12.0",
      keys.sign(PACKAGE, "0.12.0"),
      "• Reader: pages turn faster\n- Library scans resume",
    );
    Object.assign(fake.state, { package: PACKAGE, chunked: true, pieces: 10, pieceDelayMs: 250 });
    for (const [theme, answer] of [
      ["dark", "Update now"],
      ["light", "Update now"],
      ["light", "Later"],
    ]) {
      writeFileSync(target, "old program");
      const { page, clean } = await open({ "kavrel.theme": theme });
      const dialog = page.getByRole("dialog", { name: "Kavrel 0.12.0 is here" });
      await dialog.waitFor({ timeout: 15000 });
      await page.getByText("What's new · 2 changes").waitFor();
      if (answer === "Later") {
        // "Later" keeps the offer on the strip.
        await page.getByRole("button", { name: "Later" }).click();
        await page.getByText("Update available — Kavrel 0.12.0").waitFor();
        await shot(page, "update-banner-light");
        assert.equal(readFileSync(target, "utf8"), "old program");
        clean();
        await page.context().close();
        continue;
      }
      await shot(page, `update-offer-${theme}`);
      // The last piece waits until the running download has been seen.
      let release;
      fake.state.hold = new Promise((r) => (release = r));
      await page.getByRole("button", { name: "Update now" }).click();
      await page.locator(".upd-bar.indeterminate").waitFor({ timeout: 5000 });
      await page
        .locator(".upd-line")
        .getByText(/[KM]B$/)
        .waitFor({ timeout: 5000 });
      // Escape does nothing while it downloads.
      await page.keyboard.press("Escape");
      assert.equal(await page.locator(".upd-dialog").count(), 1);
      await shot(page, `update-downloading-${theme}`);
      release();
      await page.getByRole("heading", { name: "Kavrel 0.12.0 is installed" }).waitFor({ timeout: 15000 });
      await shot(page, `update-ready-${theme}`);
      assert.deepEqual(readFileSync(target), PACKAGE);
      assert.equal(existsSync(join(work, ".installed-kavrel.update")), false);
      await page.getByRole("button", { name: "Restart later" }).click();
      await page
        .getByText("Kavrel 0.12.0 is installed — it opens the next time you launch Kavrel.")
        .waitFor();
      clean();
      await page.context().close();
    }
    fake.state.hold = null;
  },
);

test(
  "a package with a bad signature or an older signed version is refused with the plug-in's message",
  { timeout: 60000 },
  async () => {
    writeFileSync(target, "old program");
    Object.assign(fake.state, { package: PACKAGE, chunked: false, pieces: 1, pieceDelayMs: 0 });
    const cases = [
      [
        "dark",
        "0.12.1",
        keys.sign(Buffer.from("some other file"), "0.12.1"),
        "The update's signature does not match: the package was refused",
      ],
      [
        "light",
        "0.12.1",
        keys.sign(Buffer.from("some other file"), "0.12.1"),
        "The update's signature does not match: the package was refused",
      ],
      // The unsigned feed names a version far ahead; the genuine package is signed as an older one.
      [
        "dark",
        "99.0.0",
        keys.sign(PACKAGE, "0.9.0"),
        "The update package is signed as version 0.9.0, not 99.0.0: the package was refused",
      ],
    ];
    for (const [theme, version, signature, message] of cases) {
      fake.state.feed = updateFeed(fake.base, version, signature);
      const { page, clean } = await open({ "kavrel.theme": theme });
      await page.getByRole("button", { name: "Update now" }).click({ timeout: 15000 });
      await page.getByText("The update didn't finish").waitFor({ timeout: 15000 });
      await page.getByText(message).waitFor();
      await page.getByRole("button", { name: "Try again" }).waitFor();
      if (version !== "99.0.0") await shot(page, `update-error-${theme}`);
      assert.equal(readFileSync(target, "utf8"), "old program");
      if (version !== "99.0.0") {
        // A refused package is no longer offered: the strip drops it and the toast says where to look.
        // The toast lasts a few seconds: it is recorded as it is drawn.
        const toasts = await recordToasts(page);
        await page.locator(".upd-dialog").getByRole("button", { name: "Close", exact: true }).click();
        await until(
          () => toasts.count(`Kavrel ${version} didn't install. Check for updates in Settings to try again.`),
          "the toast that says where to look",
        );
        assert.equal(
          await page.getByText(new RegExp(`Kavrel ${version.replaceAll(".", "\\.")}$`)).count(),
          0,
        );
      }
      clean();
      await page.context().close();
    }
    fake.state.feed = null;
  },
);
