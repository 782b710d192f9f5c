import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { CatalogRecord } from "../catalog/match";
import type { EnqueueRequest, QueueItem } from "../downloads/queue";
import type { PickedSource } from "../sources/sourceSearch";
import {
  autoFollowPass,
  checkNewChapters,
  checkNowFromBell,
  seriesSignature,
  type CheckDeps,
  type PassInput,
  withLoadedPlan,
} from "./check";
import { FIRST_PASS_MS, PASS_EVERY_MS, PassSchedule } from "./schedule";

const range = (a: number, b: number) => Array.from({ length: b - a + 1 }, (_, i) => a + i);
const plan = range(1, 5).map((n) => ({ n, chapters: range(n * 10 - 9, n * 10), count: 10 }));
const harbor: CatalogRecord = { id: "1", title: "Harbor", status: "Ongoing", chaps: 47, volumePlan: plan };

function deps(over: Partial<CheckDeps> = {}) {
  const queued: EnqueueRequest[] = [];
  const d: CheckDeps = {
    connected: async () => true,
    pickSource: async () =>
      ({
        src: { id: "7" },
        manga: { id: 70, title: "Harbor (src)" },
        chapters: null,
        moreChaptersAt: null,
      }) as PickedSource,
    sourceChapters: async () => range(1, 47),
    owned: async () => ({ vols: [1, 2, 3, 4], chapters: range(1, 40) }),
    downloadRoot: () => "/downloads",
    organizer: () => ({ format: "cbz", nameTemplate: null }),
    enqueue: (r) => void queued.push(r),
    ...over,
  };
  return { d, queued };
}
const local = { title: "Harbor", path: "/lib/Harbor" };

describe("checkNewChapters", () => {
  it("queues the loose chapters into the series' own folder", async () => {
    const { d, queued } = deps();
    expect(await checkNewChapters(harbor, local, { completeOnly: false }, d)).toBe(7);
    expect(queued).toEqual([
      expect.objectContaining({
        raw: true,
        seriesTitle: "Harbor · 7 new chapters",
        libraryRoot: "/lib",
        seriesName: "Harbor",
        mangaId: 70,
        matchTitle: "Harbor (src)",
        plan: [{ n: 5, chapters: range(41, 47), count: 7 }],
      }),
    ]);
  });

  it("queues a volume that is now complete packed, named by its number", async () => {
    const { d, queued } = deps({ sourceChapters: async () => range(1, 50) });
    expect(await checkNewChapters(harbor, local, { completeOnly: true }, d)).toBe(1);
    expect(queued.map((r) => [r.seriesTitle, r.raw ?? false])).toEqual([["Harbor · Vol. 05", false]]);
  });

  it.each([
    ["Suwayomi down", { connected: async () => false }, "down", false],
    ["not found on any source", { pickSource: async () => null }, 0, false],
    ["a library series that owns nothing", { owned: async () => ({ vols: [], chapters: [] }) }, 0, false],
    ["complete volumes only and volume 5 unfinished", {}, 0, true],
  ] as [string, Partial<CheckDeps>, "down" | number, boolean][])(
    "queues nothing when %s",
    async (_, over, want, completeOnly) => {
      const { d, queued } = deps(over);
      expect(await checkNewChapters(harbor, local, { completeOnly }, d)).toBe(want);
      expect(queued).toEqual([]);
    },
  );

  it("a followed series goes to the download folder", async () => {
    const { d, queued } = deps({ sourceChapters: async () => range(1, 12) });
    expect(await checkNewChapters(harbor, null, { completeOnly: false }, d)).toBe(3);
    expect(queued.map((r) => [r.seriesTitle, r.libraryRoot, r.seriesName])).toEqual([
      ["Harbor · Vol. 01", "/downloads", null],
      ["Harbor · 2 new chapters", "/downloads", null],
    ]);
  });
});

describe("autoFollowPass", () => {
  const feed = {
    windowDays: 7,
    updates: { "1": { chaptersUpdatedAt: "2026-06-09" }, "2": { chaptersUpdatedAt: "2026-06-09" } },
  };
  const bay: CatalogRecord = { id: "2", title: "Bay", status: "Ongoing", chaps: 12 };
  const far: CatalogRecord = { id: "9", title: "Far Coast", status: "Ongoing", chaps: 3 };
  const hour = 3_600_000;
  const now = 100 * hour;
  const input = (over: Partial<PassInput> = {}): PassInput => ({
    library: [
      { title: "Harbor", path: "/lib/Harbor", matched: true, status: "Ongoing", catalogId: "1" },
      { title: "Bay", path: "/lib/Bay", matched: true, status: "Ongoing", catalogId: "2" },
      { title: "Ended", path: "/lib/Ended", matched: true, status: "Completed", catalogId: "3" },
    ],
    catalog: [harbor, bay, far, { id: "3", title: "Ended", status: "Completed" }],
    feed,
    updates: [{ id: "9", title: "Far Coast", cover: "", newCount: 0, followed: true }],
    queue: () => [],
    check: async () => 0,
    seen: {},
    intervalMs: 24 * hour,
    now,
    ...over,
  });
  const checkedBy = () => {
    const checked: string[] = [];
    return { checked, check: async (r: CatalogRecord) => (checked.push(String(r.title)), 0) };
  };
  const sig = (r: CatalogRecord) => seriesSignature(r, feed);

  it("checks what changed, library series again after the interval, and records them", async () => {
    const { checked, check } = checkedBy();
    const seen = {
      "1": { sig: sig(harbor), at: now - 25 * hour }, // unchanged but due again
      "2": { sig: sig(bay), at: now - 2 * hour }, // unchanged, checked lately
      "9": { sig: sig(far), at: now - 500 * hour }, // followed: only a change makes it due
    };
    const got = await autoFollowPass(input({ check, seen }));
    expect(checked).toEqual(["Harbor"]);
    expect(got["1"]).toEqual({ sig: sig(harbor), at: now });
    expect(got["2"]).toEqual(seen["2"]);

    const changed = await autoFollowPass(
      input({ check, seen, catalog: [harbor, bay, { ...far, chaps: 4 }] }),
    );
    expect(checked).toEqual(["Harbor", "Harbor", "Far Coast"]);
    expect(changed["9"]!.at).toBe(now);
  });

  it("skips a series with an unfinished download without recording it", async () => {
    const { checked, check } = checkedBy();
    const queue = () => [
      {
        status: "active",
        title: "Bay · 2 new chapters",
        matchTitle: "",
        series: { title: "Bay" },
      } as QueueItem,
    ];
    const got = await autoFollowPass(input({ check, queue }));
    expect(checked).toEqual(["Harbor", "Far Coast"]);
    expect(got["2"]).toBeUndefined();
  });

  it("stops at Suwayomi down, keeping what it checked before; a failure still counts as checked", async () => {
    const answers: Record<string, () => Promise<"down" | number>> = {
      Harbor: () => Promise.reject(new Error("boom")),
      Bay: async () => "down",
    };
    const checked: string[] = [];
    const got = await autoFollowPass(
      input({
        check: (r) => (checked.push(String(r.title)), answers[String(r.title)]?.() ?? Promise.resolve(0)),
      }),
    );
    expect(checked).toEqual(["Harbor", "Bay"]);
    expect(Object.keys(got)).toEqual(["1"]);
  });
});

