// In the real window, dark then light: screens that meet a failing service or bad input say so in
// their own words. The Suwayomi dialog against an address that isn't one and a dead port (the
// client's text on a Details line), and the OPDS port field's refusal beside the shared switches.
import { after, before, test } from "node:test";

import { startFakeService } from "../../e2e/fakeService.mjs";
import { makeLibrary } from "./library.mjs";
import { assert, startKavrel } from "./support.mjs";

let lib;
let service;
let app;
before(async () => {
  lib = await makeLibrary();
  service = await startFakeService();
  app = await startKavrel({
    library: lib.root,
    storage: { "kavrel.theme": "dark", "kavrel.suwayomi.url": "nas:4567" },
    deployment: { serviceOrigin: service.base },
  });
});
after(async () => {
  await app?.stop();
  await service?.close();
  lib?.remove();
});

const textOf = (css) => app.evaluate((sel) => document.querySelector(sel)?.textContent ?? null, css);

async function testConnection() {
  await app.evaluate(() =>
    [...document.querySelectorAll("[role=dialog] button")]
      .find((b) => b.textContent === "Test connection")
      .click(),
  );
}

test("failures and refusals in the screens' words, dark then light", { timeout: 180000 }, async () => {
  for (const theme of ["dark", "light"]) {
    if (theme === "light")
      await app.reloadWith({ "kavrel.theme": "light", "kavrel.suwayomi.url": "nas:4567" });
    // Suwayomi at an address without a scheme, then at a port nobody answers.
    await app.openFromRail("Plugins");
    const manage = await app.waitFor(
      () =>
        [...document.querySelectorAll(".plg-card button")].find(
          (b) => b.textContent === "Manage" && b.closest(".plg-card").textContent.includes("Suwayomi"),
        ),
      { timeout: 30000, what: "Suwayomi's Manage button" },
    );
    await app.click(manage);
    await app.find('[role=dialog][aria-label="Manage Suwayomi"], [role=dialog]');
    await testConnection();
    await app.waitFor(() => document.querySelector("[role=dialog] .plg-message-detail"), {
      timeout: 30000,
      what: "the failure's detail",
    });
    assert.equal(
      await textOf("[role=dialog] .plg-message > span"),
      "“nas:4567” isn't a web address. It starts with http:// or https://.",
    );
    await app.screenshot(`suwayomi-address-${theme}`);
    await app.evaluate(() => {
      const d = document.querySelector("[role=dialog] details");
      if (d) d.open = true;
    });
    await app.fill('[role=dialog] input[id$="-url"]', "http://127.0.0.1:9");
    await testConnection();
    await app.waitFor(
      () =>
        document.querySelector("[role=dialog] .plg-message > span")?.textContent.startsWith("Couldn't reach"),
      { timeout: 30000, what: "the unreachable text" },
    );
    assert.equal(
      await textOf("[role=dialog] .plg-message > span"),
      "Couldn't reach Suwayomi at http://127.0.0.1:9",
    );
    assert.match(await textOf("[role=dialog] .plg-message-detail"), /^Details: Could not reach Suwayomi: /);
    await app.screenshot(`suwayomi-unreachable-${theme}`);
    await app.key("Escape");

    // OPDS: the shared switches, and a port out of range refused with its hint.
    await app.openFromRail("Settings");
    const tab = await app.waitFor(
      () => [...document.querySelectorAll(".settings-tab")].find((t) => t.textContent === "Sharing & system"),
      { timeout: 30000, what: "the Sharing & system tab" },
    );
    await app.click(tab);
    await app.find('#opds button[role=switch][aria-label="Enable sharing"]');
    await app.fill('#opds input[aria-label="Port"]', "80");
    assert.equal(await textOf("#opds-port-hint"), "Use a port from 1024 to 65535.");
    await app.evaluate(() => document.querySelector("#opds").scrollIntoView());
    await app.screenshot(`opds-port-${theme}`);
    await app.fill('#opds input[aria-label="Port"]', "4568");
    await app.waitFor(() => !document.querySelector("#opds-port-hint"), { what: "the hint gone" });
  }
});
