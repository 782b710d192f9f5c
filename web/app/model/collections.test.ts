import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { setSyncRequest } from "../account/sync";
import {
  ageText,
  CollectionsStore,
  creationTime,
  effectiveSeriesSort,
  matchesSearch,
  mosaic,
  newCollectionId,
  readDoc,
  sortCollections,
  sortSeries,
  storedSeriesSort,
  storedSort,
  type Collection,
  type CollectionsDoc,
} from "./collections";

const stored = () => JSON.parse(localStorage.getItem("kavrel.collections")!) as CollectionsDoc;

function store(signedIn = false, start = 1_800_000_000_000) {
  let t = start;
  const puts: CollectionsDoc[] = [];
  const s = new CollectionsStore({
    signedIn: () => signedIn,
    put: async (doc) => {
      puts.push(doc);
      return true;
    },
    now: () => t,
  });
  return { s, puts, tick: (ms = 1000) => (t += ms), now: () => t };
}

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe("reading the stored document", () => {
  it.each([
    ["missing", null, { status: {}, collections: [], updatedAt: 0 }],
    ["not JSON", "{oops", { status: {}, collections: [], updatedAt: 0 }],
    ["a list", "[1,2]", { status: {}, collections: [], updatedAt: 0 }],
    [
      "wrong parts",
      JSON.stringify({ status: [1], collections: { a: 1 }, updatedAt: "5" }),
      { status: {}, collections: [], updatedAt: 0 },
    ],
    [
      "broken entries",
      JSON.stringify({
        status: { 1: "reading", 2: 7, 3: "" },
        collections: [null, "x", { name: "no id" }, { id: "c1", name: 4, ids: "1", createdAt: "x" }],
        updatedAt: 9,
      }),
      {
        status: { 1: "reading" },
        collections: [{ id: "c1", name: "", ids: [], createdAt: 0, updatedAt: 0 }],
        updatedAt: 9,
      },
    ],
  ])("%s", (_, text, want) => {
    if (text !== null) localStorage.setItem("kavrel.collections", text);
    expect(store().s.snapshot()).toEqual(want);
  });

  it("keeps ids as text and drops repeats", () => {
    expect(readDoc({ collections: [{ id: "c1", name: "A", ids: [1, "1", 2] }] }).collections[0]!.ids).toEqual(
      ["1", "2"],
    );
  });

  it.each([
    ["sort", "kavrel.collections.sort", "name", "name", storedSort],
    ["sort fallback", "kavrel.collections.sort", "bogus", "updated", storedSort],
    ["series sort", "kavrel.collections.seriesSort", "ongoing", "ongoing", storedSeriesSort],
    ["series sort fallback", "kavrel.collections.seriesSort", "", "added", storedSeriesSort],
  ])("stored %s", (_, key, value, want, read) => {
    localStorage.setItem(key, value);
    expect(read()).toBe(want);
  });
});

describe("ids and times", () => {
  it("makes ids of the time and five random characters, and reads the time back", () => {
    const id = newCollectionId(1_700_000_000_000, () => 0.5);
    expect(id).toBe("c" + (1_700_000_000_000).toString(36) + "iiiii");
    expect(creationTime({ id, createdAt: 0 })).toBe(1_700_000_000_000);
  });

  it.each([
    ["its own field first", { id: "c" + (1.6e12).toString(36) + "abcde", createdAt: 42 }, 42],
    ["an old id without the field", { id: "c" + (1.6e12).toString(36) + "abcde", createdAt: 0 }, 1.6e12],
    ["a time before the window", { id: "c" + (1.4e12).toString(36) + "abcde", createdAt: 0 }, 0],
    ["a time after the window", { id: "c" + (4.1e12).toString(36) + "abcde", createdAt: 0 }, 0],
    ["an id of another shape", { id: "favourites", createdAt: 0 }, 0],
  ])("creation time: %s", (_, c, want) => expect(creationTime(c)).toBe(want));
});

