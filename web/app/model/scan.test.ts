import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import {
  cardColour,
  kanjiOf,
  resetScanForTests,
  runLibraryScan,
  stopScan,
  toRecord,
  type ScannedSeries,
} from "./scan";
import { resetRootInfoForTests } from "../roots/store";
import { readLibraryCacheSync, resetDbForTests } from "../bridge/storage";
import { installFakeBridge, removeFakeBridge, type Handler } from "../testing/fakeBridge";

const series = (root: string, name: string, extra: Partial<ScannedSeries> = {}): ScannedSeries => ({
  id: name.toLowerCase(),
  title: name,
  path: `${root}/${name}`,
  chapters: 3,
  vols: 0,
  mtime: 1,
  entries: 3,
  ...extra,
});

interface Disk {
  [root: string]: { [name: string]: { mtime: number; entries: number; record: ScannedSeries | null } };
}

/** A back end over a map of roots to series folders; records are what the fast pass returns. */
function fakeBackEnd(disk: Disk, extra: Record<string, Handler> = {}) {
  const nameOf = (p: string) => p.slice(p.lastIndexOf("/") + 1);
  const rootOf = (p: string) => p.slice(0, p.lastIndexOf("/"));
  return installFakeBridge({
    library_scan_begin: () => null,
    library_scan_stop: () => null,
    library_root_info: ({ roots }) =>
      (roots as string[]).map((path) => ({ path, network: false, online: path in disk, fs: "" })),
    scan_library_stat: ({ root }) => {
      const folders = disk[root as string];
      if (!folders) throw "Not a folder";
      return Object.entries(folders).map(([name, f]) => ({
        path: `${root}/${name}`,
        mtime: f.mtime,
        entries: f.entries,
      }));
    },
    scan_series_paths_shallow: ({ paths }) =>
      (paths as string[]).map((p) => disk[rootOf(p)]?.[nameOf(p)]?.record).filter(Boolean),
    scan_series_paths: ({ paths }) =>
      (paths as string[]).map((p) => ({ ...disk[rootOf(p)]![nameOf(p)]!.record!, chapters_pending: false })),
    ...extra,
  });
}

const folder = (record: ScannedSeries | null, mtime = 1, entries = 3) => ({ mtime, entries, record });
const shallowCalls = (calls: { cmd: string; args: Record<string, unknown> }[]) =>
  calls.filter((c) => c.cmd === "scan_series_paths_shallow").flatMap((c) => c.args.paths as string[]);

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
  resetDbForTests();
});
afterEach(() => {
  removeFakeBridge();
  localStorage.clear();
  resetScanForTests();
  resetRootInfoForTests();
});

describe("series records", () => {
  it("picks the card colour by the 31-multiplier hash modulo 2^32", () => {
    const reference = (id: string) => {
      let h = 0n;
      for (const c of id) h = (h * 31n + BigInt(c.charCodeAt(0))) % 2n ** 32n;
      return Number(h % 12n);
    };
    const palette = [
      "#2b3340",
      "#3a2a2c",
      "#233028",
      "#2e2838",
      "#322a1e",
      "#33271f",
      "#34262e",
      "#25303a",
      "#322a22",
      "#243038",
      "#283324",
      "#322d22",
    ];
    for (const id of ["ab", "one-piece", "a-very-long-series-name-that-overflows-32-bits", "進撃"])
      expect(cardColour(id)).toBe(palette[reference(id)]);
  });

  it.each([
    ["進撃の巨人", "進"],
    ["Vol 1 ｶﾀｶﾅ", "ｶ"],
    ["  berserk", "B"],
    ["", "?"],
  ])("kanji of %j is %j", (title, kanji) => expect(kanjiOf(title)).toBe(kanji));

  it("accepts both spellings of the back end's flags", () => {
    const r = toRecord({ ...series("/r", "A"), chaptersPending: true, volume_archives: true }, "/r");
    expect(r).toMatchObject({
      chaptersPending: true,
      volumeArchives: true,
      volumesEstimated: false,
      organizedFormats: [],
    });
  });
});

