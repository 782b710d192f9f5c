import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { resetJobsForTests } from "../bridge/jobs";
import {
  bindOrganizeFrame,
  cancelOrganizeQueue,
  organizeCatalogSeries,
  organizeState,
  queuePct,
  readTemplate,
  resetOrganizeForTests,
  runOrganize,
  runOrganizeSelected,
  selectOrgFolder,
  setOrgNameTemplate,
  undoOrganizeHistory,
  type BulkGateAnswer,
  type OrganizeFrame,
} from "./organize";
import { installFakeBridge, removeFakeBridge, type Handler } from "../testing/fakeBridge";

const vol = (path: string, n: string) => ({
  n,
  range: "Ch. 1–8",
  chapters: 8,
  file: `${path}/volumes cbz/${n}.cbz`,
});

function bridge(extra: Record<string, Handler> = {}) {
  return installFakeBridge({
    organize_series: ({ path }) => [vol(path as string, "01")],
    organize_by_plan: ({ path }) => [vol(path as string, "01")],
    chapter_count: () => 12,
    undo_organize: ({ files }) => (files as string[]).length,
    add_volume_covers: () => ({ added: 1, total: 1 }),
    ...extra,
  });
}

const frameWith = (patch: Partial<OrganizeFrame> = {}): OrganizeFrame => ({
  library: () => [],
  currentSeries: () => null,
  mainRoot: () => "",
  ...patch,
});

beforeEach(() => {
  localStorage.clear();
  resetJobsForTests();
  resetOrganizeForTests();
});
afterEach(() => removeFakeBridge());

it.each([
  [0, 0, 0, 3, 0],
  [0, 50, 100, 3, 17],
  [1, 100, 100, 3, 67],
  [2, 0, 0, 3, 67],
  [0, 1, 2, 1, 50],
])("queue percentage of series %i at %i/%i of %i", (i, done, total, n, pct) => {
  expect(queuePct(i, done, total, n)).toBe(pct);
});

describe("selection", () => {
  it("treats a root whose candidates are all organized as one series", async () => {
    const { calls } = bridge({
      organize_candidates: () => [{ title: "A", path: "/l/A", chapters: 3, organized: true }],
    });
    await selectOrgFolder("/l");
    expect(organizeState()).toMatchObject({ orgPath: "/l", orgChapters: 12, orgCandidates: [] });
    expect(calls.map((c) => c.cmd)).toEqual(["organize_candidates", "chapter_count"]);
  });

  it("keeps a root with open candidates as a list of series", async () => {
    bridge({
      organize_candidates: () => [
        { title: "A", path: "/l/A", chapters: 3, organized: false },
        { title: "B", path: "/l/B", chapters: 5, organized: true },
        { title: "C", path: "/l/C", chapters: 4, organized: false },
      ],
    });
    await selectOrgFolder("/l");
    expect(organizeState()).toMatchObject({ orgPath: "", orgRootPath: "/l", orgChapters: 7 });
  });
});

