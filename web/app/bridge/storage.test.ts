import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import {
  clearCatalogCache,
  clearReadingProgress,
  dbGet,
  dbPut,
  forgetLibrary,
  keyOwner,
  loadLibraryCache,
  readFlagOff,
  readFlagOn,
  readJson,
  readNumber,
  resetDbForTests,
  saveLibraryCache,
  writeFlag,
  writeText,
} from "./storage";

beforeEach(() => {
  localStorage.clear();
  resetDbForTests();
  globalThis.indexedDB = new IDBFactory();
});
afterEach(() => vi.restoreAllMocks());

describe("guarded reads", () => {
  const cases: [string, string | null, () => unknown, unknown][] = [
    ["on-by-default flag, missing", null, () => readFlagOn("k"), true],
    ['on-by-default flag, "0"', "0", () => readFlagOn("k"), false],
    ['on-by-default flag, "false"', "false", () => readFlagOn("k"), true],
    ["off-by-default flag, missing", null, () => readFlagOff("k"), false],
    ['off-by-default flag, "1"', "1", () => readFlagOff("k"), true],
    ['off-by-default flag, "true"', "true", () => readFlagOff("k"), false],
    ["number in range", "0.4", () => readNumber("k", 0.5, { min: 0.1, max: 0.9 }), 0.4],
    ["number above range", "0.95", () => readNumber("k", 0.5, { min: 0.1, max: 0.9 }), 0.5],
    ["number not a number", "abc", () => readNumber("k", 0.5), 0.5],
    ["number empty", "", () => readNumber("k", 7), 7],
    ["number not whole", "1.5", () => readNumber("k", 2, { integer: true }), 2],
    ["broken JSON", "{nope", () => readJson("k", ["d"], "array"), ["d"]],
    ["object where an array is wanted", '{"a":1}', () => readJson("k", [], "array"), []],
    ["array where an object is wanted", "[1]", () => readJson("k", { d: 1 }, "object"), { d: 1 }],
    ["null where an object is wanted", "null", () => readJson("k", { d: 1 }, "object"), { d: 1 }],
    ["array as wanted", "[1,2]", () => readJson("k", [], "array"), [1, 2]],
  ];
  it.each(cases)("%s", (_name, stored, read, expected) => {
    if (stored !== null) localStorage.setItem("k", stored);
    expect(read()).toEqual(expected);
  });

  it("gives defaults and drops writes when the storage throws", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("blocked");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    expect(readFlagOn("k")).toBe(true);
    expect(readNumber("k", 3)).toBe(3);
    expect(readJson("k", [1], "array")).toEqual([1]);
    expect(() => writeFlag("k", true)).not.toThrow();
    expect(writeText("k", "v")).toBe(false);
  });

  it("writes flags as 1 and 0 and refuses the service passwords", () => {
    writeFlag("kavrel.share.enabled", true);
    writeFlag("kavrel.system.keepAwake", false);
    expect(localStorage.getItem("kavrel.share.enabled")).toBe("1");
    expect(localStorage.getItem("kavrel.system.keepAwake")).toBe("0");
    expect(writeText("kavrel.opds.pass", "hunter2")).toBe(false);
    expect(writeText("kavrel.suwayomi.pass", "hunter2")).toBe(false);
    expect(localStorage.length).toBe(2);
  });

  it("finds each key's owner: exact keys before prefixes, run-time tracker keys", () => {
    expect(keyOwner("kavrel.library")).toBe("library scan");
    expect(keyOwner("kavrel.library.sort")).toBe("library page");
    expect(keyOwner("kavrel.theme.backdrop")).toBe("backdrop");
    expect(keyOwner("kavrel.theme.font")).toBe("theme");
    expect(keyOwner("kavrel.kitsu.queue")).toBe("trackers");
    expect(keyOwner("kavrel.reader.series.abc")).toBe("reader");
    expect(keyOwner("kavrel.unknown")).toBeNull();
  });
});

