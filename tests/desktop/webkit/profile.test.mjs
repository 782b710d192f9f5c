// The own profile in the real window, signed in against the fake maker service: opened from the
// account menu's head, the card, edit mode and the picture dialog.
import { after, before, test } from "node:test";

import { startFakeService } from "../../e2e/fakeService.mjs";
import { until } from "../../e2e/support.mjs";
import { makeLibrary } from "./library.mjs";
import { assert, startKavrel } from "./support.mjs";

const USER = { id: "user_1", email: "reader@example.test", name: "Robin", imageUrl: "" };
const DAY = 86_400_000;

let lib;
let service;
let app;
before(async () => {
  lib = await makeLibrary();
  service = await startFakeService();
  service.profile.enabled = true;
  Object.assign(service.profile.me, {
    username: "robin_reads",
    badges: { beta: Date.now() - 40 * DAY, streak_7: Date.now() - DAY },
  });
  service.profile.me.settings = { public: true, show_stats: true, show_activity: true };
  app = await startKavrel({
    library: lib.root,
    deployment: { serviceOrigin: service.base },
    storage: {
      "kavrel.desktop.auth": JSON.stringify({ user: USER }),
      "kavrel.profile.noticed": "1",
      "kavrel.badges.announced": "1",
      "kavrel.badges.seen": JSON.stringify(["beta", "streak_7"]),
      "kavrel.follows.noticed": "1",
    },
  });
});
after(async () => {
  await app?.stop();
  await service?.close();
  lib?.remove();
});

const clickText = (selector, text) => {
  const el = [...document.querySelectorAll(selector)].find((e) => e.textContent.trim() === text);
  el?.click();
  return !!el;
};

test("Profile: the card, edit mode and the picture dialog in the window", { timeout: 120000 }, async () => {
  // The token goes to the protected store the way the sign-in panel leaves it; then start again.
  await app.evaluate(async () => {
    await window.__kavrel.invoke("plugin:secrets|set", { name: "kavrel.desktop.auth", value: "desk-token" });
    window.__kavrelBeforeReload = true;
    setTimeout(() => location.reload(), 0);
    return true;
  });
  await app.waitFor(() => !window.__kavrelBeforeReload && document.querySelector(".kav-frame"), {
    timeout: 30000,
    what: "the reload",
  });

  await app.click(await app.find(".acct-btn", { timeout: 30000 }));
  await app.click(await app.find(".acct-menu .acct-head"));
  // The card with its badges: the pills are drawn with the profile's answer.
  const [name, pills] = await app.waitFor(
    () => {
      const shown = document.querySelector(".pf-card .pf-name")?.textContent;
      const badges = [...document.querySelectorAll(".pf-pill")].map((p) => p.textContent);
      return shown && badges.length > 0 && [shown, badges];
    },
    { timeout: 30000, what: "the card and its badges" },
  );
  assert.equal(name, "robin_reads");
  assert.deepEqual(pills, ["Beta reader", "Week streak"]);
  await app.find(".pf-section[aria-label=Stats]");
  await app.screenshot("view");

  await app.waitFor(clickText, { args: [".pf-actions button", "Edit profile"], what: "Edit profile" });
  await app.find(".pf-panel[aria-label='Edit profile']");
  await app.waitFor(() => document.querySelector(".pf-to-earn h4")?.textContent === "Still to earn · 13", {
    what: "the badges to earn",
  });
  await app.screenshot("edit");

  // A section switch saves at once.
  await app.evaluate(() => document.querySelector("input[aria-label='Show Reading now']").click());
  await until(() => service.profile.me.settings.show_reading === true, "the switch saved on the service");

  await app.click(await app.find(".pf-avatar-btn"));
  await app.waitFor(() => document.querySelector("[role=dialog] h2")?.textContent === "Profile picture", {
    what: "the picture dialog",
  });
  assert.equal(await app.evaluate(() => document.querySelectorAll(".pf-mascot").length), 16);
  await app.screenshot("picture");
  await app.key("Escape");
  await app.waitFor(
    () =>
      !document.querySelector(".pf-mascots") &&
      document.activeElement?.getAttribute("aria-label") === "Profile picture",
    { what: "the dialog closed, focus on the picture's button" },
  );
});