describe("checkNowFromBell", () => {
  const entry = { id: "s-1", catalogId: "1", path: "/lib/Harbor", title: "Harbor", cover: "", newCount: 7 };
  const run = async (result: "down" | number | Error, completeOnly = false, catalog = [harbor]) => {
    const toasts: string[] = [];
    const calls: string[] = [];
    await checkNowFromBell(entry, {
      catalog,
      library: [local],
      check: async (_, l) => {
        calls.push(`check ${String(l?.path)}`);
        if (result instanceof Error) throw result;
        return result;
      },
      completeOnly,
      openDiscoverSearch: (t) => calls.push(`discover ${t}`),
      goPlugins: () => calls.push("plugins"),
      goDownloads: () => calls.push("downloads"),
      toast: (m, o) => toasts.push(`${o.kind} ${o.duration}: ${m}${o.action ? ` [${o.action.label}]` : ""}`),
    });
    return { toasts, calls };
  };

  it.each([
    ["down" as const, false, "error 7000: Connect Suwayomi (Plugins) to download new chapters. [Plugins]"],
    [0, true, "info 6000: Nothing to download for Harbor yet: its next volume isn't complete."],
    [0, false, "info 6000: Nothing new to download for Harbor yet."],
    [7, false, "success 5000: Queued the new chapters of Harbor. [View]"],
    [new Error("Source is rate-limited"), false, "error 4200: Source is rate-limited"],
  ])("answer %s (complete only %s)", async (result, completeOnly, want) => {
    const { toasts, calls } = await run(result, completeOnly);
    expect(toasts).toEqual(["info 3000: Checking Harbor for new chapters…", want]);
    expect(calls).toEqual(["check /lib/Harbor"]);
  });

  it("opens Discover on the title when the catalogue doesn't know the series", async () => {
    const { toasts, calls } = await run(0, false, []);
    expect(calls).toEqual(["discover Harbor"]);
    expect(toasts).toEqual([]);
  });
});

describe("PassSchedule", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("runs 90 s after the start, then every 30 minutes and on changes, never two at once", async () => {
    let runs = 0;
    let release = () => {};
    const schedule = new PassSchedule(() => {
      runs++;
      return new Promise<void>((r) => (release = r));
    });
    schedule.start();
    schedule.changed(); // before the first pass: it covers this
    await vi.advanceTimersByTimeAsync(FIRST_PASS_MS - 1);
    expect(runs).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(runs).toBe(1);
    schedule.changed(); // while it runs: once more afterwards
    schedule.changed();
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(runs).toBe(2);
    release();
    await vi.advanceTimersByTimeAsync(PASS_EVERY_MS);
    expect(runs).toBe(3);
    release();
    schedule.stop();
    await vi.advanceTimersByTimeAsync(2 * PASS_EVERY_MS);
    expect(runs).toBe(3);
  });
});

describe("withLoadedPlan", () => {
  const bare: CatalogRecord = { id: "1", title: "Harbor" };
  const source = (state: "" | "error" | "limit", plan: CatalogRecord["volumePlan"] = undefined) => ({
    withPlan: async (r: CatalogRecord) => (plan ? { ...r, volumePlan: plan } : r),
    planState: () => state,
    planLimitMessage: () => "Today's limit for volume info is used up. Try again tomorrow.",
  });

  it("gives the plan, or the record as it is when the catalogue has none", async () => {
    expect((await withLoadedPlan(source("", plan), bare)).volumePlan).toEqual(plan);
    expect(await withLoadedPlan(source(""), bare)).toEqual(bare);
  });

  it("fails when the plan could not be fetched, so no chapter is taken for loose", async () => {
    await expect(withLoadedPlan(source("error"), bare)).rejects.toThrow(
      "The volumes of Harbor could not be loaded. Try again later.",
    );
    await expect(withLoadedPlan(source("limit"), bare)).rejects.toThrow("Today's limit for volume info");
  });
});
