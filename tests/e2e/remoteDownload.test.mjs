// A phone download of a title no source has.
import assert from "node:assert/strict";
import { test } from "node:test";

import { until } from "./support.mjs";
import { open, phone, shot, startRemote } from "./remoteSupport.mjs";

startRemote();

test(
  "a phone download of a title no source has is reported after its attempts",
  { timeout: 120000 },
  async () => {
    const { page, clean } = await open();
    await page.waitForFunction(
      () => (localStorage.getItem("kavrel.catalog.index") ?? "").includes("Moon Ferry"),
      null,
      {
        timeout: 20000,
      },
    );
    const toast = page
      .getByText("Couldn't find “Moon Ferry · Ch. 1–3, 5” on your source — download skipped.")
      .waitFor({ timeout: 80000 });
    assert.equal(
      phone("/opds/download", { id: "703", title: "Moon Ferry", vol: null, chapters: [1, 2, 3, 5] }).status,
      200,
    );
    const listed = await until(
      () => {
        const body = phone("/opds/downloads").body;
        return (Array.isArray(body) ? body : (body.items ?? [])).find((d) => d.id === "703");
      },
      "the rejected request in the download list",
      80000,
    );
    assert.deepEqual(listed, {
      id: "703",
      title: "Moon Ferry · Ch. 1–3, 5",
      vol: null,
      chapters: [1, 2, 3, 5],
      status: "rejected",
      progress: 0,
      reason: "Couldn't find it on your source",
    });
    await toast;
    await shot(page, "not-on-source");
    clean();
  },
);
