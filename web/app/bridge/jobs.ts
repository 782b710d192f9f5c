// The one queue for long library work (organize, optimize, duplicate scans and deletions, page
// edits): one job runs at a time, the rest wait in order, and the machine is kept awake while
// anything is queued. Nothing here is stored; the queue lives for the run.
import { ignore } from "./call";
import { readFlagOn, readNumber, writeFlag, writeNumber } from "./storage";

export interface Progress {
  done: number;
  total: number;
  label: string;
  waiting?: boolean;
  phase?: string;
}

export interface JobRecord {
  id: number;
  kind: string;
  label: string;
  running: boolean;
  queuedAt: number;
  startedAt: number;
  canSkip: boolean;
  skipped: boolean;
}

/** What subscribers see of a job: skipped jobs are left out. */
export type JobListing = Omit<JobRecord, "canSkip" | "skipped"> & { canCancel: boolean };

export interface RunJobOptions<T> {
  /** Called with the running job's label when this job has to wait. */
  onWait?: (label: string) => void;
  /** Makes the job skippable; its result when skipped or stopped before its turn. */
  onCancelled?: () => T;
}

type Listener<T> = (value: T) => void;

let nextId = 1;
let queue: JobRecord[] = [];
let chain: Promise<unknown> = Promise.resolve();
const generations = new Map<string, number>();
const cancelHandlers = new Map<string, () => void>();
let idleCallbacks: (() => void)[] = [];
const jobSubscribers = new Set<Listener<JobListing[]>>();

const generation = (kind: string) => generations.get(kind) ?? 0;

export function listJobs(): JobListing[] {
  return queue
    .filter((j) => !j.skipped)
    .map((j) => ({
      id: j.id,
      kind: j.kind,
      label: j.label,
      running: j.running,
      queuedAt: j.queuedAt,
      startedAt: j.startedAt,
      canCancel: j.running ? cancelHandlers.has(j.kind) : j.canSkip,
    }));
}

function notify(): void {
  const listing = listJobs();
  for (const s of jobSubscribers) {
    try {
      s(listing);
    } catch {
      // a failing subscriber does not stop the others
    }
  }
  setKeepAwakeReason("jobs", queue.length > 0);
}

function runIdleCallbacks(): void {
  const callbacks = idleCallbacks;
  idleCallbacks = [];
  for (const cb of callbacks) {
    try {
      cb();
    } catch {
      // ignored
    }
  }
}

/** Queues the body as a job and yields its result (or its failure). */
export function runJob<T>(
  kind: string,
  label: string,
  body: () => Promise<T>,
  options: RunJobOptions<T> = {},
): Promise<T> {
  const seen = generation(kind);
  const first = queue[0];
  if (first && options.onWait) options.onWait(first.label);
  const record: JobRecord = {
    id: nextId++,
    kind,
    label,
    running: false,
    queuedAt: Date.now(),
    startedAt: 0,
    canSkip: options.onCancelled !== undefined,
    skipped: false,
  };
  queue.push(record);
  notify();
  const turn = chain.then(async () => {
    if (options.onCancelled && (generation(kind) !== seen || record.skipped)) return options.onCancelled();
    record.running = true;
    record.startedAt = Date.now();
    notify();
    return body();
  });
  const settled = turn.finally(() => {
    queue = queue.filter((j) => j !== record);
    notify();
    if (queue.length === 0) runIdleCallbacks();
  });
  // A failed job counts as done for the next one.
  chain = settled.catch(() => {});
  return settled;
}

/** Stops a running job through its kind's handler, or skips a waiting one that allows it. */
export function cancelJob(id: number): void {
  const job = queue.find((j) => j.id === id);
  if (!job) return;
  if (job.running) {
    cancelHandlers.get(job.kind)?.();
  } else if (job.canSkip && !job.skipped) {
    job.skipped = true;
    notify();
  }
}

export function registerJobCancel(kind: string, handler: () => void): void {
  cancelHandlers.set(kind, handler);
}