describe("runs", () => {
  it("organizes a series without a match eight chapters a volume with the stored template", async () => {
    const { calls } = bridge();
    setOrgNameTemplate("{slug} v{volume}");
    await selectOrgFolder("/l/A", false, false);
    await runOrganize();
    const sent = calls.find((c) => c.cmd === "organize_series")!.args;
    expect(sent).toEqual({ path: "/l/A", perVolume: 8, format: "cbz", nameTemplate: "{slug} v{volume}" });
    expect(organizeState()).toMatchObject({ org: "done", orgPct: 100 });
    expect(organizeState().orgHistory[0]).toMatchObject({
      title: "A",
      path: "/l/A",
      volumes: 1,
      format: "cbz",
    });
    expect(organizeState().orgHistory[0]!.id).toMatch(/^\d+-[0-9a-z]{5}$/);
  });

  it("stops before writing when a match's plan cannot be loaded", async () => {
    const { calls } = bridge();
    bindOrganizeFrame(frameWith());
    await organizeCatalogSeries({ id: "c1", title: "Blue Lantern", plan: null }, "/l/A");
    await runOrganize();
    expect(organizeState().orgError).toBe(
      "Couldn't load the volumes of Blue Lantern. Check your connection and try again.",
    );
    expect(organizeState().org).toBe("idle");
    expect(calls.some((c) => c.cmd.startsWith("organize_"))).toBe(false);
  });

  it("asks the single gate about partial volumes and writes nothing unless told to go on", async () => {
    const { calls } = bridge({
      plan_completeness: () => [{ n: 1, expected: 3, present: 2, missing: [3] }],
    });
    const asked: unknown[] = [];
    let answer: "cancel" | "anyway" = "cancel";
    bindOrganizeFrame(
      frameWith({
        askGate: async (r) => {
          asked.push(r);
          return answer;
        },
      }),
    );
    await organizeCatalogSeries({ title: "Blue Lantern", plan: [{ n: 1, chapters: [1, 2, 3] }] }, "/l/A");
    await runOrganize();
    expect(asked[0]).toMatchObject({ path: "/l/A", name: "A", partials: [{ n: 1, missing: [3] }] });
    expect(organizeState().org).toBe("idle");
    answer = "anyway";
    await runOrganize();
    expect(calls.find((c) => c.cmd === "organize_by_plan")!.args).toMatchObject({
      path: "/l/A",
      plan: [{ n: 1, chapters: [1, 2, 3] }],
    });
  });

  it("runs nothing when every picked series is incomplete and the bulk gate says skip", async () => {
    const { calls } = bridge({
      plan_completeness: () => [{ n: 1, expected: 3, present: 1, missing: [2, 3] }],
    });
    let gate: BulkGateAnswer = "skip";
    bindOrganizeFrame(
      frameWith({
        catalogByTitle: (title) => ({ title, plan: [{ n: 1, chapters: [1, 2, 3] }] }),
        askBulkGate: async () => gate,
      }),
    );
    const list = [
      { path: "/l/A", title: "A" },
      { path: "/l/B", title: "B" },
    ];
    expect(await runOrganizeSelected(list)).toEqual([]);
    expect(calls.some((c) => c.cmd.startsWith("organize_"))).toBe(false);
    gate = "anyway";
    expect(await runOrganizeSelected(list)).toEqual(["/l/A", "/l/B"]);
  });

  it("lets the current series finish after a stop and organizes no further series", async () => {
    let finish!: () => void;
    const { calls } = bridge({
      organize_series: ({ path }) =>
        path === "/l/A"
          ? new Promise((r) => (finish = () => r([vol("/l/A", "01")])))
          : [vol(path as string, "01")],
    });
    const run = runOrganizeSelected([
      { path: "/l/A", title: "A" },
      { path: "/l/B", title: "B" },
      { path: "/l/C", title: "C" },
    ]);
    await new Promise((r) => setTimeout(r, 0));
    cancelOrganizeQueue();
    expect(organizeState().orgQueue).toMatchObject({
      running: true,
      index: 1,
      current: "Cancelling after current series…",
    });
    finish();
    expect(await run).toEqual(["/l/A"]);
    expect(calls.filter((c) => c.cmd === "organize_series")).toHaveLength(1);
    expect(organizeState().orgQueue).toMatchObject({ running: false, current: "" });
    expect(organizeState().orgResult).toEqual([vol("/l/A", "01")]);
  });

  it("stops a queue at the first failure and keeps the history of the series before it", async () => {
    bridge({
      organize_series: ({ path }) => {
        if (path === "/l/B")
          throw "Output already exists: /l/B/volumes cbz/b.cbz. Undo the previous Kavrel operation or choose another format before organizing again.";
        return [vol(path as string, "01")];
      },
    });
    const done = await runOrganizeSelected([
      { path: "/l/A", title: "A" },
      { path: "/l/B", title: "B" },
      { path: "/l/C", title: "C" },
    ]);
    expect(done).toEqual(["/l/A"]);
    expect(organizeState().orgError).toMatch(/^Output already exists/);
    expect(organizeState().orgHistory.map((h) => h.path)).toEqual(["/l/A"]);
  });
});

describe("history", () => {
  it("undo removes the entry from storage and marks the candidate unorganized", async () => {
    bridge({
      organize_candidates: () => [
        { title: "A", path: "/l/A", chapters: 3, organized: false },
        { title: "B", path: "/l/B", chapters: 3, organized: false },
      ],
    });
    await selectOrgFolder("/l");
    await runOrganizeSelected([{ path: "/l/A", title: "A" }]);
    expect(organizeState().orgCandidates[0]!.organized).toBe(true);
    const entry = organizeState().orgHistory[0]!;
    expect(JSON.parse(localStorage.getItem("kavrel.organize.history")!)).toHaveLength(1);
    expect(await undoOrganizeHistory(entry)).toBe(true);
    expect(localStorage.getItem("kavrel.organize.history")).toBe("[]");
    expect(organizeState()).toMatchObject({ org: "idle", orgResult: [] });
    expect(organizeState().orgCandidates[0]!.organized).toBe(false);
  });

  it("keeps the entry when the undo fails", async () => {
    bridge({
      undo_organize: () => {
        throw "Refusing to delete a file outside Kavrel output: /etc/x";
      },
    });
    await selectOrgFolder("/l/A", false, false);
    await runOrganize();
    expect(await undoOrganizeHistory(organizeState().orgHistory[0]!)).toBe(false);
    expect(organizeState().orgError).toBe("Refusing to delete a file outside Kavrel output: /etc/x");
    expect(organizeState().orgHistory).toHaveLength(1);
  });

  it("keeps 30 entries, newest first", async () => {
    const old = Array.from({ length: 30 }, (_, i) => ({
      id: `o${i}`,
      at: i,
      title: "O",
      path: "/o",
      files: [],
      volumes: 1,
      format: "cbz",
    }));
    localStorage.setItem("kavrel.organize.history", JSON.stringify(old));
    resetOrganizeForTests();
    bridge();
    await selectOrgFolder("/l/A", false, false);
    await runOrganize();
    const stored = JSON.parse(localStorage.getItem("kavrel.organize.history")!);
    expect(stored).toHaveLength(30);
    expect(stored[0].path).toBe("/l/A");
    expect(stored[29].id).toBe("o28");
  });
});

it("stores the default for an emptied template while the field keeps what was typed", () => {
  setOrgNameTemplate("");
  expect(localStorage.getItem("kavrel.organize.nameTemplate")).toBe("{series} - Vol.{volume2}");
  expect(organizeState().orgNameTemplate).toBe("");
  expect(readTemplate()).toBe("{series} - Vol.{volume2}");
  localStorage.setItem("kavrel.organize.format", "cbr");
  resetOrganizeForTests();
  expect(organizeState().orgFormat).toBe("cbz");
});
