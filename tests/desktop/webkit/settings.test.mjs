// The Settings page in the real window, dark: every tab opens on its first section, a section
// link jumps to its section, and the interface size stops at 150 % and goes back to 100 %.
import { test } from "node:test";

import { assert, withKavrel } from "./support.mjs";

const kavrel = withKavrel({ storage: { "kavrel.theme": "dark" } });
const TABS = ["Account", "Appearance", "Library & downloads", "Reading", "Sharing & system"];

test("every tab of Settings opens and a section link jumps to its section", { timeout: 120000 }, async () => {
  const { app } = kavrel;
  await app.openFromRail("Settings");
  await app.waitFor(() => document.querySelector(".settings-page [role=tablist]"), { what: "the Settings tabs" });
  for (const [i, label] of TABS.entries()) {
    await app.evaluate((name) => {
      [...document.querySelectorAll(".settings-tab")].find((b) => b.textContent === name)?.click();
    }, label);
    await app.waitFor((name) => document.querySelector(".settings-tab.on")?.textContent === name, {
      what: `the ${label} tab`,
      args: [label],
    });
    await app.screenshot(`settings-${i + 1}`);
  }

  // Library & downloads has several sections: its last link brings its section to the top.
  await app.evaluate(() => [...document.querySelectorAll(".settings-tab")][2].click());
  const last = await app.waitFor(
    () => {
      const links = [...document.querySelectorAll(".settings-nav-link")];
      return links.length > 1 && links[links.length - 1].textContent;
    },
    { what: "the section links" },
  );
  await app.evaluate(() => [...document.querySelectorAll(".settings-nav-link")].at(-1).click());
  await app.waitFor((name) => document.querySelector(".settings-nav-link.on")?.textContent === name, {
    what: `the ${last} link marked current`,
    args: [last],
  });
});

test("the interface size stops at 150 % and resets to 100 %", { timeout: 60000 }, async () => {
  const { app } = kavrel;
  await app.evaluate(() => [...document.querySelectorAll(".settings-tab")][1].click());
  await app.waitFor(() => document.querySelector('.settings-page button[aria-label="Larger"]'), { what: "the size buttons" });
  // Six steps of 10 reach 160 but for the cap; the button then stands disabled.
  for (let i = 0; i < 6; i++) await app.evaluate(() => document.querySelector('.settings-page button[aria-label="Larger"]').click());
  await app.waitFor(() => document.querySelector(".settings-scale")?.textContent === "150%", { what: "150 %" });
  assert.equal(await app.evaluate(() => document.querySelector('.settings-page button[aria-label="Larger"]').disabled), true);
  await app.screenshot("settings-150");
  await app.evaluate(() => [...document.querySelectorAll(".settings-page button")].find((b) => b.textContent === "Reset to 100%").click());
  await app.waitFor(() => document.querySelector(".settings-scale")?.textContent === "100%", { what: "100 % again" });
});
