import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { dbGet, dbPut, resetDbForTests, writeJson } from "../bridge/storage";
import { addChapterToVolume, clearPlanOverride } from "../plan/plan";
import { CatalogState, INDEX_KEY, migrateOldCache, mergeCatalog } from "./catalog";
import { DEFAULT_LIMIT_MESSAGE, FRESH_MS, PlanCache, type PlanDeps } from "./plans";

type Answer = { status: number; body?: unknown };

function service(answers: (ids: string[]) => Answer) {
  const asked: string[][] = [];
  const fetchPlans: PlanDeps["fetchPlans"] = async (query) => {
    const ids = query.split(",").map(decodeURIComponent);
    asked.push(ids);
    const a = answers(ids);
    return {
      status: a.status,
      ok: a.status < 300,
      json: async () => (a.body === undefined ? Promise.reject(new Error("no body")) : a.body),
    };
  };
  return { asked, fetchPlans };
}

const planFor = (ids: string[]) => Object.fromEntries(ids.map((id) => [id, [{ n: 1, chapters: [1] }]]));
let now = 1_800_000_000_000;

function cache(fetchPlans: PlanDeps["fetchPlans"]) {
  return new PlanCache({ fetchPlans, dbGet, dbPut, changed: () => {}, now: () => now });
}

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
  resetDbForTests();
  localStorage.clear();
  now = 1_800_000_000_000;
});
afterEach(() => vi.useRealTimers());

describe("plan fetching", () => {
  it("asks in batches of at most 50 and never asks for u-ids or fresh ones", async () => {
    const s = service((ids) => ({ status: 200, body: { plans: planFor(ids), missing: [] } }));
    const c = cache(s.fetchPlans);
    const ids = Array.from({ length: 120 }, (_, i) => String(i + 1));
    await c.ensurePlans([...ids, "u17", "u3", "", "7"]);
    expect(s.asked.map((b) => b.length)).toEqual([50, 50, 20]);
    expect(s.asked.flat()).not.toContain("u17");
    await c.ensurePlans(["5", "u3"]);
    expect(s.asked).toHaveLength(3);
    expect(c.planState({ id: "5" })).toBe("");
  });

  it("stops for the run on 429, with the service's wording or the default", async () => {
    for (const [body, message] of [
      [undefined, DEFAULT_LIMIT_MESSAGE],
      [{ detail: "Enough for today." }, "Enough for today."],
    ] as const) {
      const s = service(() => ({ status: 429, body }));
      const c = cache(s.fetchPlans);
      await c.ensurePlans(Array.from({ length: 60 }, (_, i) => `a${i}`));
      expect(s.asked).toHaveLength(1);
      expect(c.limitMessage).toBe(message);
      expect(c.planState({ id: "a3" })).toBe("limit");
      now += 2 * 24 * 3600 * 1000;
      await c.ensurePlans(["b1"]);
      expect(s.asked).toHaveLength(1);
    }
  });

  it("pauses 60 s after a failure; ids known missing show no error", async () => {
    let fail = true;
    const s = service((ids) => (fail ? { status: 500 } : { status: 200, body: { plans: {}, missing: ids } }));
    const c = cache(s.fetchPlans);
    fail = false;
    await c.ensurePlans(["gone"]);
    fail = true;
    await c.ensurePlans(["x"]);
    expect(c.planState({ id: "x" })).toBe("error");
    expect(c.planState({ id: "gone" })).toBe("");
    now += 59_000;
    await c.ensurePlans(["x", "y"]);
    expect(s.asked).toHaveLength(2);
    now += 2_000;
    fail = false;
    await c.ensurePlans(["x"]);
    expect(s.asked).toHaveLength(3);
    // a missing id is not asked again for two weeks
    await c.ensurePlans(["gone"]);
    expect(s.asked).toHaveLength(3);
    now += FRESH_MS + 1;
    await c.ensurePlans(["gone"]);
    expect(s.asked).toHaveLength(4);
  });

  it("refetches a plan once the updates feed shows a newer one", async () => {
    const s = service((ids) => ({ status: 200, body: { plans: planFor(ids), missing: [] } }));
    const c = cache(s.fetchPlans);
    await c.ensurePlans(["7"]);
    now += 3 * 24 * 3600 * 1000;
    expect(c.isStale("7")).toBe(false);
    c.setUpdates({ "7": { volumePlanUpdatedAt: new Date(now - 1000).toISOString() } });
    await c.refreshStalePlans();
    expect(s.asked).toEqual([["7"], ["7"]]);
  });

  it("keeps plans across a reload through the database", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const s = service((ids) => ({ status: 200, body: { plans: planFor(ids), missing: [] } }));
    const first = cache(s.fetchPlans);
    await first.ensurePlans(["7", "8"]);
    await vi.advanceTimersByTimeAsync(1600);
    vi.useRealTimers();
    const again = cache(s.fetchPlans);
    await again.loaded;
    expect(again.planOf("8")).toEqual([{ n: 1, chapters: [1] }]);
    await again.ensurePlans(["7", "8"]);
    expect(s.asked).toHaveLength(1);
  });
});