describe("runLibraryScan", () => {
  it("reads only new or changed series; two equal slugs across roots stay apart across re-scans", async () => {
    const disk: Disk = {
      "/a": { Same: folder(series("/a", "Same", { id: "same" })), Old: folder(series("/a", "Old")) },
      "/b": { Same: folder(series("/b", "Same", { id: "same" })) },
    };
    const { calls } = fakeBackEnd(disk);
    const first = await runLibraryScan(["/a", "/b"]);
    expect(first.map((s) => [s.path, s.id])).toEqual([
      ["/a/Old", "old"],
      ["/a/Same", "same"],
      ["/b/Same", "same-2"],
    ]);
    expect(readLibraryCacheSync<{ path: string }>()!.map((s) => s.path)).toHaveLength(3);
    calls.length = 0;
    disk["/a"]!.Old = folder(series("/a", "Old", { chapters: 4 }), 2, 4);
    const second = await runLibraryScan(["/a", "/b"]);
    expect(shallowCalls(calls)).toEqual(["/a/Old"]);
    expect(second.map((s) => s.id)).toEqual(["old", "same", "same-2"]);
    expect(second[0]!.chapters).toBe(4);
  });

  it("coalesces three requests during a scan into one follow-up with the last roots and force", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const disk: Disk = { "/a": { A: folder(series("/a", "A")) }, "/b": { B: folder(series("/b", "B")) } };
    const { calls } = fakeBackEnd(disk, { library_scan_begin: () => gate });
    const running = runLibraryScan(["/a"]);
    const f1 = runLibraryScan(["/a"], undefined, { force: true });
    const f2 = runLibraryScan(["/a", "/b"]);
    const f3 = runLibraryScan(["/a"]);
    release();
    await running;
    calls.length = 0;
    const [r1, r2, r3] = await Promise.all([f1, f2, f3]);
    expect(r1).toBe(r2);
    expect(r2).toBe(r3);
    expect(calls.filter((c) => c.cmd === "library_scan_begin")).toHaveLength(1);
    // The last roots, and forced: A is read again although it did not change.
    expect(r3.map((s) => s.path)).toEqual(["/a/A"]);
    expect(shallowCalls(calls)).toEqual(["/a/A"]);
  });

  it("a stop during the fast pass keeps every cached series, of roots not yet visited too", async () => {
    const disk: Disk = {
      "/a": { A1: folder(series("/a", "A1")) },
      "/b": { B1: folder(series("/b", "B1")) },
    };
    fakeBackEnd(disk);
    await runLibraryScan(["/a", "/b"]);
    disk["/a"]!.A2 = folder(series("/a", "A2"));
    disk["/b"]!.B1 = folder(series("/b", "B1"), 5, 5);
    fakeBackEnd(disk, {
      scan_library_stat: ({ root }) => {
        if (root === "/a") stopScan();
        return Object.entries(disk[root as string]!).map(([n, f]) => ({
          path: `${root}/${n}`,
          mtime: f.mtime,
          entries: f.entries,
        }));
      },
    });
    const list = await runLibraryScan(["/a", "/b"]);
    expect(list.map((s) => s.path)).toEqual(["/a/A1", "/b/B1"]);
  });

  it("a failed fast pass of one root records none of its folders as empty", async () => {
    const disk: Disk = { "/a": { New: folder(series("/a", "New")) }, "/b": { Gone: folder(null) } };
    fakeBackEnd(disk, {
      scan_series_paths_shallow: ({ root }) => {
        if (root === "/a") throw "the share went away";
        return [];
      },
    });
    expect(await runLibraryScan(["/a", "/b"])).toEqual([]);
    expect(JSON.parse(localStorage.getItem("kavrel.library.empty")!)).toEqual({
      "/b/Gone": { mtime: 1, entries: 3 },
    });
    const { calls } = fakeBackEnd(disk);
    const list = await runLibraryScan(["/a", "/b"]);
    expect(list.map((s) => s.path)).toEqual(["/a/New"]);
    // the empty folder is not read again until its stat changes
    expect(shallowCalls(calls)).toEqual(["/a/New"]);
  });

  it("keeps an offline root's cached series, marked offline", async () => {
    const disk: Disk = { "/nas": { S: folder(series("/nas", "S")) } };
    fakeBackEnd(disk);
    await runLibraryScan(["/nas"]);
    fakeBackEnd({});
    const list = await runLibraryScan(["/nas"]);
    expect(list.map((s) => [s.path, s.offline])).toEqual([["/nas/S", true]]);
  });

  it("runs the full pass for series whose chapters are pending", async () => {
    const disk: Disk = { "/a": { Z: folder(series("/a", "Z", { chapters: 0, chapters_pending: true })) } };
    const { calls } = fakeBackEnd(disk);
    const list = await runLibraryScan(["/a"]);
    expect(calls.filter((c) => c.cmd === "scan_series_paths").map((c) => c.args.paths)).toEqual([["/a/Z"]]);
    expect(list[0]).toMatchObject({ chaptersPending: false, chapters: 0 });
  });
});

describe("watcherRescan", () => {
  it("defers behind running library work and re-scans once when the queue drains", async () => {
    const { runJob } = await import("../bridge/jobs");
    const { storeRoots } = await import("../roots/store");
    const { watcherRescan } = await import("./scan");
    storeRoots(["/a"]);
    const { calls } = fakeBackEnd({ "/a": { A: folder(series("/a", "A")) } });
    let finish!: () => void;
    const job = runJob("organize", "Organize A", () => new Promise<void>((r) => (finish = r)));
    const replaced: unknown[][] = [];
    const target = { replace: (list: unknown[]) => replaced.push(list) };
    await watcherRescan(target);
    await watcherRescan(target);
    await watcherRescan(target);
    expect(calls.filter((c) => c.cmd === "library_scan_begin")).toHaveLength(0);
    finish();
    await job;
    // The deferred scan runs after the queue drains; a loaded machine may take its time.
    await vi.waitFor(() => expect(replaced).toHaveLength(1), { timeout: 5000 });
    await new Promise((r) => setTimeout(r, 50));
    expect(calls.filter((c) => c.cmd === "library_scan_begin")).toHaveLength(1);
    expect(replaced).toHaveLength(1);
  });
});
