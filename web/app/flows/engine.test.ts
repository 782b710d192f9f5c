import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { QueueItem } from "../downloads/queue";
import { resetJobsForTests } from "../bridge/jobs";
import { installFakeBridge, removeFakeBridge, type Handler } from "../testing/fakeBridge";
import { FlowEngine, MAX_STEPS, NOT_ON_DISK } from "./engine";
import type { EngineDeps } from "./deps";
import {
  FLOWS_KEY,
  PROCESSED_KEY,
  PROFILES_KEY,
  RUN_KEY,
  TEMPLATES,
  loadFlows,
  newFlow,
  startNode,
  type Flow,
  type FlowEdge,
  type FlowNode,
  type FlowTarget,
  type RunRecord,
} from "./model";

const MIB = 1_048_576;

function fakeQueue() {
  const listeners = new Set<() => void>();
  let n = 0;
  const queue = {
    items: [] as QueueItem[],
    /** How the next enqueued item ends: its status and error, or left queued. */
    outcomes: [] as { status: QueueItem["status"]; error?: string; path?: string }[],
    enqueue: vi.fn((request: { seriesTitle?: string }) => {
      const id = `dl${++n}`;
      const out = queue.outcomes.shift() ?? { status: "done" };
      const item = {
        id,
        title: request.seriesTitle ?? "",
        status: out.status,
        error: out.error ?? "",
        result: out.path ? { series_path: out.path } : null,
      } as unknown as QueueItem;
      queue.items = [...queue.items, item];
      return id;
    }),
    subscribe: (l: () => void) => {
      listeners.add(l);
      return () => void listeners.delete(l);
    },
    set(items: Partial<QueueItem>[]) {
      queue.items = items as QueueItem[];
      for (const l of listeners) l();
    },
  };
  return queue;
}

const LIBRARY = ["Series A", "Series B", "Series C", "Series D", "Series E"].map((title) => ({
  title,
  path: `/lib/${title}`,
}));
const target = (title: string, path = `/lib/${title}`): FlowTarget => ({ title, catalogId: null, path });

function setup(handlers: Record<string, Handler> = {}, over: Partial<EngineDeps> = {}) {
  const toasts: string[] = [];
  const queue = fakeQueue();
  const { calls } = installFakeBridge({
    flow_write_metadata: () => null,
    flow_rename_path: ({ path, newName }) => `${String(path).replace(/[^/]+$/, "")}${newName}`,
    library_bytes: () => 0,
    chapter_count: () => 0,
    organize_series: () => [{ n: "1", range: "1-2", chapters: 2, file: "v1.cbz" }],
    organize_by_plan: () => [],
    optimize_images: () => ({ cancelled: false }),
    scan_series_duplicates: () => ({ groups: [] }),
    cancel_dedup: () => null,
    cancel_optimize: () => null,
    ...handlers,
  });
  const deps: EngineDeps = {
    queue,
    catalog: () => LIBRARY.map((s, i) => ({ id: i + 1, title: s.title, author: "Ana" })),
    withPlan: async (r) => r,
    library: () => LIBRARY,
    preferredIds: () => [],
    organizer: () => ({ orgFormat: "cbz", orgNameTemplate: "" }),
    downloadRoot: () => "/lib",
    toast: (m) => void toasts.push(m),
    sources: async () => [{ id: "1", name: "One", lang: "en", display_name: "", icon_url: "", base_url: "" }],
    search: async (_id, q) => [{ id: 9, title: q, url: "", thumbnail_url: "", in_library: false }],
    cancelDownload: vi.fn(),
    ...over,
  };
  const engine = new FlowEngine(deps);
  const statuses: string[] = [];
  engine.subscribe(() => {
    const st = engine.run?.status ?? "none";
    if (statuses[statuses.length - 1] !== st) statuses.push(st);
  });
  return { engine, deps, toasts, queue, calls, statuses };
}

let count = 0;
const node = (
  type: string,
  group: FlowNode["data"]["group"],
  params: Record<string, unknown> = {},
): FlowNode => ({
  id: `n${++count}`,
  type: "flowNode",
  position: { x: 0, y: 0 },
  data: { blockType: type, group, params },
});
const edge = (source: string, target: string, sourceHandle?: string): FlowEdge => ({
  id: `e${++count}`,
  source,
  target,
  ...(sourceHandle ? { sourceHandle } : {}),
});

