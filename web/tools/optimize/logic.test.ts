import { describe, expect, it } from "vitest";

import {
  changeText,
  cpuWarning,
  estimate,
  EtaTracker,
  etaText,
  maxThreads,
  pixelShare,
  qualityFactor,
  recommended,
  recommendedThreads,
  runTitle,
  savingsKey,
  sizeText,
  threadValue,
  undoConfirm,
  updateSavings,
  type Analysis,
  type RunRecord,
} from "./logic";

const analysis = (width: number, height: number, total = 1_000_000): Analysis => ({
  files: 10,
  total_bytes: total,
  average_bytes: total / 10,
  dimensions: [{ width, height, files: 10 }],
});

const settings = { format: "webp" as const, width: 0, height: 0, quality: 80, grayscale: false };

describe("recommendation", () => {
  it.each([
    [3000, { format: "webp", quality: 82, width: 2400, height: 0 }],
    [2400, { format: "webp", quality: 82, width: 0, height: 0 }],
    [1800, { format: "webp", quality: 82, width: 0, height: 0 }],
  ])("pages %i px wide", (width, expected) => {
    expect(recommended(analysis(width, 2000))).toMatchObject(expected);
  });
  it("is none without a dimension bucket", () => {
    expect(recommended({ ...analysis(1, 1), dimensions: [] })).toBeNull();
    expect(recommended(null)).toBeNull();
  });
});

describe("estimate", () => {
  it("weighs the size limits by pixels and files", () => {
    const buckets = [
      { width: 2000, height: 3000, files: 1 },
      { width: 1000, height: 1500, files: 2 },
    ];
    // 2000 px wide pages at 1000 px keep a quarter of their pixels; the others all of theirs.
    expect(pixelShare(buckets, 1000, 0)).toBeCloseTo((6e6 * 0.25 + 3e6) / 9e6);
    expect(pixelShare(buckets, 0, 750)).toBeCloseTo((6e6 / 16 + 3e6 / 4) / 9e6);
    expect(pixelShare(buckets, 0, 0)).toBe(1);
    expect(pixelShare([], 100, 100)).toBe(1);
  });

  it.each([
    ["webp", 80, 0.22 + 0.72 * 0.8],
    ["webp", 100, 0.94],
    ["avif", 62, 0.18 + 0.58 * 0.62],
    ["avif", 1, 0.18 + 0.58 * 0.01],
  ] as const)("factor of %s q%i", (format, q, factor) => {
    expect(qualityFactor(format, q)).toBeCloseTo(factor);
  });

  it("projects from the analysis, else from an encoded sample", () => {
    const a = analysis(1000, 1500);
    const byAnalysis = estimate(a, null, settings)!;
    expect(byAnalysis).toMatchObject({ bytes: 796000, k: 20, sampled: false, notSmaller: false });
    expect(byAnalysis.text).toBe("about 20% smaller, whole folder");
    const sample = { samples: [], input_bytes: 400, output_bytes: 100 };
    expect(estimate(a, sample, settings)).toMatchObject({ bytes: 250000, k: 75, sampled: true });
    const chosen = estimate(a, sample, settings, { count: 2, share: 0.5 })!;
    expect(chosen).toMatchObject({ bytes: 125000, text: "about 75% smaller, the 2 selected" });
    expect(estimate(a, { samples: [], input_bytes: 100, output_bytes: 120 }, settings)!.notSmaller).toBe(
      true,
    );
    expect(estimate(null, null, settings)).toBeNull();
  });

  it.each([
    [12, "about 12% smaller"],
    [-7, "about 7% larger"],
    [0, "about the same size"],
  ])("change text of %i", (k, text) => expect(changeText(k)).toBe(text));
});

