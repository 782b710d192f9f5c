// "Sign in" in the real window: the panel opens and asks the compiled-in (placeholder) service for
// a link code, which fails; the panel says so and shows no code.
import { test } from "node:test";

import { assert, withKavrel } from "./support.mjs";

const kavrel = withKavrel();

test("Sign in opens the panel, which shows the start failure", { timeout: 90000 }, async () => {
  const { app } = kavrel;
  await app.click('.kav-rail button[aria-label="Sign in"]');
  await app.find('[role=dialog][aria-label="Sign in"]');
  const status = await app.waitFor(
    () => {
      const s = document.querySelector(".signin-status")?.textContent ?? "";
      return s && s !== "Creating link code…" && s;
    },
    { timeout: 30000, what: "the link code request to end" },
  );
  assert.notEqual(status, "Waiting for approval in browser…");
  assert.equal(await app.evaluate(() => document.querySelector(".signin-code")?.textContent), "...");
  await app.screenshot("signin-failed");
  await app.click(".signin-close");
  await app.waitFor(() => !document.querySelector('[role=dialog][aria-label="Sign in"]'), {
    what: "the panel to close",
  });
});