function flowOf(nodes: FlowNode[], edges: FlowEdge[], extra: Partial<Flow> = {}): Flow {
  return {
    ...newFlow("Test"),
    graph: { nodes: [startNode(), ...nodes], edges },
    targets: [target("Series A")],
    ...extra,
  };
}

/** A flow that runs the nodes one after the other from the start. */
const chainOf = (nodes: FlowNode[], extra: Partial<Flow> = {}) =>
  flowOf(
    nodes,
    nodes.map((n, i) => edge(i === 0 ? "start" : nodes[i - 1]!.id, n.id)),
    extra,
  );

const logOf = (run: RunRecord | null) => (run?.log ?? []).map((e) => e.text);
const runFor = (ms = 1000) => vi.advanceTimersByTimeAsync(ms);

beforeEach(() => {
  localStorage.clear();
  resetJobsForTests();
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeBridge();
});

describe("starting", () => {
  it.each([
    ["only the start node", () => flowOf([], []), "The flow has no blocks."],
    ["no series", () => chainOf([node("metadata", "action")], { targets: [] }), "Pick at least one series."],
  ])("refuses a flow with %s", (_name, make, message) => {
    const { engine, toasts } = setup();
    expect(engine.start(make())).toBe(false);
    expect(toasts).toEqual([message]);
    expect(engine.run).toBeNull();
  });

  it("refuses a second start while a run is busy", async () => {
    const { engine, toasts } = setup();
    const flow = chainOf([node("wait", "control", { seconds: 60 })]);
    expect(engine.start(flow)).toBe(true);
    await runFor(10);
    expect(engine.start(flow)).toBe(false);
    expect(toasts).toEqual(["A flow is already running."]);
  });
});

describe("the runner", () => {
  it('runs "Overnight batch" on the first 5 of 12 series, waiting 300 s between them but not after the last', async () => {
    localStorage.setItem(PROFILES_KEY, JSON.stringify([{ id: "p", name: "Small", format: "webp" }]));
    const { engine, statuses, calls } = setup();
    const flow = TEMPLATES.find((t) => t.key === "overnight")!.build();
    const targets = Array.from({ length: 12 }, (_, i) => target(`Series ${"ABCDEFGHIJKL"[i]}`));
    engine.start({ ...flow, targets });
    await runFor(25 * 60_000);
    const log = logOf(engine.run);
    expect(log.filter((l) => l.startsWith("▶"))).toEqual(
      ["A", "B", "C", "D", "E"].map((c) => `▶ Series ${c}`),
    );
    expect(log.filter((l) => l === "  ✔ Series completed")).toHaveLength(5);
    expect(engine.run!.status).toBe("done");
    expect(statuses.filter((s) => s === "waiting")).toHaveLength(4);
    expect(calls.filter((c) => c.cmd === "optimize_images")).toHaveLength(5);
    // Started right away, then one wait per gap: the last series ends the run without one.
    expect(engine.run!.finishedAt! - engine.run!.startedAt).toBeLessThan(4 * 300_000 + 10_000);
  });

  it("follows a repeat node's loop output three times, then its done output", async () => {
    const { engine, calls } = setup();
    const rep = node("repeat", "control", { times: 3 });
    const body = node("metadata", "action");
    const after = node("rename", "action", { template: "{title} [done]" });
    engine.start(
      flowOf(
        [rep, body, after],
        [
          edge("start", rep.id),
          edge(rep.id, body.id, "loop"),
          edge(body.id, rep.id),
          edge(rep.id, after.id, "done"),
        ],
      ),
    );
    await runFor();
    expect(calls.filter((c) => c.cmd === "flow_write_metadata")).toHaveLength(3);
    expect(logOf(engine.run).filter((l) => l.includes("↻"))).toEqual([
      "  ↻ Repeat 1/3",
      "  ↻ Repeat 2/3",
      "  ↻ Repeat 3/3",
    ]);
    expect(calls.find((c) => c.cmd === "flow_rename_path")?.args.newName).toBe("Series A [done]");
  });

  it.each([
    [
      "a succeeding download meets the test on the first round",
      [{ status: "done" as const }],
      "  ↻ Repeat-until: condition met (1)",
    ],
    [
      "a failing download ends the series with its error",
      [{ status: "error" as const, error: "" }],
      "  ✗ descarga falló",
    ],
  ])("repeat-until testing download_ok: %s", async (_name, outcomes, line) => {
    const { engine, queue } = setup();
    queue.outcomes.push(...outcomes);
    const until = node("repeat_until", "control", { test: "download_ok" });
    const dl = node("download", "action");
    engine.start(
      flowOf([until, dl], [edge("start", until.id), edge(until.id, dl.id, "loop"), edge(dl.id, until.id)]),
    );
    await runFor(5000);
    expect(logOf(engine.run)).toContain(line);
  });

  it("stops a repeat-until whose test never holds at its safety limit", async () => {
    const { engine } = setup();
    const until = node("repeat_until", "control", { test: "folder_exists" });
    engine.start(
      flowOf([until], [edge("start", until.id), edge(until.id, until.id, "loop")], {
        targets: [target("Nowhere", "")],
      }),
    );
    await runFor(5000);
    expect(logOf(engine.run)).toContain("  ↻ Repeat-until: safety limit (1000)");
    expect(logOf(engine.run)).toContain("  ✔ Series completed");
  });

  it("goes on with the next series after a failure, with the error toast", async () => {
    const { engine, toasts } = setup();
    engine.start(
      chainOf([node("metadata", "action")], { targets: [target("Not Here", "/gone"), target("Series B")] }),
    );
    await runFor();
    const log = logOf(engine.run);
    expect(log).toContain(`  ✗ ${NOT_ON_DISK}`);
    expect(log.slice(-2)).toEqual(["  ✓ Save metadata — metadata.json saved", "  ✔ Series completed"]);
    expect(toasts).toEqual([`Flow: ${NOT_ON_DISK}`]);
    expect(JSON.parse(localStorage.getItem(PROCESSED_KEY)!)).toEqual(["seriesb"]);
  });
});

