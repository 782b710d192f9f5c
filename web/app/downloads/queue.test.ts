import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { setVolumeSources } from "../sources/matching";
import type { DownloadResult } from "../sources/suwayomi";
import {
  AUTO_RETRY_KEY,
  canDelete,
  chosenCover,
  deletionPaths,
  DownloadQueue,
  loadStoredItems,
  proxiedCover,
  QUEUE_KEY,
  SPACING_KEY,
  splitRequest,
  STORE_DELAY_MS,
  storedItems,
  type QueueDeps,
  type QueueItem,
} from "./queue";
import { addUsage, formatUsage, USAGE_KEY, usageSummary } from "./usage";

const plan = (from: number, to: number) =>
  Array.from({ length: to - from + 1 }, (_, i) => ({ n: from + i, chapters: [from + i], count: 1 }));
const series = { id: "cat-1", title: "Blue Harbor", volumePlan: plan(1, 8) };

function result(over: Partial<DownloadResult> = {}): DownloadResult {
  return {
    series_path: "/lib/Blue Harbor",
    chapters_downloaded: 2,
    volumes: [{ n: 1, range: "1", chapters: [1], file: "/lib/Blue Harbor/v1.cbz" }],
    cancelled: false,
    volume_covers: [],
    skipped_pages: [] as unknown as number,
    bytes_downloaded: 2048,
    partial_paths: [],
    ...over,
  };
}

type Pending = { resolve: (r: DownloadResult | null) => void; reject: (e: Error) => void };

function fakeDeps() {
  const calls: {
    request: Parameters<QueueDeps["download"]>[0];
    onEvent: Parameters<QueueDeps["download"]>[1];
  }[] = [];
  const pending: Pending[] = [];
  const deps = {
    download: vi.fn((request, onEvent) => {
      calls.push({ request, onEvent });
      return new Promise<DownloadResult | null>((resolve, reject) => pending.push({ resolve, reject }));
    }),
    cancel: vi.fn(async () =>
      pending.at(-1)?.resolve(result({ cancelled: true, partial_paths: ["/lib/p"] })),
    ),
    fileBytes: vi.fn(async () => 1000),
    logDownload: vi.fn(async () => true),
    notify: vi.fn(),
    activity: vi.fn(),
    keepAwake: vi.fn(),
    volumeCovers: vi.fn(async () => [] as [number, string][]),
  } satisfies QueueDeps;
  return { deps, calls, pending };
}

const request = (over = {}) => ({ series, mangaId: 10, libraryRoot: "/lib", plan: plan(1, 1), ...over });
const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 5, 10, 12, 0, 0));
});
afterEach(() => vi.useRealTimers());

describe("the volume-source split", () => {
  it.each([
    {
      name: "no picks: one item",
      picks: null,
      raw: false,
      titles: ["Blue Harbor"],
      plans: [[1, 2, 3, 4, 5, 6, 7, 8]],
    },
    {
      name: "4 and 5 elsewhere: the rest, then the picked source",
      picks: [4, 5],
      raw: false,
      titles: ["Blue Harbor", "Blue Harbor · Vol. 04, 05 from Weeb Central"],
      plans: [
        [1, 2, 3, 6, 7, 8],
        [4, 5],
      ],
    },
    {
      name: "a run of three",
      picks: [3, 4, 5],
      raw: false,
      titles: ["Blue Harbor", "Blue Harbor · Vol. 03–05 from Weeb Central"],
      plans: [
        [1, 2, 6, 7, 8],
        [3, 4, 5],
      ],
    },
    {
      name: "raw is never split",
      picks: [4, 5],
      raw: true,
      titles: ["Blue Harbor"],
      plans: [[1, 2, 3, 4, 5, 6, 7, 8]],
    },
  ])("$name", ({ picks, raw, titles, plans }) => {
    if (picks)
      setVolumeSources("cat-1", picks, {
        sourceId: "s2",
        sourceName: "Weeb Central",
        mangaId: 77,
        matchTitle: "Blue H.",
      });
    const out = splitRequest({
      series,
      mangaId: 10,
      libraryRoot: "/lib",
      plan: plan(1, 8),
      raw,
      seriesTitle: "Blue Harbor",
    });
    expect(out.map((r) => r.seriesTitle)).toEqual(titles);
    expect(out.map((r) => r.plan!.map((v) => v.n))).toEqual(plans);
    if (picks && !raw) expect(out[1]).toMatchObject({ mangaId: 77, matchTitle: "Blue H." });
  });

  it("applies the plan override and joins the planned tail", () => {
    localStorage.setItem(
      "kavrel.downloads.planOverrides",
      JSON.stringify({ "cat-1": { add: { "9": 2 }, remove: [] } }),
    );
    const [r] = splitRequest({
      series: { ...series, planTail: [8.5] },
      mangaId: 10,
      libraryRoot: "/lib",
      plan: [{ n: 8, chapters: [8] }],
    });
    expect(r!.plan![0]!.chapters).toContain(8.5);
  });
});

