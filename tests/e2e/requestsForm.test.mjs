// The Requests page's forms against the real core and the one fake maker service: the contribution
// form, a correction, and the review queue.
import assert from "node:assert/strict";
import { test } from "node:test";

import { ANILIST_LINK } from "./fakeService.mjs";
import { atRest, eventually, until } from "./support.mjs";
import { fake, openRequests, shot, startRequests, tab } from "./requestsSupport.mjs";

startRequests();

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
