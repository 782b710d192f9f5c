// A phone steering the desktop: reader commands in and out of the reader, "open" by series id,
// remote tasks now and an hour ahead (across a reload), a series that is not there, and duplicate
// pages outside the library's series.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { SERIES } from "./library.mjs";
import { eventually, newToast, until } from "./support.mjs";
import { ctx, opds, open, phone, reader, shot, startRemote, task } from "./remoteSupport.mjs";

startRemote();

test("the phone turns pages only in the reader and opens series by id", { timeout: 90000 }, async () => {
  assert.equal(phone("/opds/remote").status, 200);
  assert.equal(
    execFileSync("curl", ["-s", "-o", "/dev/null", "-w", "%{http_code}", `${opds}/opds/remote`], {
      encoding: "utf8",
    }),
    "401",
  );
  const { page, clean } = await open();
  await until(() => reader()?.open === false, "the closed reader state");

  assert.equal(phone("/opds/remote", { action: "open", value: ctx.seriesId }).status, 200);
  const img = page.locator('.reader-page-img[data-chapter="0"][data-page="0"]');
  await img.first().waitFor({ timeout: 15000 });
  const first = await until(() => {
    const r = reader();
    return r?.open && r.page === 0 && r;
  }, "the reader state at the first page");
  assert.equal(first.seriesId, ctx.seriesId);
  assert.equal(first.title, SERIES.folders);
  assert.equal(first.totalPages, 2);

  phone("/opds/remote", { action: "next" });
  await page.locator('.reader-page-img[data-chapter="0"][data-page="1"]').first().waitFor({ timeout: 10000 });
  await until(() => reader()?.page === 1, "page 2 in the pushed state");
  await shot(page, "reader");

  phone("/opds/remote", { action: "close" });
  await until(() => reader()?.open === false, "the state after leaving the reader");
  await page.locator('.kav-pane[data-view="series"]').waitFor();
  // Outside the reader a turn does nothing: the reader opens again where it was left. The commands
  // are carried out in order, so the answer to a later one (a series that is not there) comes after
  // the turns were dealt with.
  const gone = await newToast(page, "That series isn't in this library anymore.");
  phone("/opds/remote", { action: "next" });
  phone("/opds/remote", { action: "nextChapter" });
  phone("/opds/remote", { action: "open", value: "no-such-series" });
  await gone.waitFor({ timeout: 10000 });
  assert.equal(await page.locator('.kav-pane[data-view="reader"]').count(), 0);
  phone("/opds/remote", { action: "open", value: ctx.seriesId });
  await eventually(() => {
    const r = reader();
    return r?.open ? [r.chapter, r.page] : "closed";
  }, [0, 1]);

  await page.getByRole("button", { name: "Library" }).first().click();
  const goneAgain = await newToast(page, "That series isn't in this library anymore.");
  phone("/opds/remote", { action: "open", value: "no-such-series" });
  await goneAgain.waitFor({ timeout: 10000 });
  await shot(page, "gone");
  clean();
});

test("tasks run now or at their time, survive a reload and report back", { timeout: 90000 }, async () => {
  const { page, clean } = await open();
  const hour = Date.now() + 3_600_000;
  assert.equal(
    phone("/opds/task", {
      id: "later",
      kind: "organize",
      series: "",
      title: SERIES.cbz,
      params: { runAt: hour },
    }).status,
    200,
  );
  await until(() => task("later")?.status === "scheduled", "the scheduled task");
  assert.match(task("later").message, /^Scheduled · /);
  assert.equal(task("later").run_at, hour);

  await page.reload();
  await page.getByRole("button", { name: SERIES.folders, exact: true }).first().waitFor({ timeout: 20000 });
  await until(() => task("later")?.status === "scheduled", "the scheduled task after the reload");
  await eventually(
    () =>
      page.evaluate(() =>
        JSON.parse(localStorage.getItem("kavrel.remoteTasks.pending") ?? "[]").map((t) => t.id),
      ),
    ["later"],
  );

  phone("/opds/task", {
    id: "soon",
    kind: "organize",
    series: "",
    title: SERIES.cbz,
    params: { runAt: Date.now() + 2000 },
  });
  phone("/opds/task", { id: "ghost", kind: "organize", series: "nope", title: "Nowhere Bay", params: {} });
  const done = await until(
    () => {
      const t = task("soon");
      return t?.status === "done" && t;
    },
    "the organize task done",
    30000,
  );
  assert.equal(done.message, "1 volume organized");
  assert.equal(done.progress, 1);
  const files = readdirSync(join(ctx.lib.root, SERIES.cbz, "volumes cbz"));
  assert.ok(
    files.some((f) => /Vol\.01/.test(f)),
    `the volume on disk: ${files}`,
  );
  await eventually(() => {
    const ghost = task("ghost");
    return [ghost?.status, ghost?.message];
  }, ["error", "Series not found on your PC"]);
  assert.equal(task("later").status, "scheduled");
  // The activity entry is pushed after the task's own report, so it can land a moment later.
  const organized = () => {
    const activity = phone("/opds/activity").body;
    const items = (Array.isArray(activity) ? activity : activity?.items) ?? [];
    return items.filter((a) => a.kind === "organize").map((a) => [a.title, a.detail]);
  };
  await until(() => organized().length > 0, "the organize activity");
  assert.deepEqual(organized(), [[SERIES.cbz, "1 volume organized"]]);
  clean();
});

test("duplicate pages outside the library's series are never deleted", { timeout: 60000 }, async () => {
  const { clean } = await open();
  // Outside the roots the server itself refuses the task.
  const outside = phone("/opds/task", {
    id: "far",
    kind: "dedup_delete",
    params: { selections: [{ chapterPath: "/etc", entry: "/etc/hostname", inArchive: false }] },
  });
  assert.ok(outside.status >= 400, `status ${outside.status}`);
  // Inside the root, but in no series folder: the front end drops it.
  phone("/opds/task", {
    id: "stray",
    kind: "dedup_delete",
    params: { selections: [{ chapterPath: ctx.stray, entry: ctx.stray, inArchive: false }] },
  });
  const t = await until(() => {
    const x = task("stray");
    return x?.status === "done" && x;
  }, "the deletion task done");
  assert.equal(t.message, "0 duplicate pages deleted");
  assert.ok(existsSync(ctx.stray));
  assert.equal(task("far"), undefined);
  clean();
});
