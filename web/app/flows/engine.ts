// The flow engine: runs one flow at a time over its series, walking the graph from the start node
// (or an old list of blocks), keeps the run in local storage so a closed window picks it up again,
// and starts flows on their triggers. One instance lives as long as the frame.
import type { CatalogRecord } from "../catalog/match";
import { titleKey } from "../catalog/match";
import { chapterCount, libraryBytes } from "../bridge/commands";
import {
  deleteDuplicatePages,
  flowCopyPath,
  flowFreeSpace,
  flowMovePath,
  flowRenamePath,
  flowWriteMetadata,
  optimizeImages,
  organizeByPlan,
  organizeSeries,
  scanSeriesDuplicates,
  type PageSel,
  type PlanVolume,
} from "../bridge/toolCommands";
import type { DownloadSeriesRecord, EnqueueRequest, QueueItem } from "../downloads/queue";
import { cancelDedup, cancelOptimize, type Progress } from "../bridge/jobs";
import { orderSources } from "../sources/matching";
import { readJson, removeKey, writeJson } from "../bridge/storage";
import { listSources, searchSource, type SearchHit, type SuwayomiSource } from "../sources/suwayomi";
import {
  PROCESSED_KEY,
  PROFILES_KEY,
  RUN_KEY,
  START_ID,
  blockInfo,
  blockLabel,
  blocksOf,
  hasBlocks,
  loadFlows,
  type Block,
  type Flow,
  type FlowEdge,
  type FlowGraph,
  type FlowNode,
  type FlowTarget,
  type LogLevel,
  type RunProgress,
  type RunRecord,
  type RunStatus,
} from "./model";

export const MAX_STEPS = 20_000;
export const LOG_KEPT = 200;
export const LOG_STORED = 60;
export const CLOCK_MS = 30_000;
export const DOWNLOAD_POLL_MS = 600;
const PAUSE_POLL_MS = 300;
const ROUNDS_LIMIT = 1000;
const MIB = 1_048_576;
const GIB = 1_073_741_824;

export const NOT_ON_DISK = "The series isn't on disk yet (missing a download step?).";
export const stepsExceeded = (n = MAX_STEPS) =>
  `The flow ran ${n} steps without ending (a loop needs a repeat node).`;

export interface QueueLike {
  readonly items: readonly QueueItem[];
  enqueue(request: EnqueueRequest): string;
  subscribe(listener: () => void): () => void;
}

export interface LibraryEntry {
  title?: string;
  path?: string;
  catalogId?: unknown;
  [field: string]: unknown;
}

export interface EngineDeps {
  queue: QueueLike;
  catalog(): readonly CatalogRecord[];
  /** The record with its volume plan loaded, when it can be. */
  withPlan(record: CatalogRecord): Promise<CatalogRecord>;
  library(): readonly LibraryEntry[];
  preferredIds(): readonly string[];
  organizer(): { orgFormat: string; orgNameTemplate: string };
  downloadRoot(): string;
  toast(message: string, kind: "error" | "info" | "success"): void;
  sources(): Promise<SuwayomiSource[]>;
  search(sourceId: string, query: string): Promise<SearchHit[]>;
  cancelDownload(): void;
}

/** The Suwayomi calls of the real client. */
export const suwayomiDeps: Pick<EngineDeps, "sources" | "search"> = {
  sources: () => listSources(),
  search: (id, q) => searchSource(id, q),
};

class StopSignal extends Error {}
class SkipSignal extends Error {}

interface Context {
  target: FlowTarget;
  path: string;
  flags: { downloadOk?: boolean };
  repeats: Map<string, number>;
  untils: Map<string, number>;
}

/** What an action reports: a line for the log, or a line with notes logged beneath it. */
type ActionResult = string | void | { text: string; notes: string[] };

interface OptimizeProfile {
  id?: string;
  name?: string;
  format?: string;
  width?: number;
  height?: number;
  quality?: number;
  grayscale?: boolean;
}

