// The Requests page against the real core and the one fake maker service, with a signed-in desktop
// record seeded: the board and its filters, a request, contributions and their status check, the
// contribution form, the review queue, and the page signed out.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";

import { ANILIST_LINK, LINKED_USER, startFakeService } from "./fakeService.mjs";
import { atRest, eventually, launchBrowser, openLibrary, startTesthost, until } from "./support.mjs";

const shots = join(dirname(process.env.KAVREL_TESTHOST ?? "."), "e2e-report");
const UNAVAILABLE = "Contributions aren't available right now. Try again later.";

let fake;
let host;
let browser;
let work;

before(async () => {
  mkdirSync(shots, { recursive: true });
  work = mkdtempSync(join(tmpdir(), "kavrel-requests-"));
  mkdirSync(join(work, "Manga", "Tide Atlas", "Chapter 1"), { recursive: true });
  fake = await startFakeService();
  fake.sync.index = [
    {
      id: 7,
      title: "Tide Atlas",
      author: "Rin Sato",
      status: "Ongoing",
      vols: 2,
      chaps: 16,
      genres: ["Adventure", "Drama"],
    },
    {
      id: 8,
      title: "Glass Orchard",
      author: "Ada Moss",
      status: "Completed",
      vols: 1,
      chaps: 8,
      genres: ["Drama"],
    },
  ];
  fake.sync.plans = {
    7: [
      { n: 1, chapters: [1, 2, 3, 4, 5, 6, 7, 8] },
      { n: 2, chapters: [9, 10, 11, 12, 13, 14, 15, 16] },
    ],
  };
  // A cover on loopback: the preview shows only https addresses, so none is fetched.
  fake.contrib.lookups[ANILIST_LINK].fields.coverImage = `${fake.base}/covers/cover.jpg`;
  host = await startTesthost({ deployment: { serviceOrigin: fake.base } });
  // The signed-in desktop record: the token in the protected store, the user in local storage.
  await host.call("plugin:secrets|set", { name: "kavrel.desktop.auth", value: "desk-token" });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
  await fake?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

const shot = (page, name) => page.screenshot({ path: join(shots, `requests-${name}.png`) });

/** The app signed in (or not), on the Requests page. */
async function openRequests({ theme = "dark", signedIn = true, storage = {} } = {}) {
  const app = await openLibrary(browser, host, join(work, "Manga"), {
    storage: {
      "kavrel.theme": theme,
      ...(signedIn ? { "kavrel.desktop.auth": JSON.stringify({ user: LINKED_USER }) } : {}),
      ...storage,
    },
  });
  await app.page.locator(".kav-rail").getByRole("button", { name: "Requests", exact: true }).click();
  await app.page.getByRole("heading", { name: "Requests", exact: true }).waitFor();
  return app;
}

const tab = (page, name) => page.getByRole("tab", { name, exact: true });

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

test(
  "the form: a pasted link fills it, the draft survives a reload, errors focus the first field",
  { timeout: 90000 },
  async () => {
    fake.contrib.items = [];
    for (const theme of ["light", "dark"]) {
      const { page, clean } = await openRequests({ theme });
      await tab(page, "Contribute").click();
      const form = page.getByRole("region", { name: "Contribution form" });
      // Sending an empty new series names every gap; focus goes to the link first.
      await form.getByRole("button", { name: "No link? Fill it in by hand" }).click();
      await form.getByRole("button", { name: "Send for review" }).click();
      await form.getByText("Add a link so the team can check the series.").waitFor();
      await form.getByText("How many volumes does it have?").waitFor();
      await form.getByText("Add the series title.").waitFor();
      // The field takes the focus on the frame after the errors are drawn.
      await until(
        () => page.evaluate(() => document.activeElement?.getAttribute("aria-label") === "Series link"),
        "focus on the link",
      );
      await atRest(form.getByLabel("Series link")); // the smooth scroll to the field
      await shot(page, `form-errors-${theme}`);
      // A title the catalogue has is better fixed.
      await form.getByLabel("Title", { exact: true }).fill("tide  atlas");
      await form.getByText("“Tide Atlas” is already in the catalog.").waitFor();
      await form.getByRole("button", { name: "Fix it instead" }).click();
      await form.locator(".cf-card").getByText("Rin Sato").waitFor();
      clean();
      await page.context().close();
    }

    const { page, clean } = await openRequests({ theme: "light" });
    await tab(page, "Contribute").click();
    const form = page.getByRole("region", { name: "Contribution form" });
    const link = form.getByLabel("Series link");
    await link.focus();
    await page.evaluate((text) => {
      const data = new DataTransfer();
      data.setData("text/plain", text);
      document.activeElement.dispatchEvent(
        new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }),
      );
    }, ANILIST_LINK);
    await form.getByText("Found on AniList").waitFor();
    const value =
      (label, exact = false) =>
      () =>
        form.getByLabel(label, { exact }).inputValue();
    await eventually(value("Title", true), "Harbor Lights");
    await eventually(value("Vol 1"), "1-8");
    await eventually(value("Volumes"), "3");
    // Rows: Enter completes a lone number and opens the next volume; Tab keeps the completion.
    await form.getByLabel("Vol 2").fill("16");
    await form.getByLabel("Vol 2").press("Enter");
    await eventually(value("Vol 2"), "9-16");
    await eventually(value("Vol 3"), "17-");
    await eventually(() => page.evaluate(() => document.activeElement?.id), "cf-vol-3");
    await form.getByLabel("Vol 3").press("Tab");
    await eventually(value("Vol 3"), "17-24");
    // The draft survives a reload.
    await form.getByLabel("Note for the reviewer (optional)").fill("Checked against the print edition.");
    await page.reload();
    await page.locator(".kav-rail").getByRole("button", { name: "Requests", exact: true }).click();
    await tab(page, "Contribute").click();
    await form.getByText("Picked up where you left off.").waitFor();
    await eventually(value("Vol 3"), "17-24");
    await shot(page, "form-filled-light");
    await form.getByRole("button", { name: "Send for review" }).click();
    await page.getByText("Sent “Harbor Lights” for review. +10 pts if it's approved.").waitFor();
    const sent = fake.contrib.submitted.at(-1);
    assert.equal(sent.kind, "new");
    assert.equal(sent.link, ANILIST_LINK);
    assert.equal(sent.note, "Checked against the print edition.");
    assert.deepEqual(
      sent.fields.volumePlan.map((v) => [v.n, v.chapters.length]),
      [
        [1, 8],
        [2, 8],
        [3, 8],
      ],
    );
    assert.deepEqual(sent.fields.genres, ["Drama", "Slice of Life"]);
    await page.getByRole("region", { name: "Your contributions" }).getByText("Just now").waitFor();
    await eventually(() => page.evaluate(() => localStorage.getItem("kavrel.contrib.draft")), null);
    clean();
    await page.context().close();
  },
);

