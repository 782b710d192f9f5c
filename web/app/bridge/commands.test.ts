import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import * as commands from "./commands";
import * as tools from "./toolCommands";
import { resetJobsForTests } from "./jobs";
import { installFakeBridge, removeFakeBridge, type Handler } from "../testing/fakeBridge";

const c = { ...commands, ...tools };

beforeEach(() => {
  localStorage.clear();
  resetJobsForTests();
});
afterEach(() => {
  removeFakeBridge();
  vi.restoreAllMocks();
});

const failing: Handler = () => {
  throw "disk on fire";
};

describe("outside the desktop shell", () => {
  it("answers the neutral values and sends nothing", async () => {
    expect(await c.cpuCount()).toBe(1);
    expect(await c.libraryRootInfo(["/a"])).toEqual({});
    expect(await c.seriesThumbUrls(["/a"])).toEqual([]);
    expect(await c.chapterNumbers("/a")).toBeNull();
    expect(await c.optimizeTarget("/a")).toEqual({ dir: "/a", volumes: 0 });
    expect(await c.thumbCacheStats()).toEqual({ limit_mb: 2048, used_mb: 0 });
    expect(await c.organizeSeries("/a", 5, "cbz")).toEqual([]);
    expect(await c.addVolumeCovers("/a")).toEqual({ added: 0, total: 0 });
    expect(await c.flowMovePath("/a", "/b")).toBe("/a");
    expect(await c.flowFreeSpace("/a")).toBe(0);
    expect(await c.chooseFolder()).toBe("");
    expect(await c.dedupPageImage({ chapterPath: "/a", entry: "1.jpg", inArchive: false })).toBe("");
  });
});

