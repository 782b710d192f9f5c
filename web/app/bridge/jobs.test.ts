import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { optimizeImages, organizeSeries, scanSeriesDuplicates } from "./toolCommands";
import {
  cancelJob,
  hasJobs,
  keepAwakeActive,
  listJobs,
  resetJobsForTests,
  runJob,
  runningJobKinds,
  setKeepAwake,
  setThumbLimitMb,
  stopOptimize,
  subscribeJobs,
  thumbLimitMb,
  whenJobsIdle,
  type JobListing,
  type Progress,
} from "./jobs";
import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";

function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  localStorage.clear();
  resetJobsForTests();
});
afterEach(() => removeFakeBridge());

describe("job queue", () => {
  it("runs one job at a time in order; a failure does not stop the queue", async () => {
    const order: string[] = [];
    const first = deferred();
    const a = runJob("organize", "A", async () => {
      order.push("a");
      await first.promise;
      throw new Error("boom");
    });
    const b = runJob("optimize", "B", async () => {
      order.push("b");
      return 2;
    });
    await flush();
    expect(order).toEqual(["a"]);
    expect(listJobs().map((j) => [j.label, j.running])).toEqual([
      ["A", true],
      ["B", false],
    ]);
    expect(runningJobKinds()).toEqual(new Set(["organize", "optimize"]));
    first.resolve(undefined);
    await expect(a).rejects.toThrow("boom");
    expect(await b).toBe(2);
    expect(order).toEqual(["a", "b"]);
    expect(hasJobs()).toBe(false);
  });

  it("shows waiting callers the running optimize job's label", async () => {
    let finish!: (v: unknown) => void;
    installFakeBridge({
      optimize_images: () => new Promise((r) => (finish = r)),
      organize_series: () => [],
    });
    const running = optimizeImages("/lib/Berserk", { format: "webp" });
    const second: Progress[] = [];
    const third: Progress[] = [];
    const o1 = organizeSeries("/lib/A", 5, "cbz", "", (p) => second.push(p));
    const o2 = organizeSeries("/lib/B", 5, "cbz", "", (p) => third.push(p));
    const waiting = { done: 0, total: 0, label: "Waiting for Optimize · Berserk to finish…", waiting: true };
    expect(second[0]).toEqual(waiting);
    expect(third[0]).toEqual(waiting);
    await vi.waitFor(() => expect(finish).toBeTypeOf("function"));
    finish({ cancelled: false });
    await Promise.all([running, o1, o2]);
  });

  it("stopping the optimizer skips both waiting optimize jobs; a queued duplicate scan still runs", async () => {
    const blocker = deferred();
    const fake = installFakeBridge({
      optimize_images: () => ({ cancelled: false }),
      scan_series_duplicates: () => ({ groups: [], scanned_pages: 3, chapters: 1, cancelled: false }),
      cancel_optimize: () => null,
    });
    const head = runJob("organize", "Organize · X", () => blocker.promise);
    const o1 = optimizeImages("/a", { format: "webp" });
    const o2 = optimizeImages("/b", { format: "avif" });
    const d = scanSeriesDuplicates("/c", { exact: true });
    await stopOptimize();
    blocker.resolve(undefined);
    await head;
    for (const o of [await o1, await o2])
      expect(o).toMatchObject({ cancelled: true, output_dir: "", volumes: [] });
    expect(await d).toMatchObject({ scanned_pages: 3 });
    const sent = fake.calls.map((x) => x.cmd);
    expect(sent).not.toContain("optimize_images");
    expect(sent).toContain("cancel_optimize");
    expect(sent).toContain("scan_series_duplicates");
  });

  it("a skipped job leaves the listing at once but keeps the machine awake until it is reached", async () => {
    const fake = installFakeBridge({ set_keep_awake: () => null });
    const head = deferred();
    const h = runJob("organize", "head", () => head.promise);
    const skipped = runJob("optimize", "skip me", async () => "ran", { onCancelled: () => "skipped" });
    const listings: JobListing[][] = [];
    subscribeJobs((l) => listings.push(l));
    expect(listings[0]!.map((j) => [j.label, j.canCancel])).toEqual([
      ["head", false],
      ["skip me", true],
    ]);
    cancelJob(listJobs()[1]!.id);
    expect(listJobs().map((j) => j.label)).toEqual(["head"]);
    expect(keepAwakeActive()).toBe(true);
    head.resolve(undefined);
    await h;
    expect(await skipped).toBe("skipped");
    await flush();
    expect(keepAwakeActive()).toBe(false);
    expect(fake.calls.map((x) => x.args)).toEqual([{ on: true }, { on: false }]);
  });

  it("idle callbacks run once when the queue empties, and can be withdrawn", async () => {
    const now = vi.fn();
    whenJobsIdle(now);
    expect(now).toHaveBeenCalledTimes(1);
    const job = deferred();
    const p = runJob("page_edit", "Saving page edits", () => job.promise);
    const later = vi.fn();
    const withdrawn = vi.fn();
    whenJobsIdle(later);
    whenJobsIdle(() => {
      throw new Error("ignored");
    });
    whenJobsIdle(withdrawn)();
    job.resolve(undefined);
    await p;
    expect(later).toHaveBeenCalledTimes(1);
    expect(withdrawn).not.toHaveBeenCalled();
    await runJob("page_edit", "again", async () => 1);
    expect(later).toHaveBeenCalledTimes(1);
  });

  it("a running job of a kind with a cancel handler can be stopped through it", async () => {
    const fake = installFakeBridge({ cancel_dedup: () => null });
    const job = deferred();
    const p = runJob("dedup", "Duplicate scan · S", () => job.promise);
    await flush();
    expect(listJobs()[0]!.canCancel).toBe(true);
    cancelJob(listJobs()[0]!.id);
    await flush();
    expect(fake.calls.map((x) => x.cmd).filter((x) => x !== "set_keep_awake")).toEqual(["cancel_dedup"]);
    job.resolve(undefined);
    await p;
  });
});

describe("keep-awake and thumbnail limit", () => {
  it("with keep-awake off sends nothing; switching it on while a job runs sends on", async () => {
    const fake = installFakeBridge({ set_keep_awake: () => null });
    setKeepAwake(false);
    const job = deferred();
    const p = runJob("organize", "O", () => job.promise);
    await flush();
    expect(fake.calls).toEqual([]);
    setKeepAwake(true);
    await flush();
    expect(fake.calls).toEqual([{ cmd: "set_keep_awake", args: { on: true } }]);
    expect(localStorage.getItem("kavrel.system.keepAwake")).toBe("1");
    job.resolve(undefined);
    await p;
  });

  it("stores at least 100 MB and reads a small stored value as the default", async () => {
    const fake = installFakeBridge({ set_thumb_cache_limit: () => null });
    expect(await setThumbLimitMb(20)).toBe(100);
    expect(fake.calls).toEqual([{ cmd: "set_thumb_cache_limit", args: { mb: 100 } }]);
    expect(await setThumbLimitMb(512.4)).toBe(512);
    for (const [stored, read] of [
      ["50", 2048],
      ["abc", 2048],
      ["300", 300],
    ] as const) {
      localStorage.setItem("kavrel.thumbs.limitMb", stored);
      expect(thumbLimitMb()).toBe(read);
    }
  });
});