describe("catalogue cache", () => {
  it("migrates the old cache: plans half-fresh, index without plans", async () => {
    writeJson("kavrel.catalog", [
      { id: 3, title: "A", volumePlan: [{ n: 1, chapters: [1] }] },
      { id: 4, title: "B" },
    ]);
    writeJson("kavrel.catalog.ts", 5);
    const c = cache(service(() => ({ status: 500 })).fetchPlans);
    migrateOldCache(c, now);
    expect(localStorage.getItem("kavrel.catalog")).toBeNull();
    expect(localStorage.getItem("kavrel.catalog.ts")).toBeNull();
    expect(JSON.parse(localStorage.getItem(INDEX_KEY)!)).toEqual([
      { id: 3, title: "A" },
      { id: 4, title: "B" },
    ]);
    expect(c.plans.get("3")?.at).toBe(now - FRESH_MS / 2);
  });

  it("merges the overlay: edits, plan padding, added series unless the title exists", () => {
    const list = mergeCatalog(
      [
        { id: 1, title: "Blue Harbour" },
        { id: 2, title: "Moth" },
      ],
      {
        added: [
          { id: "u9", title: "blue-harbour!" },
          { id: "u10", title: "New One", contributor: "ann", genres: ["Drama"] },
        ],
        edits: {
          "1": { author: "Kei", volumes: 3, volumePlan: [{ n: 2, chapters: [5, 6] }], altTitles: ["BH"] },
        },
      },
      (id) => (id === "1" ? [{ n: 1, chapters: [1, 2], count: 2, sizeBytes: 9 }] : null),
    );
    expect(list.map((r) => r.title)).toEqual(["Blue Harbour", "Moth", "New One"]);
    expect(list[0]).toMatchObject({ author: "Kei", altTitles: ["BH"] });
    expect(list[0]!.volumePlan).toEqual([
      { n: 1, chapters: [1, 2], count: 2, sizeBytes: 9 },
      { n: 2, chapters: [5, 6], count: 2, sizeBytes: 0 },
      { n: 3, chapters: [], count: 0, sizeBytes: 0 },
    ]);
    expect(list[2]).toMatchObject({ contributed: true, contributor: "ann", genre: "Drama" });
  });

  it("puts the user's plan overrides on the merged list and on plans fetched later", async () => {
    writeJson(INDEX_KEY, [
      { id: 1, title: "Blue Harbour" },
      { id: 2, title: "Moth" },
    ]);
    const plans: Record<string, unknown> = {
      "1": [
        { n: 1, chapters: [1, 2, 3], count: 3 },
        { n: 2, chapters: [4, 5], count: 2 },
      ],
      "2": [
        { n: 1, chapters: [1, 2] },
        { n: 2, chapters: [3, 4] },
      ],
    };
    const s = service((ids) => ({
      status: 200,
      body: { plans: Object.fromEntries(ids.map((id) => [id, plans[id]])) },
    }));
    const state = new CatalogState({
      get: () => Promise.reject(new Error("offline")),
      fetchPlans: s.fetchPlans,
    });
    await state.plans.ensurePlans(["1"]);
    const plan1 = () => state.list.find((r) => r.id === 1)!.volumePlan;
    expect(plan1()).toEqual(plans["1"]);
    addChapterToVolume(1, 4, 1);
    expect(plan1()).toEqual([
      { n: 1, chapters: [1, 2, 3, 4], count: 4 },
      { n: 2, chapters: [5], count: 1 },
    ]);
    expect(state.list[0]).toMatchObject({ catalogPlan: plans["1"], planEdited: 1 });
    // a series whose plan arrives later gets its override too
    addChapterToVolume(2, 3, 1);
    const moth = await state.withPlan({ id: 2, title: "Moth" });
    expect(moth.volumePlan).toEqual([
      { n: 1, chapters: [1, 2, 3] },
      { n: 2, chapters: [4] },
    ]);
    clearPlanOverride(1);
    expect(plan1()).toEqual(plans["1"]);
  });
});