describe("covers", () => {
  it("sends MangaDex uploads through the cover proxy and picks the lowest planned volume", () => {
    const up = "https://uploads.mangadex.org/covers/x/a.jpg";
    expect(proxiedCover(up)).toMatch(
      /\/api\/covers\/image\?url=https%3A%2F%2Fuploads\.mangadex\.org%2Fcovers%2Fx%2Fa\.jpg/,
    );
    expect(proxiedCover("http://127.0.0.1/c.png")).toBe("http://127.0.0.1/c.png");
    const pairs: [number, string][] = [
      [3, "http://h/3.png"],
      [2, "http://h/2.png"],
    ];
    expect(
      chosenCover(pairs, [
        { n: 2, chapters: [2] },
        { n: 3, chapters: [3] },
      ]),
    ).toBe("http://h/2.png");
    expect(chosenCover(pairs, [{ n: 9, chapters: [9] }])).toBe("http://h/3.png");
    expect(chosenCover(pairs, null)).toBe("http://h/2.png");
  });
});

describe("the runner", () => {
  it("spaces downloads, never delays the first, and shows when the next starts", async () => {
    localStorage.setItem(SPACING_KEY, "300");
    const { deps, calls, pending } = fakeDeps();
    const q = new DownloadQueue(deps, false);
    q.enqueue(request());
    q.enqueue(request({ plan: plan(2, 2) }));
    expect(calls).toHaveLength(1);
    expect(q.items.map((i) => i.status)).toEqual(["active", "queued"]);
    expect(q.liveProgress(q.items[0]!.id)).toMatchObject({ label: "Starting…" });
    expect(deps.keepAwake).toHaveBeenLastCalledWith(true);
    pending[0]!.resolve(result());
    await flush();
    const ended = Date.now();
    expect(q.items[0]!.status).toBe("done");
    expect(q.nextStartAt).toBe(ended + 300_000);
    await vi.advanceTimersByTimeAsync(299_000);
    expect(calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1_100);
    expect(calls).toHaveLength(2);
    expect(q.nextStartAt).toBe(0);
    // A new queue (a restart) starts at once.
    const again = fakeDeps();
    new DownloadQueue(again.deps, false).enqueue(request());
    expect(again.calls).toHaveLength(1);
  });

  it("sends the item's request with the default name template when it has none", () => {
    const { deps, calls } = fakeDeps();
    const q = new DownloadQueue(deps, false);
    q.enqueue(request({ nameTemplate: "", seriesName: null }));
    expect(calls[0]!.request).toMatchObject({
      mangaId: 10,
      libraryRoot: "/lib",
      seriesName: "Blue Harbor",
      nameTemplate: "{series} - Vol.{volume2}",
      format: "cbz",
      raw: false,
    });
    q.enqueue(request({ nameTemplate: "{series} v{volume}" }));
    q.dispose();
  });

  it("finishes an item: cover, counts, notification, sizes, usage, log and the import", async () => {
    const { deps, pending } = fakeDeps();
    const q = new DownloadQueue(deps, false);
    const imported = vi.fn();
    q.onImported = imported;
    const id = q.enqueue(request({ plan: plan(1, 2) }));
    pending[0]!.resolve(
      result({
        volumes: [
          { n: 1, range: "1", chapters: [1], file: "/lib/B/v1.cbz" },
          { n: 2, range: "2", chapters: [2], file: "/lib/B/v2.cbz" },
        ],
        volume_covers: [[2, "http://h/2.png"]],
        skipped_pages: ["ch1 p3"] as unknown as number,
      }),
    );
    await flush();
    await flush();
    const item = q.items.find((i) => i.id === id)!;
    expect(item).toMatchObject({
      status: "done",
      cover: "http://h/2.png",
      coversMissing: 1,
      bytes: 2000,
      skippedPages: ["ch1 p3"],
    });
    expect(deps.notify).toHaveBeenCalledWith("downloadDone", {
      title: "Blue Harbor",
      body: "2 volumes ready · 1 without a cover · 1 page unavailable on the source",
    });
    expect(deps.logDownload).toHaveBeenCalledWith(
      expect.objectContaining({ id, volumes: 2, chapters: 2, raw: false }),
    );
    expect(imported).toHaveBeenCalledTimes(1);
    expect(usageSummary().today).toBe(2048);
    expect(q.liveProgress(id)).toBeNull();
    expect(deps.keepAwake).toHaveBeenLastCalledWith(false);
  });

  it("retries twice with growing pauses, then fails; a waiting retry does not block the next item", async () => {
    localStorage.setItem(AUTO_RETRY_KEY, "1");
    const { deps, calls, pending } = fakeDeps();
    const q = new DownloadQueue(deps, false);
    const id = q.enqueue(request());
    q.enqueue(request({ plan: plan(2, 2), seriesTitle: "Second" }));
    pending[0]!.reject(new Error("Suwayomi found no chapters for this series."));
    await flush();
    expect(deps.activity).toHaveBeenCalledWith(
      "failed",
      expect.objectContaining({
        error: "Suwayomi found no chapters for this series. — retrying (1/2)",
      }),
    );
    // The second item runs while the first waits for its retry.
    expect(calls).toHaveLength(2);
    expect(calls[1]!.request.plan).toEqual(plan(2, 2));
    pending[1]!.resolve(result());
    await flush();
    await vi.advanceTimersByTimeAsync(4_100);
    expect(calls).toHaveLength(3);
    pending[2]!.reject(new Error("Suwayomi found no chapters for this series."));
    await flush();
    expect(deps.activity).toHaveBeenLastCalledWith(
      "failed",
      expect.objectContaining({ error: expect.stringContaining("(2/2)") }),
    );
    await vi.advanceTimersByTimeAsync(7_900);
    expect(calls).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(200);
    expect(calls).toHaveLength(4);
    pending[3]!.reject(new Error("Suwayomi found no chapters for this series."));
    await flush();
    expect(q.items.find((i) => i.id === id)).toMatchObject({
      status: "error",
      attempts: 3,
      error: "Suwayomi found no chapters for this series.",
    });
    expect(deps.notify).toHaveBeenCalledWith(
      "downloadFailed",
      expect.objectContaining({ title: "Blue Harbor" }),
    );
  });

  it("without auto-retry a failure is the item's error; retry queues it again", async () => {
    const { deps, calls, pending } = fakeDeps();
    const q = new DownloadQueue(deps, false);
    const id = q.enqueue(request());
    pending[0]!.reject(new Error("Could not reach Suwayomi: refused"));
    await flush();
    expect(q.items[0]).toMatchObject({ status: "error", error: "Could not reach Suwayomi: refused" });
    q.retry(id);
    expect(calls).toHaveLength(2);
    expect(q.items[0]).toMatchObject({ status: "active", error: "", attempts: 0 });
  });

  it("pausing the active item ends it paused, resuming queues it; cancelling ends it cancelled", async () => {
    const { deps, calls } = fakeDeps();
    const q = new DownloadQueue(deps, false);
    const id = q.enqueue(request());
    const second = q.enqueue(request({ plan: plan(2, 2) }));
    q.pause(second);
    expect(q.items[1]!.status).toBe("paused");
    q.pause(id);
    await flush();
    expect(q.items[0]!.status).toBe("paused");
    expect(calls).toHaveLength(1);
    q.resume(id);
    expect(q.items[0]!.status).toBe("active");
    q.cancelActive();
    await flush();
    expect(q.items[0]).toMatchObject({ status: "cancelled", result: { partial_paths: ["/lib/p"] } });
    expect(q.pending).toBe(0);
    q.remove(id);
    expect(q.items.map((i) => i.id)).toEqual([second]);
  });

  it("tells live progress at most every 250 ms", async () => {
    const { deps, calls } = fakeDeps();
    const q = new DownloadQueue(deps, false);
    await vi.advanceTimersByTimeAsync(1000);
    const seen = vi.fn();
    q.subscribeLiveProgress(seen);
    q.enqueue(request());
    expect(seen).toHaveBeenCalledTimes(1);
    for (let i = 1; i <= 5; i++)
      calls[0]!.onEvent({ phase: "download", done: i, total: 5, label: `Ch. ${i}` });
    expect(seen).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(250);
    expect(seen).toHaveBeenCalledTimes(2);
    expect(q.liveProgress(q.items[0]!.id)).toMatchObject({ done: 5, label: "Ch. 5" });
    q.dispose();
  });
});