test(
  "a correction sends only what changed; the pending limit stops sending",
  { timeout: 90000 },
  async () => {
    fake.contrib.items = [];
    const { page, clean } = await openRequests({ theme: "dark" });
    await tab(page, "Contribute").click();
    const form = page.getByRole("region", { name: "Contribution form" });
    await form.getByRole("button", { name: /^Fix a series/ }).click();
    await form.getByRole("button", { name: "Send for review" }).click();
    await form.getByText("Pick the series to fix.").waitFor();
    const search = form.getByRole("searchbox", { name: "Search the catalog for the series to fix…" });
    await search.fill("zz");
    await form.getByText("Not in the catalog. Add it as a new series instead.").waitFor();
    await search.fill("tide");
    await form.getByRole("button", { name: /^Tide Atlas/ }).click();
    await until(async () => (await form.getByLabel("Vol 2").inputValue()) === "9-16", "the series' plan");
    await form.getByRole("button", { name: "Send for review" }).click();
    await form.getByText("Change at least one field.").waitFor();
    await form.getByLabel("Chapters", { exact: true }).fill("18");
    await form.getByText("Was: 16").waitFor();
    await form.getByLabel("Vol 2").fill("9-18");
    await shot(page, "form-correction-dark");
    await form.getByRole("button", { name: "Send for review" }).click();
    await page.getByText("Sent “Tide Atlas” for review. +3 pts if it's approved.").waitFor();
    const sent = fake.contrib.submitted.at(-1);
    assert.deepEqual(
      { kind: sent.kind, series_id: sent.series_id, fields: sent.fields },
      {
        kind: "edit",
        series_id: "7",
        fields: { chapters: 18, volumePlan: [{ n: 2, chapters: [9, 10, 11, 12, 13, 14, 15, 16, 17, 18] }] },
      },
    );
    clean();
    await page.context().close();

    // At the limit sending is off and the form says why.
    fake.contrib.max_pending = 1;
    const again = await openRequests({ theme: "dark" });
    await tab(again.page, "Contribute").click();
    await again.page
      .getByText("You have 1 of 1 contributions in review. Once some are reviewed you can send more.")
      .waitFor();
    await eventually(() => again.page.getByRole("button", { name: "Send for review" }).isDisabled(), true);
    fake.contrib.max_pending = 10;
    again.clean();
    await again.page.context().close();
  },
);

