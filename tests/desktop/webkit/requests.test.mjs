// The Requests page in the real window: signed out it asks to sign in; with a linked account seeded
// (the token in the protected store, the user in local storage) the board, the compose form and
// the contribution form lay out and check their input. The shell reaches only its compiled-in
// (placeholder) service, so every service call fails and the page says so.
import { test } from "node:test";

import { assert, withKavrel } from "./support.mjs";

const kavrel = withKavrel();
const USER = { id: "user_1", email: "reader@example.test", name: "Robin", imageUrl: "" };

const tabSelected = (name) =>
  [...document.querySelectorAll(".rq-tabs [role=tab]")]
    .find((t) => t.textContent === name)
    ?.getAttribute("aria-selected") === "true";
const clickText = (selector, text) => {
  const el = [...document.querySelectorAll(selector)].find((e) => e.textContent.trim() === text);
  el?.click();
  return !!el;
};

test("Requests: signed out, then signed in with a failing service", { timeout: 120000 }, async () => {
  const { app } = kavrel;
  await app.openFromRail("Requests");
  const heading = await app.waitFor(() => document.querySelector(".rq-signedout h2")?.textContent, {
    what: "the signed-out page",
  });
  assert.equal(heading, "Sign in to send a request");
  await app.screenshot("signed-out");

  // Link an account the way the sign-in panel leaves it, then start again.
  await app.evaluate(async (user) => {
    await window.__kavrel.invoke("plugin:secrets|set", { name: "kavrel.desktop.auth", value: "desk-token" });
    localStorage.setItem("kavrel.desktop.auth", JSON.stringify({ user }));
    window.__kavrelBeforeReload = true;
    setTimeout(() => location.reload(), 0);
    return true;
  }, USER);
  await app.waitFor(() => !window.__kavrelBeforeReload && document.querySelector(".kav-frame"), {
    timeout: 30000,
    what: "the reload",
  });
  await app.openFromRail("Requests");
  await app.waitFor(() => document.querySelector(".rq-compose"), { what: "the compose form" });
  // The build names no service of its own: the board says so rather than passing on a transport error.
  await app.waitFor(
    () =>
      document.querySelector(".rq-board .rq-error")?.textContent ===
      "This build has no Kavrel service set up.",
    {
      timeout: 30000,
      what: "the board's failure",
    },
  );
  await app.find('.rq-compose button[role=switch][aria-label="Private request"]');
  // An empty title is refused and focuses the field.
  await app.waitFor(clickText, { args: [".rq-compose button", "Send request"], what: "Send request" });
  await app.waitFor(
    () => document.querySelector(".rq-compose .rq-error")?.textContent === "Add a title for your request.",
    { what: "the empty-title error" },
  );
  assert.equal(
    await app.evaluate(
      () => document.activeElement === document.querySelector(".rq-compose input.kav-input"),
    ),
    true,
  );
  await app.screenshot("board");

  // Arrow keys move between the tabs.
  await app.evaluate(() => document.querySelector(".rq-tabs [aria-selected=true]").focus());
  await app.key("ArrowRight");
  await app.waitFor(tabSelected, { args: ["Contribute"], what: "the Contribute tab" });
  await app.find(".cf-form");
  await app.waitFor(clickText, {
    args: [".cf-form button", "No link? Fill it in by hand"],
    what: "No link? Fill it in by hand",
  });
  await app.waitFor(clickText, { args: [".cf-form button", "Send for review"], what: "Send for review" });
  const errors = await app.waitFor(
    () => [...document.querySelectorAll(".cf-form .cf-error")].map((e) => e.textContent).join(" | ") || null,
    { what: "the form's errors" },
  );
  assert.match(errors, /Add a link so the team can check the series\./);
  assert.match(errors, /Add the series title\./);
  await app.waitFor(() => document.activeElement?.getAttribute("aria-label") === "Series link", {
    what: "focus on the link",
  });
  await app.screenshot("form-errors");

  // Rows: Enter completes a lone number and opens the next volume.
  await app.evaluate(() => {
    const input = document.querySelector("label.cf-count input");
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    set.call(input, "2");
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await app.find("#cf-vol-1");
  await app.evaluate(() => document.querySelector("#cf-vol-1").focus());
  await app.key("8");
  await app.key("Enter");
  // The focus moves once the new row is drawn, a moment after the values.
  await app.waitFor(
    () =>
      document.querySelector("#cf-vol-1").value === "1-8" &&
      document.querySelector("#cf-vol-2").value === "9-" &&
      document.activeElement?.id === "cf-vol-2",
    {
      what: "the completed row and the opened next one, focused",
    },
  );
  await app.screenshot("form-rows");
});