describe("actions and conditions", () => {
  it.each([
    ["{title} [done]", "Series A", "  ✓ Rename folder — renamed → Series A [done]"],
    ["{title}", '/:*?"<>|\\', "  ✗ The resulting name is empty."],
  ])("rename with %s on %s", async (template, title, line) => {
    const { engine } = setup();
    engine.start(
      chainOf([node("rename", "action", { template })], { targets: [target(title, "/lib/Series A")] }),
    );
    await runFor();
    expect(logOf(engine.run)).toContain(line);
  });

  it.each([
    ["a 150 MiB folder", "/lib/Series A", "  ✓ Size > X MB → true"],
    ["a series without a folder", "", "  ◦ Size > X MB → false"],
  ])("size_gt 100 on %s", async (_name, path, line) => {
    const { engine } = setup({ library_bytes: () => 150 * MIB });
    const cond = node("size_gt", "condition", { value: 100 });
    engine.start(flowOf([cond], [edge("start", cond.id)], { targets: [target("Elsewhere", path)] }));
    await runFor();
    expect(logOf(engine.run)).toContain(line);
  });

  it.each([
    ["no sources", { sources: async () => [] }, [], "No sources installed in Suwayomi."],
    [
      "a series outside the catalogue",
      { catalog: () => [] },
      [],
      "\"Series A\" isn't in the catalog — can't resolve the source.",
    ],
    ["no hit on any source", { search: async () => [] }, [], 'Couldn\'t find "Series A" in your sources.'],
    ["a failed queue item", {}, [{ status: "error" as const, error: "HTTP 500" }], "HTTP 500"],
    ["a cancelled queue item", {}, [{ status: "cancelled" as const }], "descarga cancelada"],
  ])("a download with %s fails", async (_name, over, outcomes, message) => {
    const { engine, queue, toasts } = setup({}, over as Partial<EngineDeps>);
    queue.outcomes.push(...outcomes);
    engine.start(chainOf([node("download", "action")]));
    await runFor(3000);
    expect(logOf(engine.run)).toContain(`  ✗ ${message}`);
    expect(toasts).toEqual([`Flow: ${message}`]);
  });

  it("works on the folder a download wrote", async () => {
    const { engine, queue, calls } = setup();
    queue.outcomes.push({ status: "done", path: "/lib/Fresh" });
    engine.start(
      chainOf([node("download", "action"), node("metadata", "action")], {
        targets: [target("Series A", "")],
      }),
    );
    await runFor(3000);
    expect(calls.find((c) => c.cmd === "flow_write_metadata")?.args.seriesPath).toBe("/lib/Fresh");
    expect(queue.enqueue.mock.calls[0]![0]).toMatchObject({
      mangaId: 9,
      libraryRoot: "/lib",
      format: "cbz",
      nameTemplate: null,
    });
  });

  it('create_cbz packs one "cbz" whatever format the organizer is set to', async () => {
    const { engine, calls } = setup(
      {},
      { organizer: () => ({ orgFormat: "epub", orgNameTemplate: "{series}" }) },
    );
    engine.start(chainOf([node("create_cbz", "action")]));
    await runFor();
    expect(calls.find((c) => c.cmd === "organize_series")?.args).toMatchObject({
      format: "cbz",
      perVolume: 100_000,
    });
    expect(logOf(engine.run)).toContain("  ✓ Create CBZ — 1 CBZ created");
  });

  it("deletes only exact duplicates, all deletable ones but the first; similar pages are listed", async () => {
    const page = (entry: string, deletable = true) => ({
      chapter_path: "/c",
      chapter_label: "Chapter 2",
      entry,
      name: entry,
      in_archive: false,
      deletable,
    });
    const { engine, calls } = setup({
      scan_series_duplicates: () => ({
        groups: [
          { kind: "exact", pages: [page("1"), page("2"), page("3", false)] },
          { kind: "similar", pages: [page("t1.png"), page("t2.png"), page("t3.png")] },
          { kind: "exact", pages: [page("4"), page("5")] },
        ],
      }),
      delete_duplicate_pages: () => ({ deleted: 2, repacked_archives: 0, skipped: 0, warnings: [] }),
    });
    engine.start(chainOf([node("dedup", "action", { del: true })]));
    await runFor();
    const sel = calls.find((c) => c.cmd === "delete_duplicate_pages")!.args.selections as { entry: string }[];
    expect(sel.map((s) => s.entry)).toEqual(["2", "5"]);
    expect(logOf(engine.run)).toContain(
      "  ✓ Remove / find duplicates — 2 duplicate page(s) deleted; 1 similar group(s) kept — review them on the Duplicates page",
    );
    expect(logOf(engine.run)).toContain(
      "    ◦ Similar: Chapter 2 · t1.png, Chapter 2 · t2.png, Chapter 2 · t3.png",
    );
  });

  it("deletes nothing when every group is only similar", async () => {
    const page = (entry: string) => ({
      chapter_path: "/c",
      chapter_label: "Ch 1",
      entry,
      name: entry,
      in_archive: false,
    });
    const { engine, calls } = setup({
      scan_series_duplicates: () => ({
        groups: [{ kind: "similar", pages: [page("a"), page("b")] }],
      }),
    });
    engine.start(chainOf([node("dedup", "action", { del: true })]));
    await runFor();
    expect(calls.some((c) => c.cmd === "delete_duplicate_pages")).toBe(false);
    expect(logOf(engine.run)).toContain(
      "  ✓ Remove / find duplicates — 1 similar group(s) kept — review them on the Duplicates page",
    );
  });
});