describe("indexed database", () => {
  it("opens the database once for every caller", async () => {
    const open = vi.spyOn(globalThis.indexedDB, "open");
    await Promise.all([dbPut("a", [1]), dbGet("a"), dbGet("b")]);
    await dbPut("c", { x: [1, { y: "z" }] });
    expect(open).toHaveBeenCalledTimes(1);
    expect(await dbGet("a")).toEqual([1]);
    expect(await dbGet("missing")).toBeNull();
    expect(await dbGet("c")).toEqual({ x: [1, { y: "z" }] });
  });

  it("fails with the store's texts and tries again after a failed open", async () => {
    const saved = globalThis.indexedDB;
    // @ts-expect-error: indexed storage missing altogether
    globalThis.indexedDB = undefined;
    await expect(dbGet("a")).rejects.toThrow("indexedDB unavailable");
    globalThis.indexedDB = saved;

    const blocked = vi.spyOn(saved, "open").mockImplementationOnce(() => {
      const request = {} as IDBOpenDBRequest;
      queueMicrotask(() => request.onblocked?.(new Event("blocked") as IDBVersionChangeEvent));
      return request;
    });
    await expect(dbGet("a")).rejects.toThrow("indexedDB open blocked");
    blocked.mockImplementationOnce(() => {
      const request = { error: null } as unknown as IDBOpenDBRequest;
      queueMicrotask(() => request.onerror?.(new Event("error")));
      return request;
    });
    await expect(dbPut("a", 1)).rejects.toThrow("indexedDB open failed");
    await dbPut("a", 2); // the failed opens were forgotten
    expect(await dbGet("a")).toBe(2);
  });
});

describe("library cache", () => {
  it("prefers the database copy, even an empty list", async () => {
    localStorage.setItem("kavrel.library", JSON.stringify([{ id: "ls" }]));
    await dbPut("library", []);
    expect(await loadLibraryCache()).toEqual([]);
  });

  it("falls back to local storage and copies a non-empty list into the database", async () => {
    localStorage.setItem("kavrel.library", JSON.stringify([{ id: "ls" }]));
    expect(await loadLibraryCache()).toEqual([{ id: "ls" }]);
    await vi.waitFor(async () => expect(await dbGet("library")).toEqual([{ id: "ls" }]));
    localStorage.setItem("kavrel.library", "not json");
    await dbPut("library", null);
    expect(await loadLibraryCache()).toBeNull();
  });

  it("with a full local storage drops the catalogue keys and still writes the database", async () => {
    for (const k of ["kavrel.catalog.index", "kavrel.catalog", "kavrel.catalog.ts", "kavrel.theme"])
      localStorage.setItem(k, "x");
    const real = Storage.prototype.setItem;
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, k: string, v: string) {
      if (k === "kavrel.library") throw new DOMException("full", "QuotaExceededError");
      real.call(this, k, v);
    });
    await saveLibraryCache([{ id: "a" }]);
    expect(localStorage.getItem("kavrel.catalog")).toBeNull();
    expect(localStorage.getItem("kavrel.catalog.index")).toBeNull();
    expect(localStorage.getItem("kavrel.catalog.ts")).toBeNull();
    expect(localStorage.getItem("kavrel.theme")).toBe("x");
    expect(await dbGet("library")).toEqual([{ id: "a" }]);
  });

  it("logs a failed database write and never rejects", async () => {
    // @ts-expect-error: indexed storage missing altogether
    globalThis.indexedDB = undefined;
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await expect(saveLibraryCache([{ id: "a" }])).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledWith("Could not save the library cache to IndexedDB:", expect.any(Error));
    expect(localStorage.getItem("kavrel.library")).toBe('[{"id":"a"}]');
  });

  it("resets count the keys that were there", () => {
    expect(clearCatalogCache()).toBe(0);
    localStorage.setItem("kavrel.catalog", "[]");
    localStorage.setItem("kavrel.library", "[]");
    localStorage.setItem("kavrel.root", "/m");
    localStorage.setItem("kavrel.progress", "{}");
    expect(clearCatalogCache()).toBe(2);
    expect(forgetLibrary()).toBe(1);
    expect(clearReadingProgress()).toBe(1);
    expect(localStorage.length).toBe(0);
  });
});