describe("changes", () => {
  it("a blank name makes nothing and changes nothing", () => {
    const { s, puts } = store(true);
    const seen = vi.fn();
    s.subscribe(seen);
    expect(s.createCollection("   ")).toBeNull();
    s.renameCollection("nope", "x");
    expect(s.snapshot().updatedAt).toBe(0);
    expect(seen).not.toHaveBeenCalled();
    expect(puts).toEqual([]);
    expect(localStorage.getItem("kavrel.collections")).toBeNull();
  });

  it("every change moves updatedAt on, is stored and, signed in, sent whole", async () => {
    const { s, puts, tick, now } = store(true);
    const id = s.createCollection("  Summer  ")!;
    expect(s.snapshot().collections[0]).toMatchObject({ id, name: "Summer", ids: [], createdAt: now() });
    const steps: [string, () => void][] = [
      ["toggle in", () => s.toggleInCollection(id, 7)],
      ["rename", () => s.renameCollection(id, " Winter ")],
      ["toggle out", () => s.toggleInCollection(id, "7")],
      ["status", () => s.setStatus(7, "reading")],
      ["status cleared", () => s.setStatus("7", null)],
      ["delete", () => s.deleteCollection(id)],
    ];
    for (const [what, step] of steps) {
      const before = s.snapshot().updatedAt;
      tick();
      step();
      expect(s.snapshot().updatedAt, what).toBeGreaterThan(before);
      expect(stored(), what).toEqual(s.snapshot());
    }
    expect(puts).toHaveLength(steps.length + 1);
    expect(puts.at(-1)).toEqual(s.snapshot());
  });

  it("rename and toggle stamp the collection too; two changes in one millisecond still move on", () => {
    const { s, tick, now } = store();
    const id = s.createCollection("A")!;
    tick(5000);
    s.toggleInCollection(id, 1);
    expect(s.snapshot().collections[0]).toMatchObject({ ids: ["1"], updatedAt: now() });
    const t = s.snapshot().updatedAt;
    s.renameCollection(id, "B");
    expect(s.snapshot().collections[0]!.name).toBe("B");
    expect(s.snapshot().updatedAt).toBe(t + 1);
  });

  it("signed out nothing is sent", () => {
    const { s, puts } = store(false);
    s.setStatus(1, "completed");
    expect(puts).toEqual([]);
    expect(s.statusOf(1)).toBe("completed");
  });

  it("keeps the document in memory when storage refuses it", () => {
    const { s } = store();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    s.setStatus(3, "dropped");
    expect(s.statusOf(3)).toBe("dropped");
  });

  it("imports statuses and joins collections by trimmed name in any case", () => {
    localStorage.setItem(
      "kavrel.collections",
      JSON.stringify({
        status: { 1: "reading" },
        collections: [{ id: "c1", name: "favorites ", ids: ["2", "9"], createdAt: 5, updatedAt: 5 }],
        updatedAt: 5,
      }),
    );
    const { s, now } = store();
    s.importBulk({
      status: { 1: "completed", 4: "", 5: "planning" },
      collections: [
        { name: "Favorites", ids: [1, 2] },
        { name: "  ", ids: [3] },
        { name: "Empty", ids: [] },
        { name: " Mecha ", ids: [8, 8, "8"] },
      ],
    });
    const doc = s.snapshot();
    expect(doc.status).toEqual({ 1: "completed", 5: "planning" });
    expect(doc.collections).toHaveLength(2);
    expect(doc.collections[0]).toMatchObject({
      id: "c1",
      name: "favorites ",
      ids: ["2", "9", "1"],
      updatedAt: now(),
    });
    expect(doc.collections[1]).toMatchObject({ name: "Mecha", ids: ["8"], createdAt: now() });
  });
});

describe("sign-in", () => {
  afterEach(() => setSyncRequest(() => Promise.reject(new Error("off"))));

  it.each([
    ["a newer account document replaces this one", 9_000, "pulled"],
    ["an older one gets this one", 10, "pushed"],
  ])("%s", async (_, theirs, outcome) => {
    const puts: unknown[] = [];
    setSyncRequest(async (_path, options) => {
      if (options?.method === "PUT") return (puts.push(JSON.parse(options.body!)), {});
      return { status: { 5: "dropped" }, collections: [], updatedAt: theirs };
    });
    const { s } = store(false, 1000);
    s.setStatus(1, "reading");
    const seen = vi.fn();
    s.subscribe(seen);
    await s.syncAtSignIn();
    if (outcome === "pulled") {
      expect(s.snapshot()).toEqual({ status: { 5: "dropped" }, collections: [], updatedAt: 9000 });
      expect(seen).toHaveBeenCalled();
    } else {
      expect(s.statusOf(1)).toBe("reading");
      expect(puts).toEqual([{ status: { 1: "reading" }, collections: [] }]);
    }
  });
});