describe("controls", () => {
  it("stop calls the running duplicate scan's cancel and ends the run as stopped", async () => {
    let finish!: (v: unknown) => void;
    const { engine, calls } = setup({ scan_series_duplicates: () => new Promise((r) => (finish = r)) });
    engine.start(chainOf([node("dedup", "action")]));
    await runFor(10);
    engine.stop();
    await runFor(10);
    expect(calls.some((c) => c.cmd === "cancel_dedup")).toBe(true);
    finish({ groups: [], cancelled: true });
    await runFor(400);
    expect(engine.run!.status).toBe("stopped");
    expect(logOf(engine.run)).toContain("  ■ Flow stopped");
  });

  it.each([
    ["its own download is active", "active", 1],
    ["its own item still waits in line behind another", "queued", 0],
  ])("stop cancels the Suwayomi download only when %s", async (_name, status, cancels) => {
    const { engine, queue, deps } = setup();
    queue.outcomes.push({ status: status as QueueItem["status"] });
    engine.start(chainOf([node("download", "action")]));
    await runFor(1000);
    engine.stop();
    await runFor(1000);
    expect(deps.cancelDownload).toHaveBeenCalledTimes(cancels);
    expect(logOf(engine.run)).toContain("  ✗ cancelado");
  });

  it('a pause ending a wait keeps the status "paused" until resumed', async () => {
    const { engine, calls } = setup();
    engine.start(
      chainOf([node("wait", "control", { seconds: 300 }), node("metadata", "action")], {
        targets: [target("Series A"), target("Series B")],
        betweenSeriesWaitSec: 60,
      }),
    );
    await runFor(10);
    expect(engine.run!.status).toBe("waiting");
    engine.pause();
    await runFor(2000);
    expect(engine.run!.status).toBe("paused");
    expect(calls.filter((c) => c.cmd === "flow_write_metadata")).toHaveLength(0);
    engine.resume();
    await runFor(10);
    expect(engine.run!.status).toBe("running");
    // The between-series wait, paused too.
    await runFor(10);
    engine.pause();
    await runFor(1000);
    expect(engine.run!.status).toBe("paused");
    engine.resume();
    await runFor(400_000);
    expect(engine.run!.status).toBe("done");
  });

  it("reports a walk that never ends as a failure of that series", async () => {
    const { engine, toasts } = setup();
    const spin = node("noop", "control");
    engine.start(flowOf([spin], [edge("start", spin.id), edge(spin.id, spin.id)]));
    await runFor(5000);
    const message = `The flow ran ${MAX_STEPS} steps without ending (a loop needs a repeat node).`;
    expect(logOf(engine.run)).toContain(`  ✗ ${message}`);
    expect(logOf(engine.run)).not.toContain("  ✔ Series completed");
    expect(toasts).toEqual([`Flow: ${message}`]);
    expect(localStorage.getItem(PROCESSED_KEY)).toBeNull();
  });
});