const num = (v: unknown): number => {
  const n = typeof v === "number" ? v : Number(v);
  return Number.isFinite(n) ? n : 0;
};
const clampInt = (v: unknown, lo: number, hi: number) => Math.min(hi, Math.max(lo, Math.floor(num(v))));
const messageOf = (e: unknown) => (e instanceof Error ? e.message : typeof e === "string" ? e : String(e));
const CONDITION_TYPES = ["folder_exists", "count_gt", "size_gt", "download_ok", "already_processed"];

/** The stored run, with a run that was busy when the window closed read back as resuming. */
export function loadRun(): RunRecord | null {
  const raw = readJson<RunRecord | null>(RUN_KEY, null, "object");
  if (!raw || !Array.isArray(raw.targets)) return null;
  const run: RunRecord = { ...raw, log: Array.isArray(raw.log) ? raw.log : [] };
  if (run.status === "running") run.status = "resuming";
  return run;
}

export const readProcessed = (): string[] => readJson<string[]>(PROCESSED_KEY, [], "array");

const eligible = (f: Flow) => f.enabled !== false && hasBlocks(f) && f.targets.length > 0;
const two = (n: number) => String(n).padStart(2, "0");

export class FlowEngine {
  run: RunRecord | null;
  private stopMark = false;
  private pauseMark = false;
  private looping = false;
  private cancelHandler: (() => void) | null = null;
  /** The queue item the download step waits for, while it waits. */
  private downloadId: string | null = null;
  private wakers = new Set<() => void>();
  private listeners = new Set<() => void>();
  private timers = new Set<ReturnType<typeof setTimeout>>();
  private clock: ReturnType<typeof setInterval> | null = null;
  private unsubscribeQueue: (() => void) | null = null;
  private doneIds: Set<string> | null = null;
  private fired = new Set<string>();
  private stored = { status: "", index: -1, log: -1 };

  constructor(private deps: EngineDeps) {
    this.run = loadRun();
  }

  get busy(): boolean {
    const st = this.run?.status;
    return st === "running" || st === "waiting" || st === "resuming";
  }

