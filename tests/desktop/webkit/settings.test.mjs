// The Settings page in the real window, dark: every tab opens on its first section, a section
// link jumps to its section, the interface size stops at 150 % and goes back to 100 %, the theme
// builder makes and saves a theme, and a background picture shows with its strength capped.
import { test } from "node:test";

import { assert, withKavrel } from "./support.mjs";

const kavrel = withKavrel({ storage: { "kavrel.theme": "dark" } });
const TABS = ["Account", "Appearance", "Library & downloads", "Reading", "Sharing & system"];

test("every tab of Settings opens and a section link jumps to its section", { timeout: 120000 }, async () => {
  const { app } = kavrel;
  await app.openFromRail("Settings");
  await app.waitFor(() => document.querySelector(".settings-page [role=tablist]"), {
    what: "the Settings tabs",
  });
  for (const [i, label] of TABS.entries()) {
    await app.evaluate((name) => {
      // The Appearance tab may carry a "New" pill after its name.
      [...document.querySelectorAll(".settings-tab")].find((b) => b.textContent.startsWith(name))?.click();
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
  await app.waitFor(() => document.querySelector('.settings-page button[aria-label="Larger"]'), {
    what: "the size buttons",
  });
  // Six steps of 10 reach 160 but for the cap; the button then stands disabled.
  for (let i = 0; i < 6; i++)
    await app.evaluate(() => document.querySelector('.settings-page button[aria-label="Larger"]').click());
  await app.waitFor(() => document.querySelector(".settings-scale")?.textContent === "150%", {
    what: "150 %",
  });
  assert.equal(
    await app.evaluate(() => document.querySelector('.settings-page button[aria-label="Larger"]').disabled),
    true,
  );
  await app.screenshot("settings-150");
  await app.evaluate(() =>
    [...document.querySelectorAll(".settings-page button")]
      .find((b) => b.textContent === "Reset to 100%")
      .click(),
  );
  await app.waitFor(() => document.querySelector(".settings-scale")?.textContent === "100%", {
    what: "100 % again",
  });
});

/** Clicks the button of a group (by its label) whose text starts with `text`. */
const pick = (app, group, text) =>
  app.evaluate(
    (g, t) =>
      [...document.querySelectorAll(`[role=group][aria-label="${g}"] button`)]
        .find((b) => b.textContent.startsWith(t))
        .click(),
    group,
    text,
  );

test("the theme builder makes, saves and shuffles a theme", { timeout: 60000 }, async () => {
  const { app } = kavrel;
  await app.evaluate(() => [...document.querySelectorAll(".settings-tab")][1].click());
  await pick(app, "Theme", "Custom");
  await app.find('[aria-label="Theme builder"]');
  // Typed as React sees typing: the field's own value setter, then an input event.
  const type = (label, text) =>
    app.evaluate(
      (l, t) => {
        const field = document.querySelector(`input[aria-label="${l}"]`);
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, t);
        field.dispatchEvent(new Event("input", { bubbles: true }));
      },
      label,
      text,
    );
  const accent = () =>
    app.evaluate(() => JSON.parse(localStorage.getItem("kavrel.theme.custom") ?? "{}").accent);
  await type("Accent hex", "#ab");
  assert.notEqual(await accent(), "#aabbcc");
  await type("Accent hex", "#abc");
  await app.waitFor(
    () => JSON.parse(localStorage.getItem("kavrel.theme.custom") ?? "{}").accent === "#aabbcc",
    {
      what: "the accent #aabbcc",
    },
  );
  await app.evaluate(() =>
    [...document.querySelectorAll(".thb button")].find((b) => b.textContent === "Save").click(),
  );
  await app.waitFor(() => document.querySelector(".thb-status-line")?.textContent === "Saved “My theme 1”", {
    what: "the saved message",
  });
  assert.equal(await app.evaluate(() => document.documentElement.dataset.theme), "custom");
  await app.evaluate(() =>
    [...document.querySelectorAll(".thb button")].find((b) => b.textContent === "⟳ Shuffle").click(),
  );
  await app.waitFor(() => JSON.parse(localStorage.getItem("kavrel.theme.custom")).accent !== "#aabbcc", {
    what: "a shuffled accent",
  });
  await app.screenshot("settings-builder-dark");
  await pick(app, "Base", "Light");
  await app.waitFor(() => getComputedStyle(document.documentElement).colorScheme === "light", {
    what: "the light base",
  });
  await app.screenshot("settings-builder-light");
});

test("a background picture shows behind the app, its strength capped at 70", { timeout: 60000 }, async () => {
  const { app } = kavrel;
  await pick(app, "Theme", "Dark");
  // The picture as choosing one leaves it: a JPEG in the indexed database and its statistics.
  await app.evaluate(async () => {
    const canvas = document.createElement("canvas");
    canvas.width = 320;
    canvas.height = 180;
    const ctx = canvas.getContext("2d");
    ctx.fillStyle = "#9090a5";
    ctx.fillRect(0, 0, 320, 180);
    const blob = await new Promise((r) => canvas.toBlob(r, "image/jpeg", 0.9));
    await new Promise((resolve, reject) => {
      const open = indexedDB.open("kavrel", 1);
      open.onupgradeneeded = () => open.result.createObjectStore("kv");
      open.onerror = () => reject(open.error);
      open.onsuccess = () => {
        const tx = open.result.transaction("kv", "readwrite");
        tx.objectStore("kv").put(blob, "theme.backdrop.image");
        tx.oncomplete = () => resolve();
        tx.onerror = () => reject(tx.error);
      };
    });
    localStorage.setItem(
      "kavrel.theme.backdrop.stats",
      JSON.stringify({ samples: ["#9090a5"], lightness: 0.64, palette: [] }),
    );
    localStorage.setItem("kavrel.theme.backdrop", JSON.stringify({ on: false, strength: 90, blur: 6 }));
  });
  // The section reads the picture when the tab is drawn again.
  await app.evaluate(() => [...document.querySelectorAll(".settings-tab")][0].click());
  await app.evaluate(() => [...document.querySelectorAll(".settings-tab")][1].click());
  await app.click("#settings-background button[role=switch]");
  await app.waitFor(() => document.getElementById("kavrel-backdrop"), {
    what: "the backdrop behind the app",
  });
  await app.waitFor(
    () =>
      document
        .querySelector("#settings-background")
        ?.textContent.includes("Up to 70% with this picture and theme — more would make text hard to read."),
    { what: "the cap of 70 %" },
  );
  assert.equal(
    await app.evaluate(
      () => document.querySelector('#settings-background input[aria-label="Picture strength"]').value,
    ),
    "70",
  );
  await app.evaluate(() =>
    document.getElementById("settings-background").scrollIntoView({ block: "center" }),
  );
  await app.screenshot("settings-background-dark");
  await pick(app, "Theme", "Light");
  await app.evaluate(() =>
    document.getElementById("settings-background").scrollIntoView({ block: "center" }),
  );
  await app.waitFor(() => document.documentElement.dataset.theme === "light", { what: "the light theme" });
  await app.screenshot("settings-background-light");
});