describe("old block lists", () => {
  const listFlow = (blocks: unknown[], targets: FlowTarget[]) =>
    ({ ...newFlow("Old"), blocks, targets }) as unknown as Flow;

  it("stops the flow at a failed condition set to stop", async () => {
    const { engine } = setup();
    engine.start(
      listFlow(
        [{ id: "b1", group: "condition", type: "folder_exists", params: { onFail: "stop" } }],
        [target("Nowhere", ""), target("Series B")],
      ),
    );
    await runFor();
    expect(logOf(engine.run)).toEqual([
      "▶ Nowhere",
      "  ✗ Series is on disk — not met → stop flow",
      "  ■ Flow stopped",
    ]);
    expect(engine.run!.status).toBe("stopped");
  });

  it("runs a repeat block's children each round, then skips a series that fails a test", async () => {
    const { engine, calls } = setup();
    const blocks = [
      {
        id: "b1",
        group: "control",
        type: "repeat",
        params: { times: 2 },
        children: [{ id: "b2", group: "action", type: "metadata", params: {} }],
      },
      { id: "b3", group: "action", type: "count_gt", params: { value: 5 } },
      { id: "b4", group: "action", type: "rename", params: {} },
    ];
    engine.start(listFlow(blocks, [target("Series A")]));
    await runFor();
    expect(calls.filter((c) => c.cmd === "flow_write_metadata")).toHaveLength(2);
    expect(logOf(engine.run).slice(-2)).toEqual([
      "  ✓ Save metadata — metadata.json saved",
      "  ✗ Chapters > X — not met → skip series",
    ]);
    expect(calls.some((c) => c.cmd === "flow_rename_path")).toBe(false);
  });
});

describe("resuming after a restart", () => {
  const five = ["Series A", "Series B", "Series C", "Series D", "Series E"].map((t) => target(t));

  it.each([
    ["during series 3", 0, "Series C"],
    ["during the wait after series 2", 60, "Series B"],
  ])("%s starts that series again from its start node", async (_name, wait, again) => {
    // Series C never finishes: the window closes while it runs, or while waiting before it.
    const first = setup({
      flow_write_metadata: ({ seriesPath }) =>
        seriesPath === "/lib/Series C" ? new Promise(() => {}) : null,
    });
    first.engine.start(chainOf([node("metadata", "action")], { targets: five, betweenSeriesWaitSec: wait }));
    await runFor(wait > 0 ? 61_000 : 2000);
    expect(first.engine.run!.targetIndex).toBe(wait > 0 ? 1 : 2);
    const stored = JSON.parse(localStorage.getItem(RUN_KEY)!) as RunRecord;
    first.engine.dispose();

    const second = setup();
    expect(second.engine.run!.status).toBe(wait > 0 ? "waiting" : "resuming");
    second.engine.begin();
    await runFor(600_000);
    const log = logOf(second.engine.run).slice(stored.log.length);
    expect(log[0]).toBe(`▶ ${again}`);
    expect(log.filter((l) => l.startsWith("▶")).at(-1)).toBe("▶ Series E");
    expect(second.engine.run!.status).toBe("done");
  });
});