describe("inside the desktop shell", () => {
  it("skips the call when a required argument is empty", async () => {
    const { calls } = installFakeBridge({});
    expect(await c.libraryRootInfo(["", ""])).toEqual({});
    expect(await c.deleteSeries("/root", [])).toEqual([]);
    expect(await c.looseChapterSeries([""])).toEqual([]);
    expect(await c.organizeByPlan("/s", [], "cbz")).toEqual([]);
    expect(await c.planCompleteness("/s", [])).toEqual([]);
    expect(calls).toEqual([]);
  });

  it("swallows into the table's value or propagates the back end's message", async () => {
    installFakeBridge({
      cpu_count: failing,
      series_thumb_urls: failing,
      thumb_cache_stats: failing,
      optimize_target: failing,
      scan_series: failing,
      list_subfolders: failing,
      chapter_numbers: failing,
      flow_free_space: failing,
      take_open_files: failing,
    });
    localStorage.setItem("kavrel.thumbs.limitMb", "4096");
    expect(await c.cpuCount()).toBe(1);
    expect(await c.seriesThumbUrls(["/a"])).toEqual([]);
    expect(await c.thumbCacheStats()).toEqual({ limit_mb: 4096, used_mb: 0 });
    expect(await c.optimizeTarget("/s")).toEqual({ dir: "/s", volumes: 0 });
    expect(await c.chapterNumbers("/s")).toBeNull();
    expect(await c.flowFreeSpace("/s")).toBe(0);
    expect(await c.takeOpenFiles()).toEqual([]);
    await expect(c.scanSeries("/s")).rejects.toThrow("disk on fire");
    await expect(c.listSubfolders("/s")).rejects.toThrow("disk on fire");
    await expect(c.libraryScanBegin()).resolves.toBeUndefined();
  });

  it("keys the roots' probe by path and drops empty roots", async () => {
    const { calls } = installFakeBridge({
      library_root_info: ({ roots }) =>
        (roots as string[]).map((path) => ({ path, network: false, online: true, fs: "" })),
    });
    const info = await c.libraryRootInfo(["/a", "", "/b"]);
    expect(calls[0]!.args).toEqual({ roots: ["/a", "/b"] });
    expect(Object.keys(info)).toEqual(["/a", "/b"]);
    expect(info["/b"]!.online).toBe(true);
  });

  it("normalises the optimizer's and the duplicate scan's arguments", () => {
    const cases: [tools.OptimizeOptions, Partial<ReturnType<typeof c.optimizeArgs>>][] = [
      [
        { format: "webp" },
        { maxWidth: 0, maxHeight: 0, quality: 80, threads: 0, grayscale: false, only: null },
      ],
      [
        { format: "webp", maxWidth: "-5", maxHeight: "abc", quality: 0 },
        { maxWidth: 0, maxHeight: 0, quality: 80 },
      ],
      [
        { format: "avif", quality: 250, threads: -2, grayscale: "yes" },
        { quality: 100, threads: 0, grayscale: false },
      ],
      [
        { format: "avif", quality: "-3", only: [] },
        { quality: 1, only: null },
      ],
      [
        { format: "avif", quality: 55, only: ["v1.cbz"], grayscale: true },
        { quality: 55, only: ["v1.cbz"], grayscale: true },
      ],
    ];
    for (const [options, expected] of cases) expect(c.optimizeArgs("/s", options)).toMatchObject(expected);

    localStorage.setItem("kavrel.dedup.threads", "3");
    expect(c.dedupArgs("/s", { exact: 1, similar: true })).toEqual({
      path: "/s",
      exact: false,
      similar: true,
      threshold: 5,
      threads: 3,
    });
    expect(c.dedupArgs("/s", { threshold: 99 }).threshold).toBe(64);
    expect(c.dedupArgs("/s", { threshold: "x" }).threshold).toBe(5);
    localStorage.setItem("kavrel.dedup.threads", "-4");
    expect(c.dedupArgs("/s", {}).threads).toBe(0);
  });

  it("sends the argument records the commands expect", async () => {
    const { calls } = installFakeBridge({
      delete_series: () => [],
      net_mount: () => "/mnt",
      set_volume_cover: () => ({}),
      flow_write_metadata: () => null,
      preview_optimization: () => null,
      "plugin:dialog|open": () => "/picked",
    });
    await c.deleteSeries(["/r", ""], ["/r/s"]);
    await c.netMount("smb://x/share", "");
    await c.setVolumeCover("/s", [0], { url: "https://u" }, "T");
    await c.flowWriteMetadata("/s", { a: 1 });
    await c.previewOptimization("/s", { format: "webp", maxWidth: "x", quality: "0" });
    expect(await c.chooseCoverImage()).toBe("/picked");
    expect(calls.filter((x) => x.cmd !== "set_keep_awake").map((x) => x.args)).toEqual([
      { libraryRoots: ["/r"], paths: ["/r/s"] },
      { url: "smb://x/share", user: null },
      { path: "/s", indices: [0], url: "https://u", file: null, title: "T" },
      { seriesPath: "/s", jsonText: '{\n  "a": 1\n}' },
      { path: "/s", format: "webp", maxWidth: 0, maxHeight: 0, quality: 80, grayscale: false },
      {
        options: {
          multiple: false,
          title: "Choose a cover image",
          filters: [{ name: "Images", extensions: ["jpg", "jpeg", "png", "webp", "gif", "bmp"] }],
        },
      },
    ]);
  });

  it("falls back from open_folder to revealing the folder, and only logs", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { calls } = installFakeBridge({
      open_folder: failing,
      "plugin:opener|reveal_item_in_dir": failing,
    });
    await expect(c.openFolder("/s")).resolves.toBeUndefined();
    expect(calls.map((x) => x.cmd)).toEqual(["open_folder", "plugin:opener|reveal_item_in_dir"]);
    expect(warn.mock.calls.map((w) => w[0])).toEqual([
      "open_folder failed, revealing instead:",
      "reveal folder failed:",
    ]);
  });

  it("forwards a job's progress while its command runs, then stops listening", async () => {
    let finish!: (v: unknown) => void;
    const fake = installFakeBridge({ organize_series: () => new Promise((r) => (finish = r)) });
    const seen: unknown[] = [];
    const job = c.organizeSeries("/lib/Series/", 5, "cbz", "", (p) => seen.push(p));
    await vi.waitFor(() => expect(fake.listeners.size).toBe(1));
    fake.bridge.emit("organize:progress", { done: 50, total: 100, label: "VOL.01" });
    finish([{ n: "01" }]);
    expect(await job).toEqual([{ n: "01" }]);
    expect(seen).toEqual([{ done: 50, total: 100, label: "VOL.01" }]);
    expect(fake.listeners.size).toBe(0);
  });
});
