// The Requests page against the real core and the one fake maker service: the page signed out, the
// board and its filters, a request, and contributions with their status check.
import assert from "node:assert/strict";
import { test } from "node:test";

import { eventually, until } from "./support.mjs";
import { fake, openRequests, shot, startRequests, tab, UNAVAILABLE } from "./requestsSupport.mjs";

startRequests();

test("signed out: each tab asks to sign in", { timeout: 60000 }, async () => {
  for (const theme of ["light", "dark"]) {
    const { page, clean } = await openRequests({ theme, signedIn: false });
    await page.getByRole("heading", { name: "Sign in to send a request" }).waitFor();
    await shot(page, `signed-out-${theme}`);
    await tab(page, "Contribute").click();
    await page.getByRole("heading", { name: "Sign in to send a contribution" }).waitFor();
    assert.equal(await tab(page, "Review").count(), 0);
    await page.locator(".rq-signedout").getByRole("button", { name: "Sign in" }).click();
    await page.getByRole("dialog", { name: "Sign in" }).waitFor();
    clean();
    await page.context().close();
  }
});

test(
  "the board: filters, a request with its counter and errors, privacy, own requests when the board fails",
  { timeout: 90000 },
  async () => {
    const { page, clean } = await openRequests({ theme: "light" });
    const board = page.getByRole("region", { name: "Request board" });
    await board.getByText("Tide Atlas").waitFor();
    // Other users' text is text, never markup.
    await board.getByText("<b>Bold</b> reading <script>x()</script>").waitFor();
    assert.equal(await board.locator("b, script").count(), 0);
    const filter = (name) => board.getByRole("button", { name: new RegExp(`^${name} \\d+$`) });
    await eventually(() => filter("All").textContent(), "All 4");
    await eventually(() => filter("Mine").textContent(), "Mine 1");
    await filter("Declined").click();
    await board.getByText("Crash on open").waitFor();
    // The declined request shows under All too: the filter has taken once the others are gone.
    await eventually(() => board.getByText("Tide Atlas").count(), 0);
    await filter("All").click();
    await shot(page, "board-light");

    // The empty title is refused; the counter follows the title.
    const compose = page.locator(".rq-compose");
    await compose.getByRole("button", { name: "Send request" }).click();
    await compose.getByText("Add a title for your request.").waitFor();
    await compose.getByRole("button", { name: "Bug report" }).click();
    await compose.getByLabel(/What's the bug\?/).fill("Pages\u200B flicker");
    await compose.getByText("13/120").waitFor();
    await compose.getByRole("switch").check();
    await compose.getByText("Only you and the Kavrel team can see it.").waitFor();
    await compose.getByRole("button", { name: "Send request" }).click();
    const card = board.locator(".rq-card", { hasText: "Pages flicker" });
    await card.waitFor();
    assert.equal(fake.contrib.mine[0].title, "Pages flicker");
    assert.equal(fake.contrib.mine[0].private, true);
    await eventually(() => compose.getByRole("textbox").first().inputValue(), "");
    await card.getByRole("button", { name: "Make public" }).click();
    await card.getByRole("button", { name: "Make private" }).waitFor();
    await until(() => fake.contrib.mine[0].private === false, "the request made public");

    // With the public board down, the user's own requests still show.
    fake.contrib.allFails = true;
    await tab(page, "Contribute").click();
    await tab(page, "Requests").click();
    await until(async () => (await filter("All").textContent()) === "All 2", "only own requests");
    await board.getByText("Dark covers").waitFor();
    fake.contrib.allFails = false;
    clean();
    await page.context().close();
  },
);

test(
  "contributions: the status check is silent first, then announces; a missing service says so",
  { timeout: 90000 },
  async () => {
    fake.contrib.items = [
      {
        id: "c1",
        kind: "new",
        status: "approved",
        series_title: "Old One",
        points: 10,
        fields: { title: "Old One" },
        created: Date.now() - 9e8,
      },
      {
        id: "c2",
        kind: "edit",
        status: "pending",
        series_id: "7",
        series_title: "Tide Atlas",
        fields: { chapters: 18 },
        created: Date.now() - 9e6,
      },
    ];
    const { page, clean } = await openRequests();
    await until(
      () => page.evaluate(() => localStorage.getItem("kavrel.contrib.seen")),
      "the first status check",
    );
    assert.equal(await page.locator(".kav-toast").count(), 0);
    await tab(page, "Contribute").click();
    const mine = page.getByRole("region", { name: "Your contributions" });
    await mine.getByText("1 of 10 in review · 2").waitFor();
    await mine.getByText("13 pts · #4").waitFor();
    await shot(page, "contribute-dark");

    // Decided since: a reload runs the check again and announces it once.
    fake.contrib.items[1] = { ...fake.contrib.items[1], status: "approved", points: 3 };
    await page.reload();
    await page.getByText("“Tide Atlas” was approved: +3 pts.").waitFor();
    await eventually(
      async () =>
        JSON.parse((await page.evaluate(() => localStorage.getItem("kavrel.notifications.log"))) ?? "[]").map(
          (r) => [r.type, r.title, r.points],
        ),
      [["contribApproved", "Tide Atlas", 3]],
    );

    // Withdraw asks first.
    fake.contrib.items.push({
      id: "c3",
      kind: "new",
      status: "pending",
      series_title: "Pending One",
      fields: {},
    });
    await page.locator(".kav-rail").getByRole("button", { name: "Requests", exact: true }).click();
    await tab(page, "Contribute").click();
    const item = mine.locator(".rq-contrib", { hasText: "Pending One" });
    // Escape keeps it and gives focus back to "Withdraw".
    await item.getByRole("button", { name: "Withdraw" }).click();
    await item.getByText("Withdraw it? It leaves the review queue.").waitFor();
    await page.keyboard.press("Escape");
    await until(
      () => page.evaluate(() => document.activeElement?.textContent === "Withdraw"),
      "focus back on Withdraw",
    );
    await item.getByRole("button", { name: "Withdraw" }).click();
    await item.getByRole("button", { name: "Yes, withdraw" }).click();
    await item.waitFor({ state: "detached" });
    await eventually(() => fake.contrib.withdrawn, ["c3"]);

    // A service without contributions: the form's send says so.
    fake.contrib.fail = 404;
    const form = page.getByRole("region", { name: "Contribution form" });
    await form.getByRole("button", { name: "No link? Fill it in by hand" }).click();
    await form.getByLabel("Series link").fill("https://example.test/x");
    await form.getByLabel("Volumes").fill("1");
    await form.getByLabel("Vol 1").fill("1-8");
    await form.getByLabel("Title", { exact: true }).fill("Brand New");
    await form.getByRole("button", { name: "Send for review" }).click();
    await form.getByText(UNAVAILABLE).waitFor();
    fake.contrib.fail = null;
    clean();
    await page.context().close();
  },
);