test(
  "Review is there only for a reviewer; an approval without edits sends no fields; arrows move between tabs",
  { timeout: 90000 },
  async () => {
    fake.contrib.items = [];
    fake.contrib.queue = [
      {
        id: "q1",
        kind: "edit",
        series_id: "7",
        series_title: "Tide Atlas",
        fields: { chapters: 20 },
        link: "https://anilist.co/manga/1",
        note: "From the <i>publisher</i>",
        contributor: "mika",
      },
      {
        id: "q2",
        kind: "new",
        series_title: "Glass Road",
        fields: { title: "Glass Road", volumes: 1 },
        contributor: "lee",
      },
    ];
    const plain = await openRequests({ theme: "dark" });
    await tab(plain.page, "Contribute").waitFor();
    assert.equal(await tab(plain.page, "Review").count(), 0);
    plain.clean();
    await plain.page.context().close();

    fake.contrib.admin = true;
    for (const theme of ["light", "dark"]) {
      const { page, clean } = await openRequests({ theme });
      await tab(page, "Review").waitFor();
      await tab(page, "Requests").focus();
      await page.keyboard.press("ArrowLeft");
      await eventually(() => tab(page, "Review").getAttribute("aria-selected"), "true");
      await page.getByText("Note: From the <i>publisher</i>").waitFor();
      await shot(page, `review-${theme}`);
      await tab(page, "Requests").click();
      await shot(page, `requests-tab-${theme}`);
      await tab(page, "Contribute").click();
      await shot(page, `contribute-tab-${theme}`);
      clean();
      await page.context().close();
    }
    const { page, clean } = await openRequests({ theme: "dark" });
    await tab(page, "Review").click();
    const item = page.locator(".rq-review-item", { hasText: "Tide Atlas" });
    await item.getByRole("button", { name: "Approve" }).click();
    await item.waitFor({ state: "detached" });
    const glass = page.locator(".rq-review-item", { hasText: "Glass Road" });
    await glass.getByRole("button", { name: "Edit before approving" }).click();
    await glass.getByLabel("Title", { exact: true }).fill("Glass Road DX");
    await glass.getByRole("button", { name: "Approve" }).click();
    await glass.waitFor({ state: "detached" });
    await page.getByText("Nothing waiting for review.").waitFor();
    assert.deepEqual(fake.contrib.reviews, [
      { id: "q1", action: "approve", reason: null },
      { id: "q2", action: "approve", reason: null, fields: { title: "Glass Road DX", volumes: 1 } },
    ]);
    fake.contrib.admin = false;
    clean();
    await page.context().close();
  },
);
