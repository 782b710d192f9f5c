// The flow engine: runs one flow at a time over its series, walking the graph from the start node
// (or an old list of blocks), keeps the run in local storage so a closed window picks it up again,
// and starts flows on their triggers. One instance lives as long as the frame.
import { titleKey } from "../catalog/match";
import type { DownloadSeriesRecord } from "../downloads/queue";
import type { Progress } from "../bridge/jobs";
import { orderSources } from "../sources/matching";
import { readJson, removeKey, writeJson } from "../bridge/storage";
import type { SearchHit } from "../sources/suwayomi";
import {
  PROCESSED_KEY,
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
import type { EngineDeps } from "./deps";
import { num, type Context } from "./runContext";
import { CONDITION_TYPES, readProcessed, testCondition } from "./conditions";
import { catalogueOf, runPathAction, type ActionResult } from "./actions";

export const MAX_STEPS = 20_000;
export const LOG_KEPT = 200;
export const LOG_STORED = 60;
export const CLOCK_MS = 30_000;
export const DOWNLOAD_POLL_MS = 600;
const PAUSE_POLL_MS = 300;
const ROUNDS_LIMIT = 1000;

export const NOT_ON_DISK = "The series isn't on disk yet (missing a download step?).";
export const stepsExceeded = (n = MAX_STEPS) =>
  `The flow ran ${n} steps without ending (a loop needs a repeat node).`;

class StopSignal extends Error {}
class SkipSignal extends Error {}

const clampInt = (v: unknown, lo: number, hi: number) => Math.min(hi, Math.max(lo, Math.floor(num(v))));
const messageOf = (e: unknown) => (e instanceof Error ? e.message : typeof e === "string" ? e : String(e));

/** The stored run, with a run that was busy when the window closed read back as resuming. */
export function loadRun(): RunRecord | null {
  const raw = readJson<RunRecord | null>(RUN_KEY, null, "object");
  if (!raw || !Array.isArray(raw.targets)) return null;
  const run: RunRecord = { ...raw, log: Array.isArray(raw.log) ? raw.log : [] };
  if (run.status === "running") run.status = "resuming";
  return run;
}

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
        const ok = await testCondition(type, params ?? {}, ctx, this.deps);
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
      const met = await testCondition(test, params, ctx, this.deps);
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
        const ok = await testCondition(b.type, params, ctx, this.deps);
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
          if (await testCondition(test, params, ctx, this.deps)) {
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

  // --- actions -------------------------------------------------------------------------------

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
      result = await runPathAction(type, params, ctx, onProgress, {
        deps: this.deps,
        setCancel: (cancel) => (this.cancelHandler = cancel),
      });
    }
    this.cancelHandler = null;
    this.progress(null);
    const text = typeof result === "object" ? result.text : result;
    this.log(`  ✓ ${label}${text ? ` — ${text}` : ""}`, "ok");
    if (typeof result === "object") for (const note of result.notes) this.log(note, "info");
  }

  private async download(ctx: Context): Promise<string> {
    try {
      const series = catalogueOf(this.deps.catalog(), ctx.target);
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