describe("triggers", () => {
  const saved = (flows: Flow[]) => localStorage.setItem(FLOWS_KEY, JSON.stringify(flows));

  it("starts an at_time flow once per date and minute", async () => {
    const flow = chainOf([node("metadata", "action")], { triggers: [{ type: "at_time", time: "03:00" }] });
    saved([flow]);
    const { engine } = setup();
    const runs = () => (engine.run ? engine.run.startedAt : 0);
    engine.clockTick(new Date(2026, 0, 5, 2, 59, 40));
    expect(engine.run).toBeNull();
    engine.clockTick(new Date(2026, 0, 5, 3, 0, 10));
    await runFor();
    const first = runs();
    expect(engine.run!.status).toBe("done");
    engine.clockTick(new Date(2026, 0, 5, 3, 0, 40));
    await runFor();
    expect(runs()).toBe(first);
    engine.clockTick(new Date(2026, 0, 6, 3, 0, 5));
    await runFor();
    expect(runs()).toBeGreaterThan(first);
  });

  it("on_new_download: the first look only records the finished downloads", async () => {
    saved([chainOf([node("metadata", "action")], { triggers: [{ type: "on_new_download" }] })]);
    const { engine, queue } = setup();
    queue.items = [{ id: "old", status: "done" } as QueueItem];
    engine.begin();
    await runFor(1000);
    expect(engine.run).toBeNull();
    queue.set([
      { id: "old", status: "done" },
      { id: "new", status: "active" },
    ]);
    expect(engine.run).toBeNull();
    queue.set([
      { id: "old", status: "done" },
      { id: "new", status: "done" },
    ]);
    await runFor();
    expect(engine.run?.status).toBe("done");
    engine.dispose();
  });

  it("after_flow starts the flow that names the finished one, and never a disabled one", async () => {
    const a = chainOf([node("metadata", "action")], { id: "flow_a", name: "A" });
    const off = chainOf([node("metadata", "action")], {
      id: "flow_off",
      name: "Off",
      enabled: false,
      triggers: [{ type: "after_flow", flowId: "flow_a" }],
    });
    const b = chainOf([node("metadata", "action")], {
      id: "flow_b",
      name: "B",
      triggers: [{ type: "after_flow", flowId: "flow_a" }],
    });
    saved([a, off, b]);
    const { engine } = setup();
    engine.start(a);
    await runFor(100);
    expect(engine.run!.flowName).toBe("A");
    await runFor(600);
    expect(engine.run!.flowName).toBe("B");
    expect(engine.run!.mode).toBe("auto");
  });

  it("on_startup starts the first such flow when there is no run to resume", async () => {
    saved([chainOf([node("metadata", "action")], { name: "Boot", triggers: [{ type: "on_startup" }] })]);
    const { engine } = setup();
    engine.begin();
    await runFor(700);
    expect(engine.run).toBeNull();
    await runFor(200);
    expect(engine.run?.flowName).toBe("Boot");
    engine.dispose();
  });
});

describe("loading flows", () => {
  it("turns an old list of steps into a graph from the start node", () => {
    localStorage.setItem(
      FLOWS_KEY,
      JSON.stringify([
        {
          id: "old",
          name: "Old",
          steps: [{ type: "download" }, { type: "wait" }, { type: "rename", template: "x" }],
        },
      ]),
    );
    const [flow] = loadFlows();
    expect(flow).not.toHaveProperty("steps");
    expect(flow!.triggers).toEqual([{ type: "manual" }]);
    expect(flow!.targets).toEqual([]);
    const { nodes, edges } = flow!.graph;
    expect(nodes.map((n) => [n.data.blockType, n.position.x, n.position.y])).toEqual([
      ["start", 60, 40],
      ["download", 60, 140],
      ["wait", 60, 240],
      ["rename", 60, 340],
    ]);
    expect(nodes[2]!.data).toMatchObject({ group: "control", params: { seconds: 300 } });
    expect(nodes[3]!.data.params).toEqual({ template: "x" });
    expect(edges.map((e) => [e.source, e.target, e.sourceHandle])).toEqual([
      ["start", nodes[1]!.id, undefined],
      [nodes[1]!.id, nodes[2]!.id, undefined],
      [nodes[2]!.id, nodes[3]!.id, undefined],
    ]);
  });

  it("reads anything but a list as no flows", () => {
    localStorage.setItem(FLOWS_KEY, JSON.stringify({ not: "a list" }));
    expect(loadFlows()).toEqual([]);
  });
});
