import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { resetJobsForTests } from "../../app/bridge/jobs";
import { installFakeBridge, removeFakeBridge, type Handler } from "../../app/testing/fakeBridge";
import { currentToasts } from "../../app/pieces/toasts";
import {
  chooseOptimizeCandidate,
  chooseOptimizeFolder,
  optimizeState,
  resetOptimizeForTests,
  runOptimize,
  runOptimizeAll,
  runOptimizeSelected,
  saveOptimizeProfile,
  setOptFormat,
  setOptOnly,
  setOptQuality,
  undoOptimizeHistory,
} from "./controller";

const result = (dir: string, extra: Record<string, unknown> = {}) => ({
  output_dir: `${dir}/optimized images (webp)`,
  files: 4,
  images: 4,
  skipped: 0,
  failed: 0,
  cancelled: false,
  input_bytes: 1000,
  output_bytes: 600,
  volumes: [],
  ...extra,
});

function bridge(extra: Record<string, Handler> = {}) {
  return installFakeBridge({
    analyze_images: () => ({
      files: 4,
      total_bytes: 1000,
      average_bytes: 250,
      dimensions: [{ width: 1800, height: 2600, files: 4 }],
    }),
    preview_optimization: () => ({ samples: [], input_bytes: 100, output_bytes: 60 }),
    optimize_units: () => [],
    optimize_images: ({ path }) => result(path as string),
    undo_optimize: () => null,
    ...extra,
  });
}

const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

beforeEach(() => {
  localStorage.clear();
  resetJobsForTests();
  resetOptimizeForTests();
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeBridge();
});

it("sends one preview after three quick quality changes", async () => {
  vi.useFakeTimers();
  const { calls } = bridge();
  await chooseOptimizeCandidate({ path: "/l/A" });
  await vi.advanceTimersByTimeAsync(500);
  expect(optimizeState()).toMatchObject({ optQuality: 82, optWidth: 0, optPreviewing: false });
  const before = calls.filter((c) => c.cmd === "preview_optimization").length;
  setOptQuality(60);
  await vi.advanceTimersByTimeAsync(150);
  setOptQuality(70);
  await vi.advanceTimersByTimeAsync(150);
  setOptQuality(75);
  expect(optimizeState().optPreviewing).toBe(true);
  await vi.advanceTimersByTimeAsync(399);
  expect(calls.filter((c) => c.cmd === "preview_optimization")).toHaveLength(before);
  await vi.advanceTimersByTimeAsync(1);
  await settle();
  const sent = calls.filter((c) => c.cmd === "preview_optimization");
  expect(sent).toHaveLength(before + 1);
  expect(sent.at(-1)!.args).toMatchObject({ path: "/l/A", quality: 75 });
  expect(optimizeState()).toMatchObject({ optPreviewing: false, optPreview: { input_bytes: 100 } });
});

it("applies only the latest preview's answer, and keeps encoding until it comes", async () => {
  vi.useFakeTimers();
  const answers: ((v: unknown) => void)[] = [];
  bridge({ preview_optimization: () => new Promise((r) => answers.push(r)) });
  await chooseOptimizeCandidate({ path: "/l/A" });
  await vi.advanceTimersByTimeAsync(400);
  setOptQuality(50);
  await vi.advanceTimersByTimeAsync(400);
  setOptQuality(60);
  // An answer that comes while a newer sample waits to start is not shown.
  answers[1]!({ samples: [], input_bytes: 50, output_bytes: 40 });
  await settle();
  expect(optimizeState()).toMatchObject({ optPreviewing: true, optPreview: null });
  await vi.advanceTimersByTimeAsync(400);
  expect(answers).toHaveLength(3);
  answers[2]!({ samples: [], input_bytes: 10, output_bytes: 5 });
  await settle();
  answers[0]!({ samples: [], input_bytes: 99, output_bytes: 98 });
  await settle();
  expect(optimizeState()).toMatchObject({ optPreviewing: false, optPreview: { input_bytes: 10 } });
});

it("records chosen units under their sorted keys and as picked", async () => {
  const { calls } = bridge();
  await chooseOptimizeCandidate({ path: "/l/A" });
  setOptOnly(["v4.cbz", "v2.cbz"]);
  await runOptimize();
  expect(calls.find((c) => c.cmd === "optimize_images")!.args).toMatchObject({
    only: ["v2.cbz", "v4.cbz"],
    quality: 82,
  });
  expect(optimizeState().optSavings["/l/A"]).toMatchObject({
    input: 1000,
    output: 600,
    parts: { "v2.cbz|v4.cbz": { input: 1000 } },
  });
  expect(optimizeState().optHistory[0]).toMatchObject({ picked: 2, path: "/l/A", title: "A", files: 4 });
  expect(currentToasts().at(-1)!.message).toBe("Optimized 4 files · saved 40%.");
});

it("a stopped run says how far it got and records nothing", async () => {
  bridge({ optimize_images: ({ path }) => result(path as string, { cancelled: true, files: 2 }) });
  await chooseOptimizeCandidate({ path: "/l/A" });
  await runOptimize();
  expect(currentToasts().at(-1)!.message).toBe("Optimize stopped · 2 done. Press Optimize to resume.");
  expect(optimizeState().optHistory).toEqual([]);
  expect(optimizeState().optResult?.cancelled).toBe(true);
});