describe("time left", () => {
  it.each([
    [0, "<1s"],
    [999, "<1s"],
    [1000, "1s"],
    [59_900, "59s"],
    [65_000, "1m 05s"],
    [3_600_000 + 3 * 60_000 + 30_000, "1h 03m"],
  ])("%i ms", (ms, text) => expect(etaText(ms)).toBe(text));

  it("waits for a second and an item, keeps its text, and clears at the end", () => {
    const eta = new EtaTracker();
    expect(eta.report({ done: 0, total: 10 }, 0)).toBe("");
    expect(eta.report({ done: 2, total: 10 }, 500)).toBe("");
    expect(eta.report({ done: 2, total: 10 }, 2000)).toBe("8s");
    expect(eta.report({ done: 2, total: 10 }, 2100)).toBe("8s");
    expect(eta.report({ done: 10, total: 10 }, 3000)).toBe("");
    // A new total starts a new reference.
    expect(eta.report({ done: 0, total: 100 }, 4000)).toBe("");
    expect(eta.report({ done: 10, total: 100 }, 6000)).toBe("18s");
  });
});

describe("worker threads", () => {
  it.each([
    [8, 0, 4, 7],
    [8, 12, 7, 7],
    [8, 3, 3, 7],
    [1, 0, 1, 1],
    [2, 0, 1, 1],
  ])("%i cores, stored %i: shows %i of at most %i", (cores, stored, value, max) => {
    expect(threadValue(stored, cores)).toBe(value);
    expect(maxThreads(cores)).toBe(max);
  });
  it("recommends half the cores and warns near the maximum", () => {
    expect(recommendedThreads(8)).toBe(4);
    expect(cpuWarning(7, 8)).toBe("Using every core but one. Your PC may lag while it runs.");
    expect(cpuWarning(6, 8)).toBe("Using most of your cores. Your PC may lag while it runs.");
    expect(cpuWarning(4, 8)).toBe("");
    expect(cpuWarning(1, 2)).toBe("");
  });
});

describe("savings", () => {
  const answer = (input: number, output: number, cancelled = false) => ({
    output_dir: "/s/optimized images (webp)",
    files: 1,
    images: 1,
    skipped: 0,
    failed: 0,
    cancelled,
    input_bytes: input,
    output_bytes: output,
    volumes: [],
  });

  it("keys chosen units by their sorted keys and sums the parts", () => {
    expect(savingsKey(["v3.cbz", "v1.cbz"])).toBe("v1.cbz|v3.cbz");
    let map = updateSavings({}, "/s", answer(100, 60), "v1.cbz|v3.cbz", 5);
    map = updateSavings(map, "/s", answer(50, 20), "v2.cbz", 6);
    expect(map["/s"]).toEqual({
      input: 150,
      output: 80,
      at: 6,
      parts: { "v1.cbz|v3.cbz": { input: 100, output: 60 }, "v2.cbz": { input: 50, output: 20 } },
    });
    expect(updateSavings(map, "/s", answer(10, 5), null, 7)["/s"]).toEqual({ input: 10, output: 5, at: 7 });
    expect(updateSavings(map, "/s", answer(10, 5, true), null)).toBe(map);
    expect(updateSavings(map, "/s", null, null)).toEqual({});
  });

  it("names runs and asks about every run sharing an output folder", () => {
    expect(runTitle("", "/lib/Blue/volumes cbz")).toBe("Blue");
    expect(runTitle("", "/lib/Blue/Volumes")).toBe("Blue");
    expect(runTitle("", "/lib/Blue")).toBe("Blue");
    expect(runTitle("Given", "/lib/Blue")).toBe("Given");
    const r = (id: string, outputDir: string) => ({ id, outputDir }) as RunRecord;
    const all = [
      r("a", "/s/optimized cbz (webp)"),
      r("b", "/s/optimized cbz (webp)"),
      r("c", "/s/optimized cbz (webp)"),
      r("d", "/x"),
    ];
    expect(undoConfirm(all[0]!, all)).toBe(
      "Delete the “optimized cbz (webp)” folder? Originals stay untouched. This also undoes 2 other runs saved there.",
    );
  });

  it.each([
    [0, "0 B"],
    [512, "512 B"],
    [1536, "1.5 KB"],
    [5 * 1024 * 1024, "5.0 MB"],
    [3 * 1024 ** 3, "3.0 GB"],
  ])("size %i", (bytes, text) => expect(sizeText(bytes)).toBe(text));
});