const col = (id: string, name: string, createdAt: number, updatedAt: number, n = 0): Collection => ({
  id,
  name,
  ids: Array.from({ length: n }, (_, i) => String(i)),
  createdAt,
  updatedAt,
});

describe("collection sorts", () => {
  const old = "c" + (1.6e12).toString(36) + "aaaaa";
  const list = [
    col("a", "Zeta", 300, 300, 2),
    col("b", "élan", 100, 900, 5),
    col(old, "Volume 10", 0, 0, 1),
    col("d", "volume 9", 300, 400, 0),
    col("e", "Alpha", 200, 200, 3),
  ];
  const names = (sort: Parameters<typeof sortCollections>[1]) =>
    sortCollections(list, sort).map((c) => c.name);
  it.each([
    ["updated", ["Volume 10", "élan", "volume 9", "Zeta", "Alpha"]],
    ["oldest", ["élan", "Alpha", "Zeta", "volume 9", "Volume 10"]],
    // equal times (Zeta, volume 9) come in reverse order
    ["newest", ["Volume 10", "volume 9", "Zeta", "Alpha", "élan"]],
    ["name", ["Alpha", "élan", "volume 9", "Volume 10", "Zeta"]],
    ["nameDesc", ["Zeta", "Volume 10", "volume 9", "élan", "Alpha"]],
    ["size", ["élan", "Alpha", "Zeta", "Volume 10", "volume 9"]],
    ["sizeAsc", ["volume 9", "Volume 10", "Zeta", "Alpha", "élan"]],
  ] as const)("%s", (sort, want) => expect(names(sort)).toEqual(want));
});

describe("series lists", () => {
  const s = [
    { id: 1, title: "banana", vols: 3, chaps: 10, status: "Completed", author: "Ann Lee" },
    { id: 2, title: "Apple", vols: 0, chaps: 40, status: "Ongoing", altTitles: ["Ringo"] },
    { id: 3, title: "cherry", vols: 3, chaps: 5, status: "Ongoing", titleRomaji: "Sakuranbo" },
  ];
  it.each([
    ["added", [1, 2, 3]],
    ["title", [2, 1, 3]],
    ["volumes", [1, 3, 2]],
    ["chapters", [2, 1, 3]],
    ["ongoing", [2, 3, 1]],
  ] as const)("%s", (sort, want) => expect(sortSeries(s, sort).map((r) => r.id)).toEqual(want));

  it("a status list shows Title A–Z for Date added", () => {
    expect(effectiveSeriesSort("added", true)).toBe("title");
    expect(effectiveSeriesSort("added", false)).toBe("added");
    expect(effectiveSeriesSort("volumes", true)).toBe("volumes");
  });

  it.each([
    ["ANA", [1]],
    ["ringo", [2]],
    ["sakura", [3]],
    ["ann", [1]],
    ["", [1, 2, 3]],
    ["zzz", []],
  ])("search %j", (q, want) => expect(s.filter((r) => matchesSearch(r, q)).map((r) => r.id)).toEqual(want));
});

describe("ages and mosaics", () => {
  it.each([
    [0, "just now"],
    [59_999, "just now"],
    [60_000, "1m ago"],
    [3_599_000, "59m ago"],
    [3_600_000, "1h ago"],
    [86_400_000, "1d ago"],
    [7 * 86_400_000, "1w ago"],
    [29 * 86_400_000, "4w ago"],
    [30 * 86_400_000, "1mo ago"],
    [364 * 86_400_000, "12mo ago"],
    [365 * 86_400_000, "1y ago"],
    [-5000, "just now"],
  ])("%d ms: %s", (ms, want) => expect(ageText(ms)).toBe(want));

  it.each([
    [[], "empty", []],
    [["a"], "one", ["a"]],
    [["a", "b"], "two", ["a", "b"]],
    [["a", "b", "c"], "grid", ["a", "b", "c", null]],
    [["a", "b", "c", "d", "e"], "grid", ["a", "b", "c", "d"]],
  ])("%j", (series, kind, cells) => expect(mosaic(series)).toEqual({ kind, cells }));
});