describe("queues", () => {
  it("over a folder's candidates ends at the first failure", async () => {
    const { calls } = bridge({
      organize_candidates: () => [
        { title: "A", path: "/l/A", chapters: 1, organized: false },
        { title: "B", path: "/l/B", chapters: 1, organized: false },
        { title: "C", path: "/l/C", chapters: 1, organized: false },
      ],
      optimize_images: ({ path }) => {
        if (path === "/l/B") throw "Choose WebP or AVIF output";
        return result(path as string);
      },
      "plugin:dialog|open": () => "/l",
    });
    await chooseOptimizeFolder();
    await runOptimizeAll();
    expect(calls.filter((c) => c.cmd === "optimize_images").map((c) => c.args.path)).toEqual([
      "/l/A",
      "/l/B",
    ]);
    expect(optimizeState().optError).toBe("Choose WebP or AVIF output");
    expect(optimizeState().optCandidates.map((c) => c.optimized)).toEqual([true, false, false]);
  });

  it("goes on past a failing series and retries a missing target folder on the series", async () => {
    const { calls } = bridge({
      optimize_images: ({ path }) => {
        if (path === "/l/B") throw "No image files or CBZ/ZIP archives found.";
        if (path === "/l/C/volumes cbz") throw "Not a folder: /l/C/volumes cbz";
        return result(path as string);
      },
    });
    await runOptimizeSelected([
      { path: "/l/A", title: "A" },
      { path: "/l/B", title: "B" },
      { path: "/l/C", title: "C", dir: "/l/C/volumes cbz" },
    ]);
    expect(calls.filter((c) => c.cmd === "optimize_images").map((c) => c.args.path)).toEqual([
      "/l/A",
      "/l/B",
      "/l/C/volumes cbz",
      "/l/C",
    ]);
    expect(optimizeState().optError).toBe(
      "1 series stopped with an error — press Optimize again to resume where it left off.\nB: No image files or CBZ/ZIP archives found.",
    );
    expect(optimizeState().optBatchResult).toMatchObject({
      series: 2,
      files: 8,
      inputBytes: 2000,
      cancelled: false,
    });
    expect(optimizeState().queue).toMatchObject({ running: false });
    expect(currentToasts().at(-1)).toMatchObject({ message: "Optimized 2 series.", kind: "info" });
  });
});

it("undoing a run removes every record of its output folder and their savings", async () => {
  const dir = "/l/A/optimized cbz (webp)";
  const rec = (id: string, path: string) => ({
    id,
    title: "A",
    path,
    outputDir: dir,
    format: "webp",
    quality: 80,
    grayscale: false,
    files: 1,
    picked: 0,
    inputBytes: 10,
    outputBytes: 5,
    at: 1,
  });
  localStorage.setItem(
    "kavrel.optimize.history",
    JSON.stringify([
      rec("1", "/l/A"),
      rec("2", "/l/A/volumes cbz"),
      rec("3", "/l/A"),
      { ...rec("4", "/l/B"), outputDir: "/l/B/x" },
    ]),
  );
  localStorage.setItem(
    "kavrel.optimize.savings",
    JSON.stringify({
      "/l/A": { input: 1, output: 0, at: 1 },
      "/l/A/volumes cbz": { input: 1, output: 0, at: 1 },
      "/l/B": { input: 1, output: 0, at: 1 },
    }),
  );
  resetOptimizeForTests();
  const { calls } = bridge();
  await undoOptimizeHistory(optimizeState().optHistory[1]!);
  expect(calls.find((c) => c.cmd === "undo_optimize")!.args).toEqual({ outputDir: dir });
  expect(optimizeState().optHistory.map((r) => r.id)).toEqual(["4"]);
  expect(Object.keys(JSON.parse(localStorage.getItem("kavrel.optimize.savings")!))).toEqual(["/l/B"]);
  expect(currentToasts().at(-1)!.message).toBe("Optimized output removed.");
});

it("keeps eight profiles, newest first, and refuses the same settings twice", async () => {
  bridge();
  let n = 0;
  const ask = async () => `Profile ${++n}`;
  for (let q = 50; q < 60; q++) {
    setOptQuality(q);
    await saveOptimizeProfile(ask);
  }
  const list = optimizeState().optProfiles;
  expect(list).toHaveLength(8);
  expect(list[0]).toMatchObject({ name: "Profile 10", quality: 59, format: "webp", width: 1600 });
  expect(JSON.parse(localStorage.getItem("kavrel.optimize.profiles")!)).toHaveLength(8);
  await saveOptimizeProfile(ask);
  expect(n).toBe(10);
  expect(currentToasts().at(-1)!.message).toBe("These settings are already saved as “Profile 10”.");
  setOptFormat("avif");
  await saveOptimizeProfile(async () => null);
  expect(optimizeState().optProfiles).toHaveLength(8);
});