  get loopRunning(): boolean {
    return this.looping;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  /** Resumes a stored run, or fires the start-up trigger; then watches the clock and the queue. */
  begin(): void {
    const run = this.run;
    this.stopMark = false;
    // "running" too: a frame mounted twice in a row finds the run it already took up.
    const resumable =
      run && (run.status === "resuming" || run.status === "waiting" || run.status === "running");
    if (resumable && !this.looping) {
      this.pauseMark = false;
      this.update({ status: "running", nextResumeAt: 0, progress: null });
      this.later(() => void this.loop(), 0);
    } else {
      this.later(() => {
        const flow = loadFlows().find((f) => eligible(f) && f.triggers.some((t) => t.type === "on_startup"));
        if (flow && !this.looping && !this.busy) this.start(flow, undefined, "auto");
      }, 800);
    }
    this.clock = setInterval(() => this.clockTick(), CLOCK_MS);
    this.unsubscribeQueue = this.deps.queue.subscribe(() => this.queueChanged());
    this.queueChanged();
  }

  dispose(): void {
    this.stopMark = true;
    this.wake();
    for (const t of this.timers) clearTimeout(t);
    this.timers.clear();
    if (this.clock) clearInterval(this.clock);
    this.clock = null;
    this.unsubscribeQueue?.();
    this.unsubscribeQueue = null;
  }

  // --- operations ----------------------------------------------------------------------------

  start(flow: Flow, targets?: readonly FlowTarget[], mode: "manual" | "auto" = "manual"): boolean {
    const blocks = flow.blocks && flow.blocks.length > 0 ? blocksOf(flow.blocks) : null;
    if (!hasBlocks(flow)) return this.refuse("The flow has no blocks.");
    let list = targets && targets.length > 0 ? [...targets] : [...(flow.targets ?? [])];
    if (list.length === 0) return this.refuse("Pick at least one series.");
    const max = num(flow.maxTargets);
    if (max > 0) list = list.slice(0, max);
    if (this.busy) return this.refuse("A flow is already running.");
    this.stopMark = false;
    this.pauseMark = false;
    const graphUsable = (flow.graph?.nodes ?? []).some((n) => n.id !== START_ID);
    this.run = {
      flowId: flow.id,
      flowName: flow.name,
      mode,
      graph: graphUsable || !blocks ? flow.graph : null,
      blocks,
      targets: list,
      betweenSeriesWaitSec: Math.max(0, num(flow.betweenSeriesWaitSec)),
      targetIndex: 0,
      status: "running",
      nextResumeAt: 0,
      progress: null,
      log: [],
      startedAt: Date.now(),
    };
    this.changed();
    this.later(() => void this.loop(), 0);
    return true;
  }

  stop(): void {
    this.stopMark = true;
    this.wake();
    this.cancelHandler?.();
    // The cancel reaches whichever download runs: only ask it when that is this flow's own.
    const own = this.downloadId ? this.deps.queue.items.find((i) => i.id === this.downloadId) : undefined;
    if (own?.status === "active") this.deps.cancelDownload();
    if (this.run) this.update({ status: "stopped", progress: null, nextResumeAt: 0 });
  }

  pause(): void {
    this.pauseMark = true;
    this.wake();
    if (this.run) this.update({ status: "paused" });
  }

  resume(): void {
    if (!this.run) return;
    this.stopMark = false;
    this.pauseMark = false;
    this.update({ status: "running" });
    this.later(() => void this.loop(), 0);
  }

  clearRun(): void {
    this.stopMark = true;
    this.wake();
    this.run = null;
    removeKey(RUN_KEY);
    this.stored = { status: "", index: -1, log: -1 };
    this.emit();
  }

  // --- run record ----------------------------------------------------------------------------

  private refuse(message: string): false {
    this.deps.toast(message, "error");
    return false;
  }

  private emit(): void {
    for (const l of this.listeners) {
      try {
        l();
      } catch {
        // one failing listener does not stop the others
      }
    }
  }

  /** The run is replaced, not changed in place, so views see a new record. */
  private update(patch: Partial<RunRecord>): void {
    if (!this.run) return;
    this.run = { ...this.run, ...patch };
    this.changed();
  }

  private changed(force = false): void {
    const run = this.run;
    if (run) {
      const key = { status: run.status, index: run.targetIndex, log: run.log.length };
      const st = this.stored;
      if (force || key.status !== st.status || key.index !== st.index || key.log !== st.log) {
        this.stored = key;
        writeJson(RUN_KEY, { ...run, log: run.log.slice(-LOG_STORED) });
      }
    }
    this.emit();
  }

  private log(text: string, level: LogLevel): void {
    if (!this.run) return;
    const log = [...this.run.log, { at: Date.now(), text, level }].slice(-LOG_KEPT);
    this.update({ log });
  }

  /** "running", unless a pause is holding the walk. */
  private setRunning(patch: Partial<RunRecord> = {}): void {
    this.update({ ...patch, status: this.pauseMark ? "paused" : "running" });
  }

  private progress(p: RunProgress | null): void {
    this.update({ progress: p });
  }

  // --- timing --------------------------------------------------------------------------------

  private later(fn: () => void, ms: number): void {
    const t = setTimeout(() => {
      this.timers.delete(t);
      fn();
    }, ms);
    this.timers.add(t);
  }

  /** A sleep that stop and pause end at once. */
  private sleep(ms: number): Promise<void> {
    return new Promise((resolve) => {
      const done = () => {
        clearTimeout(t);
        this.wakers.delete(done);
        resolve();
      };
      const t = setTimeout(done, Math.max(0, ms));
      this.wakers.add(done);
    });
  }

  private wake(): void {
    for (const w of [...this.wakers]) w();
  }

  private async holdWhilePaused(): Promise<void> {
    if (this.stopMark) throw new StopSignal();
    while (this.pauseMark && !this.stopMark) await new Promise((r) => setTimeout(r, PAUSE_POLL_MS));
    if (this.stopMark) throw new StopSignal();
  }

  // --- the runner ----------------------------------------------------------------------------

  private async loop(): Promise<void> {
    if (this.looping) return;
    this.looping = true;
    try {
      for (;;) {
        const run = this.run;
        if (!run || this.stopMark) break;
        if (run.targetIndex >= run.targets.length) {
          this.update({ status: "done", finishedAt: Date.now(), progress: null });
          const flowId = run.flowId;
          this.later(() => this.afterFlow(flowId), 500);
          break;
        }
        const target = run.targets[run.targetIndex]!;
        this.setRunning({ progress: null });
        this.log(`▶ ${target.title}`, "title");
        const ctx: Context = {
          target,
          path: this.pathOf(target),
          flags: {},
          repeats: new Map(),
          untils: new Map(),
        };
        try {
          if (run.graph) await this.walk(run.graph, ctx);
          else await this.runBlocks(run.blocks ?? [], ctx);
          this.markProcessed(target.title);
          this.log("  ✔ Series completed", "ok");
        } catch (e) {
          if (e instanceof StopSignal) {
            this.log("  ■ Flow stopped", "warn");
            this.update({ status: "stopped", progress: null, nextResumeAt: 0 });
            break;
          }
          if (!(e instanceof SkipSignal)) {
            const message = messageOf(e);
            this.log(`  ✗ ${message}`, "error");
            this.deps.toast(`Flow: ${message}`, "error");
          }
        }
        const current = this.run;
        if (!current) break;
        const wait = current.betweenSeriesWaitSec;
        if (wait > 0 && current.targetIndex < current.targets.length - 1 && !this.stopMark) {
          this.update({
            status: this.pauseMark ? "paused" : "waiting",
            nextResumeAt: Date.now() + wait * 1000,
            progress: { label: `Next series in ${wait}s…`, done: 0, total: 1 },
          });
          await this.sleep(wait * 1000);
        }
        if (this.stopMark || !this.run) break;
        this.setRunning({ targetIndex: this.run.targetIndex + 1, nextResumeAt: 0, progress: null });
      }
    } finally {
      this.looping = false;
      this.cancelHandler = null;
      this.changed(true);
    }
  }

  private afterFlow(flowId: string): void {
    if (this.looping) return;
    const next = loadFlows().find(
      (f) => eligible(f) && f.triggers.some((t) => t.type === "after_flow" && t.flowId === flowId),
    );
    if (next) this.start(next, next.targets, "auto");
  }

  private pathOf(target: FlowTarget): string {
    const lib = this.deps.library();
    if (target.path && lib.some((s) => s.path === target.path)) return target.path;
    if (target.catalogId) {
      const byId = lib.find(
        (s) => s.path && s.catalogId != null && String(s.catalogId) === String(target.catalogId),
      );
      if (byId?.path) return byId.path;
    }
    const key = titleKey(target.title);
    const byTitle = key ? lib.find((s) => s.path && titleKey(s.title) === key) : undefined;
    return byTitle?.path ?? "";
  }

  private markProcessed(title: string): void {
    const key = titleKey(title);
    if (!key) return;
    const list = readProcessed();
    if (!list.includes(key)) writeJson(PROCESSED_KEY, [...list, key]);
  }

  // --- graph walk ----------------------------------------------------------------------------

  private async walk(graph: FlowGraph, ctx: Context): Promise<void> {
    const nodes = new Map(graph.nodes.map((n) => [n.id, n]));
    const handleOf = (e: FlowEdge) => e.sourceHandle ?? null;
    const out = (id: string, handle: string | null | undefined) =>
      graph.edges.find((e) => e.source === id && (handle === undefined || handleOf(e) === handle))?.target;
    let current: string | undefined = START_ID;
    let steps = 0;
    while (current !== undefined) {
      if (steps >= MAX_STEPS) throw new Error(stepsExceeded());
      steps++;
      await this.holdWhilePaused();
      const node: FlowNode | undefined = nodes.get(current);
      if (!node) return;
      const { blockType: type, group, params } = node.data;
      if (node.id === START_ID || group === "trigger") {
        current = out(node.id, undefined);
      } else if (group === "condition") {
        const label = blockLabel(type);
        const ok = await this.test(type, params ?? {}, ctx);
        this.log(ok ? `  ✓ ${label} → true` : `  ◦ ${label} → false`, ok ? "ok" : "warn");
        current = out(node.id, ok ? "true" : "false");
      } else if (group === "control") {
        current = await this.control(node, ctx, (h) => out(node.id, h));
      } else {
        await this.action(type, params ?? {}, ctx);
        // A stop asked during the action ends the series here, even when no node follows.
        if (this.stopMark) throw new StopSignal();
        current = out(node.id, undefined);
      }
    }
  }

  private async control(
    node: FlowNode,
    ctx: Context,
    out: (handle: string | null | undefined) => string | undefined,
  ): Promise<string | undefined> {
    const { blockType: type, params = {} } = node.data;
    if (type === "stop") {
      this.log("  ■ Stop flow", "warn");
      throw new StopSignal();
    }
    if (type === "wait") {
      await this.waitBlock(params);
      return out(undefined);
    }
    if (type === "repeat") {
      const n = clampInt(params.times, 0, ROUNDS_LIMIT);
      const i = ctx.repeats.get(node.id) ?? 0;
      if (i < n) {
        ctx.repeats.set(node.id, i + 1);
        this.log(`  ↻ Repeat ${i + 1}/${n}`, "info");
        return out("loop");
      }
      ctx.repeats.delete(node.id);
      return out("done");
    }
    if (type === "repeat_until") {
      const count = ctx.untils.get(node.id);
      if (count === undefined) {
        ctx.untils.set(node.id, 0);
        return out("loop");
      }
      const n = count + 1;
      ctx.untils.set(node.id, n);
      const test = typeof params.test === "string" && params.test ? params.test : "download_ok";
      const met = await this.test(test, params, ctx);
      if (met || n >= ROUNDS_LIMIT) {
        ctx.untils.delete(node.id);
        if (met) this.log(`  ↻ Repeat-until: condition met (${n})`, "ok");
        else this.log(`  ↻ Repeat-until: safety limit (${n})`, "warn");
        return out("done");
      }
      return out("loop");
    }
    return out(undefined);
  }

  private async waitBlock(params: Record<string, unknown>): Promise<void> {
    const secs = Math.max(0, num(params.seconds));
    this.update({
      status: this.pauseMark ? "paused" : "waiting",
      nextResumeAt: Date.now() + secs * 1000,
      progress: { label: `Waiting ${secs}s…`, done: 0, total: 1 },
    });
    await this.sleep(secs * 1000);
    this.setRunning({ nextResumeAt: 0, progress: null });
    this.log(`  ✓ Wait ${secs}s`, "ok");
  }

  // --- old block lists -----------------------------------------------------------------------

  private async runBlocks(blocks: readonly Block[], ctx: Context): Promise<void> {
    for (const b of blocks) {
      await this.holdWhilePaused();
      const label = blockLabel(b.type);
      const params = b.params ?? {};
      if (b.group === "condition" || CONDITION_TYPES.includes(b.type)) {
        const ok = await this.test(b.type, params, ctx);
        if (ok) {
          this.log(`  ✓ ${label}`, "ok");
          continue;
        }
        const stop = params.onFail === "stop";
        this.log(`  ✗ ${label} — not met → ${stop ? "stop flow" : "skip series"}`, "warn");
        throw stop ? new StopSignal() : new SkipSignal();
      }
      if (b.type === "stop") {
        this.log("  ■ Stop flow", "warn");
        throw new StopSignal();
      }
      if (b.type === "wait") {
        await this.waitBlock(params);
        continue;
      }
      if (b.type === "repeat") {
        const n = clampInt(params.times, 0, ROUNDS_LIMIT);
        for (let i = 1; i <= n; i++) {
          this.log(`  ↻ Repeat ${i}/${n}`, "info");
          await this.runBlocks(b.children ?? [], ctx);
        }
        continue;
      }
      if (b.type === "repeat_until") {
        const test = typeof params.test === "string" && params.test ? params.test : "download_ok";
        let met = false;
        for (let i = 1; i <= ROUNDS_LIMIT; i++) {
          await this.runBlocks(b.children ?? [], ctx);
          if (await this.test(test, params, ctx)) {
            this.log(`  ↻ Repeat-until: condition met (${i})`, "ok");
            met = true;
            break;
          }
        }
        if (!met) this.log("  ↻ Repeat-until: safety limit", "warn");
        continue;
      }
      if (b.group === "control") continue;
      await this.action(b.type, params, ctx);
      if (this.stopMark) throw new StopSignal();
    }
  }

  // --- conditions ----------------------------------------------------------------------------

  private async test(type: string, params: Record<string, unknown>, ctx: Context): Promise<boolean> {
    const value = num(params.value);
    switch (type) {
      case "folder_exists":
        return ctx.path !== "";
      case "download_ok":
        return ctx.flags.downloadOk === true;
      case "already_processed": {
        const seen = readProcessed().includes(titleKey(ctx.target.title));
        return params.negate ? !seen : seen;
      }
      case "count_gt":
        if (!ctx.path) return false;
        return num(await chapterCount(ctx.path).catch(() => 0)) > value;
      case "size_gt":
        if (!ctx.path) return false;
        return num(await libraryBytes(ctx.path).catch(() => 0)) > value * MIB;
      case "space_lt": {
        const where = ctx.path || this.deps.downloadRoot();
        const free = where ? num(await flowFreeSpace(where).catch(() => 0)) : 0;
        return free < value * GIB;
      }
      default:
        return true;
    }
  }

  // --- actions -------------------------------------------------------------------------------

  private catalogueOf(target: FlowTarget): CatalogRecord | null {
    const list = this.deps.catalog();
    if (target.catalogId) {
      const byId = list.find((r) => r.id != null && String(r.id) === String(target.catalogId));
      if (byId) return byId;
    }
    const key = titleKey(target.title);
    return (key && list.find((r) => titleKey(r.title) === key)) || null;
  }

  private async action(type: string, params: Record<string, unknown>, ctx: Context): Promise<void> {
    this.cancelHandler = null;
    const label = blockLabel(type);
    const onProgress = (p: Progress) =>
      this.progress({ label: p.label, done: num(p.done), total: num(p.total), blockType: type });
    let result: ActionResult;
    if (type === "download") result = await this.download(ctx);
    else if (!blockInfo(type) || blockInfo(type)!.group !== "action") result = undefined;
    else {
      if (!ctx.path) throw new Error(NOT_ON_DISK);
      this.progress({ label, done: 0, total: 0, blockType: type });
      result = await this.pathAction(type, params, ctx, onProgress);
    }
    this.cancelHandler = null;
    this.progress(null);
    const text = typeof result === "object" ? result.text : result;
    this.log(`  ✓ ${label}${text ? ` — ${text}` : ""}`, "ok");
    if (typeof result === "object") for (const note of result.notes) this.log(note, "info");
  }

  private async pathAction(
    type: string,
    params: Record<string, unknown>,
    ctx: Context,
    onProgress: (p: Progress) => void,
  ): Promise<ActionResult> {
    const org = this.deps.organizer();
    const path = ctx.path;
    switch (type) {
      case "optimize": {
        const profiles = readJson<OptimizeProfile[]>(PROFILES_KEY, [], "array");
        const profile = profiles.find((p) => params.profileId && p.id === params.profileId) ?? profiles[0];
        if (!profile) throw new Error("No Optimize profile saved. Create one in Optimize.");
        this.cancelHandler = () => void cancelOptimize();
        const format = profile.format || "webp";
        await optimizeImages(
          path,
          {
            format,
            maxWidth: num(profile.width),
            maxHeight: num(profile.height),
            quality: num(profile.quality) || 80,
            threads: 0,
            grayscale: profile.grayscale === true,
          },
          onProgress,
        );
        return `optimized (${profile.name || format})`;
      }
      case "dedup": {
        this.cancelHandler = () => void cancelDedup();
        const report = await scanSeriesDuplicates(
          path,
          {
            exact: params.exact !== false,
            similar: params.similar !== false,
            threshold: num(params.threshold) || 5,
          },
          onProgress,
        );
        const groups = (report?.groups ?? []) as {
          kind?: string;
          pages?: {
            chapter_path: string;
            chapter_label?: string;
            entry: string;
            name?: string;
            in_archive: boolean;
            deletable?: boolean;
          }[];
        }[];
        if (groups.length === 0) return "no duplicates";
        if (!params.del) return `${groups.length} duplicate group(s) (report only)`;
        // Only byte-identical pages go unattended: pages that merely look alike (text-only pages,
        // a recap) are often different pages, so they are listed for the user to judge.
        const exact = groups.filter((g) => g.kind === "exact");
        const similar = groups.filter((g) => g.kind !== "exact");
        const notes = similar.map(
          (g) =>
            `    ◦ Similar: ${(g.pages ?? []).map((p) => `${p.chapter_label || "?"} · ${p.name || p.entry}`).join(", ")}`,
        );
        const left = similar.length
          ? [`${similar.length} similar group(s) kept — review them on the Duplicates page`]
          : [];
        const picks: PageSel[] = exact.flatMap((g) =>
          (g.pages ?? [])
            .filter((p) => p.deletable !== false)
            .slice(1)
            .map((p) => ({ chapterPath: p.chapter_path, entry: p.entry, inArchive: p.in_archive })),
        );
        if (picks.length === 0) {
          const none = exact.length ? [`${exact.length} group(s), nothing deletable`] : [];
          return { text: [...none, ...left].join("; "), notes };
        }
        this.cancelHandler = null;
        const answer = (await deleteDuplicatePages(picks)) as
          (Record<string, unknown> & { deleted?: number }) | null;
        const k = num(answer?.deleted) || num(answer?.count) || picks.length;
        return { text: [`${k} duplicate page(s) deleted`, ...left].join("; "), notes };
      }
      case "organize": {
        const format = String(params.format || org.orgFormat || "cbz");
        const template = String(params.nameTemplate || org.orgNameTemplate || "");
        const plan = await this.planOf(ctx.target);
        const volumes =
          plan.length > 0
            ? await organizeByPlan(path, plan, format, template, onProgress)
            : await organizeSeries(path, 8, format, template, onProgress);
        return `${volumes.length} volume(s) organized`;
      }
      case "create_cbz": {
        // Always one CBZ, whatever format the organizer is set to pack.
        const volumes = await organizeSeries(path, 100_000, "cbz", org.orgNameTemplate || "", onProgress);
        return `${volumes.length} CBZ created`;
      }
      case "rename": {
        const template = typeof params.template === "string" && params.template ? params.template : "{title}";
        const name = template
          .split("{title}")
          .join(ctx.target.title)
          .replace(/[\\/:*?"<>|]/g, "")
          .trim();
        if (!name) throw new Error("The resulting name is empty.");
        ctx.path = await flowRenamePath(path, name);
        return `renamed → ${name}`;
      }
      case "move":
      case "copy": {
        const dest = typeof params.dest === "string" ? params.dest.trim() : "";
        if (!dest) throw new Error("Missing destination folder.");
        if (type === "move") {
          ctx.path = await flowMovePath(path, dest);
          return `moved to ${dest}`;
        }
        await flowCopyPath(path, dest);
        return `copied to ${dest}`;
      }
      case "metadata": {
        const r: CatalogRecord = this.catalogueOf(ctx.target) ?? {};
        const plan = await this.planOf(ctx.target);
        const genres = Array.isArray(r.genres) ? r.genres : Array.isArray(r.tags) ? r.tags : [];
        await flowWriteMetadata(path, {
          title: r.title || ctx.target.title,
          author: r.author ?? null,
          description: r.description ?? null,
          genres,
          status: r.status ?? null,
          chapters: r.chaps ?? r.chapters ?? null,
          volumes: plan.length > 0 ? plan.length : (r.vols ?? null),
          coverImage: r.coverImage ?? null,
          source: "kavrel-catalog",
          savedAt: new Date().toISOString(),
        });
        return "metadata.json saved";
      }
      default:
        return undefined;
    }
  }

  private async planOf(target: FlowTarget): Promise<PlanVolume[]> {
    const record = this.catalogueOf(target);
    if (!record) return [];
    const loaded = Array.isArray(record.volumePlan)
      ? record
      : await this.deps.withPlan(record).catch(() => record);
    return Array.isArray(loaded.volumePlan) ? (loaded.volumePlan as PlanVolume[]) : [];
  }

  private async download(ctx: Context): Promise<string> {
    try {
      const series = this.catalogueOf(ctx.target);
      if (!series) throw new Error(`"${ctx.target.title}" isn't in the catalog — can't resolve the source.`);
      this.progress({ label: "Searching sources…", done: 0, total: 0, blockType: "download" });
      const sources = await this.deps.sources();
      if (sources.length === 0) throw new Error("No sources installed in Suwayomi.");
      const title = series.title || ctx.target.title;
      const key = titleKey(title);
      let hit: SearchHit | undefined;
      for (const src of orderSources(sources, this.deps.preferredIds())) {
        const hits = await this.deps.search(String(src.id), title).catch(() => [] as SearchHit[]);
        if (!Array.isArray(hits) || hits.length === 0) continue;
        hit = hits.find((h) => titleKey(h.title) === key) ?? hits[0];
        break;
      }
      if (!hit) throw new Error(`Couldn't find "${title}" in your sources.`);
      const org = this.deps.organizer();
      const id = this.deps.queue.enqueue({
        series: series as DownloadSeriesRecord,
        mangaId: hit.id,
        seriesTitle: title,
        matchTitle: hit.title,
        libraryRoot: this.deps.downloadRoot(),
        format: org.orgFormat || "cbz",
        nameTemplate: org.orgNameTemplate || null,
      });
      this.downloadId = id;
      this.progress({ label: "Queued for download…", done: 0, total: 0, blockType: "download" });
      for (;;) {
        if (this.stopMark) throw new Error("cancelado");
        const item = this.deps.queue.items.find((i) => i.id === id);
        if (item?.status === "done") {
          ctx.flags.downloadOk = true;
          // The steps after a download work on the folder it wrote.
          const written = item.result?.series_path;
          if (typeof written === "string" && written) ctx.path = written;
          return "downloaded";
        }
        if (item?.status === "error") throw new Error(item.error || "descarga falló");
        if (item?.status === "cancelled" || item?.status === "paused") throw new Error("descarga cancelada");
        if (item?.status === "active" && item.progress)
          this.progress({
            label: item.progress.label || "Downloading…",
            done: num(item.progress.done),
            total: num(item.progress.total),
            blockType: "download",
          });
        await this.sleep(DOWNLOAD_POLL_MS);
      }
    } catch (e) {
      ctx.flags.downloadOk = false;
      throw e;
    } finally {
      this.downloadId = null;
    }
  }

  // --- triggers ------------------------------------------------------------------------------

  /** The clock check: flows whose time is now start, each once per date and minute. */
  clockTick(now = new Date()): void {
    if (this.looping || this.busy) return;
    const hhmm = `${two(now.getHours())}:${two(now.getMinutes())}`;
    const date = `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
    for (const f of loadFlows()) {
      if (!eligible(f)) continue;
      const t = f.triggers.find((x) => x.type === "at_time");
      if (!t || (t.time || "03:00") !== hhmm) continue;
      const key = `${f.id}|${date}|${hhmm}`;
      if (this.fired.has(key)) continue;
      this.fired.add(key);
      this.start(f, f.targets, "auto");
      return;
    }
  }

  private queueChanged(): void {
    const done = new Set(this.deps.queue.items.filter((i) => i.status === "done").map((i) => i.id));
    const before = this.doneIds;
    this.doneIds = done;
    if (!before) return;
    const fresh = [...done].some((id) => !before.has(id));
    if (!fresh || this.looping || this.busy) return;
    const flow = loadFlows().find((f) => eligible(f) && f.triggers.some((t) => t.type === "on_new_download"));
    if (flow) this.start(flow, flow.targets, "auto");
  }
}

export type { RunStatus };
