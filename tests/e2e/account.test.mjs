// Linking the desktop by code, in the browser against the real core and the one fake maker
// service: the overlay, the hosted link page as the maker's site serves it, and the account menu.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";

import { LINKED_USER, startFakeService } from "./fakeService.mjs";
import { launchBrowser, openLibrary, recordToasts, startTesthost, until } from "./support.mjs";

const shots = join(dirname(process.env.KAVREL_TESTHOST ?? "."), "e2e-report");
const CODE = /^[A-Z0-9]{4}-[A-Z0-9]{4}-[A-Z0-9]{4}$/;
const LINKED = "Account linked — your reading progress and follows now sync across your devices. 🎉";

let fake;
let host;
let browser;
let work;

before(async () => {
  mkdirSync(shots, { recursive: true });
  work = mkdtempSync(join(tmpdir(), "kavrel-account-"));
  mkdirSync(join(work, "Manga", "Tide Atlas", "Chapter 1"), { recursive: true });
  fake = await startFakeService();
  host = await startTesthost({ testMode: true, deployment: { serviceOrigin: fake.base } });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
  await fake?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

const shot = (page, name) => page.screenshot({ path: join(shots, `account-${name}.png`) });
const open = (theme = "dark") =>
  openLibrary(browser, host, join(work, "Manga"), { storage: { "kavrel.theme": theme } });

/** Opens the sign-in panel from the rail; answers the code it shows. */
async function signInPanel(page) {
  await page.getByRole("button", { name: "Sign in", exact: true }).click();
  const panel = page.getByRole("dialog", { name: "Sign in" });
  await panel.getByText("Waiting for approval in browser…").waitFor({ timeout: 15000 });
  const code = (await panel.locator(".signin-code").textContent()).trim();
  assert.match(code, CODE);
  return { panel, code };
}

/** The link page in a browser of its own, signed in to the web site through a stand-in hosted service. */
async function linkPage(url) {
  const context = await browser.newContext();
  await context.addInitScript(() => {
    window.HostedSignIn = {
      user: { id: "web_1", primaryEmail: "reader@example.test" },
      session: { getToken: async () => "web-session" },
      load: async () => {},
      addListener: () => {},
      mountSignIn: () => {},
      mountSignUp: () => {},
      unmountComponent: () => {},
      signOut: async () => {},
    };
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto(url);
  return { page, context, errors };
}

test(
  "a code shown, the link page opened once and approved only on its button; one toast",
  { timeout: 90000 },
  async () => {
    for (const theme of ["light", "dark"]) {
      const before = (await host.opened()).length;
      const approvalsBefore = fake.state.approvals.length;
      const { page, clean } = await open(theme);
      const { panel, code } = await signInPanel(page);
      const toasts = await recordToasts(page);
      await shot(page, `overlay-${theme}`);
      const opened = await until(async () => {
        const list = await host.opened();
        return list.length > before && list.slice(before);
      }, "the link page to open");
      assert.deepEqual(opened, [`${fake.base}/desktop-login.html?code=${encodeURIComponent(code)}`]);

      const site = await linkPage(opened[0]);
      const field = site.page.getByPlaceholder("ABCD-EFGH-IJKL");
      await field.waitFor();
      assert.equal(await field.inputValue(), code);
      // A pre-filled code waits for the click. Nothing the page shows would tell that it sent the
      // code by itself on a timer, so the window stays.
      await new Promise((r) => setTimeout(r, 1000));
      assert.equal(fake.state.approvals.length, approvalsBefore);
      if (theme === "dark") await site.page.screenshot({ path: join(shots, "account-link-page.png") });
      await site.page.getByRole("button", { name: "Link desktop app" }).click();
      await site.page.getByText("Desktop app linked").waitFor();
      assert.deepEqual(fake.state.approvals.slice(approvalsBefore), [{ code, auth: "Bearer web-session" }]);
      assert.deepEqual(site.errors, []);
      await site.context.close();

      await panel.waitFor({ state: "detached", timeout: 10000 });
      await until(() => toasts.count(LINKED), "the linked toast");
      // A second toast would follow the first from a poll already under way; nothing else comes
      // after it to wait for.
      await page.waitForTimeout(3000);
      assert.equal(await toasts.count(LINKED), 1);
      assert.equal((await host.opened()).length, before + 1, "the link page opens once");
      await page.getByRole("button", { name: `Account: ${LINKED_USER.name}` }).waitFor();
      // Signing out by the menu leaves the next round signed out.
      await page.getByRole("button", { name: `Account: ${LINKED_USER.name}` }).click();
      await page.getByRole("menu", { name: "Account" }).waitFor();
      await shot(page, `menu-${theme}`);
      await page.getByRole("menuitem", { name: "Sign out" }).click();
      await page.getByRole("button", { name: "Sign in", exact: true }).waitFor();
      clean();
      await page.context().close();
    }
  },
);

test("two approvals close the panel with one toast", { timeout: 60000 }, async () => {
  const { page, clean } = await open();
  const { panel, code } = await signInPanel(page);
  // Every toast from now on is counted, so a slow machine on which the first one has already gone
  // still tells one from two.
  const toasts = await recordToasts(page);
  for (let i = 0; i < 2; i++)
    await fetch(`${fake.base}/api/desktop/approve`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: "Bearer web-session" },
      body: JSON.stringify({ code }),
    });
  // An extra poll beside the timer's: both answer "approved". On a slow machine the timer's poll
  // can close the panel before the click lands; that is the same outcome.
  await panel
    .getByRole("button", { name: "Link account" })
    .click({ timeout: 10000 })
    .catch(async (e) => {
      if (await panel.count()) throw e;
    });
  await panel.waitFor({ state: "detached", timeout: 10000 });
  await until(() => toasts.count(LINKED), "the linked toast");
  // As above: a second toast would follow the first; nothing else comes after it to wait for.
  await page.waitForTimeout(3000);
  assert.equal(await toasts.count(LINKED), 1);

  // The account menu by keyboard: it opens on its first row, arrows wrap, Home and End jump.
  const account = page.getByRole("button", { name: `Account: ${LINKED_USER.name}` });
  await account.focus();
  await page.keyboard.press("Enter");
  const menu = page.getByRole("menu", { name: "Account" });
  await menu.waitFor();
  const focused = () => page.evaluate(() => document.activeElement?.textContent?.trim());
  // Focus moves once the menu has drawn, a moment after the key.
  const focusOn = (row, what) =>
    until(async () => {
      const text = await focused();
      return typeof row === "string" ? text === row : row.test(text ?? "");
    }, `focus on ${row} (${what})`);
  await focusOn(/Robin/, "open");
  for (const [key, row] of [
    ["ArrowDown", "Rankings"],
    ["ArrowDown", "Account settings"],
    ["End", "Sign out"],
    ["ArrowDown", /Robin/],
    ["ArrowUp", "Sign out"],
    ["Home", /Robin/],
  ]) {
    await page.keyboard.press(key);
    await focusOn(row, key);
  }
  await page.keyboard.press("Escape");
  await menu.waitFor({ state: "detached" });
  await until(
    async () =>
      (await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))) ===
      `Account: ${LINKED_USER.name}`,
    "focus back on the account button",
  );
  await page.keyboard.press("Enter");
  await page.keyboard.press("End");
  await page.keyboard.press("Enter");
  await page.getByRole("button", { name: "Sign in", exact: true }).waitFor();
  clean();
  await page.context().close();
});

test("a failing start says so and opens nothing", { timeout: 60000 }, async () => {
  fake.state.desktopStart = 500;
  const before = (await host.opened()).length;
  try {
    const { page, clean } = await open();
    await page.getByRole("button", { name: "Sign in", exact: true }).click();
    const status = page
      .getByRole("dialog", { name: "Sign in" })
      .getByText("Could not create desktop link code (500)");
    await status.waitFor({ timeout: 15000 });
    assert.match(await status.getAttribute("class"), /error/);
    assert.equal(await page.locator(".signin-code").textContent(), "...");
    assert.equal((await host.opened()).length, before);
    await page.getByRole("button", { name: "Close ✕" }).click();
    await page.getByRole("dialog", { name: "Sign in" }).waitFor({ state: "detached" });
    clean();
    await page.context().close();
  } finally {
    fake.state.desktopStart = 200;
  }
});