describe("persistence", () => {
  const item = (id: string, status: QueueItem["status"]) =>
    ({ id, status, progress: { phase: "x" } }) as unknown as QueueItem;

  it("keeps the unfinished and the last 100 finished, without progress; active loads as queued", () => {
    const list = [
      item("u1", "queued"),
      ...Array.from({ length: 150 }, (_, i) => item(`f${i}`, "done")),
      item("u2", "active"),
    ];
    const kept = storedItems(list);
    expect(kept).toHaveLength(102);
    expect(kept[0]!.id).toBe("u1");
    expect(kept[1]!.id).toBe("f50");
    expect(kept.every((i) => i.progress === null)).toBe(true);
    localStorage.setItem(QUEUE_KEY, JSON.stringify(kept));
    expect(loadStoredItems().at(-1)).toMatchObject({ id: "u2", status: "queued" });
  });

  it("stores every item change, debounced, so sizes and covers survive a restart", async () => {
    const { deps, pending } = fakeDeps();
    const q = new DownloadQueue(deps, false);
    const id = q.enqueue(request());
    pending[0]!.resolve(result());
    await flush();
    await flush();
    // The size arrives after the status changed to done.
    expect(q.items[0]!.bytes).toBe(1000);
    expect(localStorage.getItem(QUEUE_KEY)).toBeNull();
    await vi.advanceTimersByTimeAsync(STORE_DELAY_MS);
    expect(JSON.parse(localStorage.getItem(QUEUE_KEY)!)[0]).toMatchObject({
      id,
      status: "done",
      bytes: 1000,
    });
    // Nothing waits now: the window going away leaves a list stored meanwhile (a reset) alone.
    localStorage.removeItem(QUEUE_KEY);
    q.flushPending();
    expect(localStorage.getItem(QUEUE_KEY)).toBeNull();
    q.dispose();
  });

  it("rebuilds the usage counters once from the stored queue", () => {
    const at = new Date(2026, 5, 9, 10).getTime();
    localStorage.setItem(
      QUEUE_KEY,
      JSON.stringify([
        { id: "a", status: "done", bytes: 3 * 1024 * 1024, finishedAt: at },
        { id: "b", status: "error", bytes: 5, finishedAt: at },
      ]),
    );
    new DownloadQueue(fakeDeps().deps).dispose();
    expect(JSON.parse(localStorage.getItem(USAGE_KEY)!)).toEqual({
      days: { "2026-06-09": 3145728 },
      total: 3145728,
    });
    addUsage(1024);
    expect(usageSummary()).toMatchObject({ today: 1024, week: 3146752, all: 3146752 });
    expect(usageSummary(new Date(2026, 6, 20).getTime())).toMatchObject({
      today: 0,
      week: 0,
      month: 0,
      year: 3146752,
    });
  });

  it.each([
    [0, "0 MB"],
    [500, "1 KB"],
    [3 * 1024 * 1024, "3 MB"],
    [1.5 * 1024 ** 3, "1.5 GB"],
    [2 * 1024 ** 4, "2.00 TB"],
  ])("formats %d bytes as %s", (bytes, text) => expect(formatUsage(bytes)).toBe(text));
});

describe("deleting", () => {
  const base = {
    status: "done",
    raw: false,
    chapterPull: false,
    plan: [{ n: 3, chapters: [3] }],
    result: {
      series_path: "/lib/S",
      volumes: [{ n: 3, file: "/lib/S/v3.cbz" }],
      partial_paths: ["/lib/S/ch"],
    },
  };
  it.each([
    ["a planned download: its volume files", {}, ["/lib/S/v3.cbz"], true],
    [
      "a planned download without files: the series folder",
      { result: { series_path: "/lib/S", volumes: [] } },
      ["/lib/S"],
      true,
    ],
    ["the whole series: the folder", { plan: null }, ["/lib/S"], true],
    ["cancelled: the partial files", { status: "cancelled" }, ["/lib/S/ch"], true],
    [
      "cancelled without partial files: nothing",
      { status: "cancelled", result: { partial_paths: [] } },
      [],
      false,
    ],
    ["loose chapters: nothing, never the series folder", { raw: true, chapterPull: true }, [], false],
  ])("%s", (_, over, paths, deletable) => {
    const item = { ...base, ...over } as unknown as QueueItem;
    expect(deletionPaths(item)).toEqual(paths);
    expect(canDelete(item)).toBe(deletable);
  });
});