export const cancelOptimize = () => ignore("cancel_optimize");
export const cancelDedup = () => ignore("cancel_dedup");

registerJobCancel("optimize", () => void cancelOptimize());
registerJobCancel("dedup", () => void cancelDedup());

export function stopOptimize(): Promise<void> {
  generations.set("optimize", generation("optimize") + 1);
  return cancelOptimize();
}

export function stopDuplicateScan(): Promise<void> {
  generations.set("dedup", generation("dedup") + 1);
  return cancelDedup();
}

export const hasJobs = () => queue.length > 0;

/** Runs the callback at once when idle, else once when the queue next empties. */
export function whenJobsIdle(callback: () => void): () => void {
  if (queue.length === 0) {
    callback();
    return () => {};
  }
  idleCallbacks.push(callback);
  return () => {
    idleCallbacks = idleCallbacks.filter((c) => c !== callback);
  };
}

export function runningJobKinds(): Set<string> {
  return new Set(listJobs().map((j) => j.kind));
}

/** The subscriber receives the listing now and after every change. */
export function subscribeJobs(listener: Listener<JobListing[]>): () => void {
  jobSubscribers.add(listener);
  listener(listJobs());
  return () => void jobSubscribers.delete(listener);
}

// ---------------------------------------------------------------------------------------------
// Keep-awake: wanted while the setting is on (the default) and some reason holds.

const KEEP_AWAKE_KEY = "kavrel.system.keepAwake";
const reasons = new Set<string>();
let sentAwake = false;
const awakeSubscribers = new Set<Listener<boolean>>();

export const setKeepAwakeCmd = (on: boolean) => ignore("set_keep_awake", { on });

function evaluateKeepAwake(): void {
  const wanted = readFlagOn(KEEP_AWAKE_KEY) && reasons.size > 0;
  if (wanted === sentAwake) return;
  sentAwake = wanted;
  void setKeepAwakeCmd(wanted);
  for (const s of awakeSubscribers) {
    try {
      s(wanted);
    } catch {
      // ignored
    }
  }
}

export function setKeepAwakeReason(reason: string, on: boolean): void {
  if (on) reasons.add(reason);
  else reasons.delete(reason);
  evaluateKeepAwake();
}

export function setKeepAwake(on: boolean): void {
  writeFlag(KEEP_AWAKE_KEY, on);
  evaluateKeepAwake();
}

export const keepAwakeSetting = () => readFlagOn(KEEP_AWAKE_KEY);
export const keepAwakeActive = () => sentAwake;

export function subscribeKeepAwake(listener: Listener<boolean>): () => void {
  awakeSubscribers.add(listener);
  return () => void awakeSubscribers.delete(listener);
}

// ---------------------------------------------------------------------------------------------
// Thumbnail cache limit

const THUMB_KEY = "kavrel.thumbs.limitMb";
export const DEFAULT_THUMB_LIMIT_MB = 2048;

export function thumbLimitMb(): number {
  return readNumber(THUMB_KEY, DEFAULT_THUMB_LIMIT_MB, { min: 100, integer: true });
}

export const setThumbCacheLimit = (mb: number) => ignore("set_thumb_cache_limit", { mb });

export async function setThumbLimitMb(n: number): Promise<number> {
  const mb = Math.max(100, Math.round(Number.isFinite(n) ? n : DEFAULT_THUMB_LIMIT_MB));
  writeNumber(THUMB_KEY, mb);
  await setThumbCacheLimit(mb);
  return mb;
}

export const pushThumbLimit = () => setThumbCacheLimit(thumbLimitMb());

/** Forgets the queue and keep-awake state (tests only). */
export function resetJobsForTests(): void {
  queue = [];
  chain = Promise.resolve();
  generations.clear();
  idleCallbacks = [];
  jobSubscribers.clear();
  reasons.clear();
  sentAwake = false;
  awakeSubscribers.clear();
}
