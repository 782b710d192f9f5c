// The tasks remote devices ask for: taken in, scheduled, run one at a time, reported back. What
// each kind does is handed in (tasks.kinds.ts wires them to the back end), so the runner's rules
// are tested with plain functions.
import type { Progress } from "../bridge/jobs";
import { titleKey } from "../catalog/match";
import {
  intakeState,
  isWaiting,
  progressOf,
  pushedTasks,
  trimFinished,
  type PushedTask,
  type RemoteTask,
} from "./rules";

export const SERIES_MISSING = "Series not found on your PC";

export interface TaskSeries {
  id?: unknown;
  title?: unknown;
  path?: unknown;
}

/** What a finished task reports: its message and result, and the activity entry's title. */
export interface TaskOutcome {
  status?: "done" | "cancelled";
  message: string;
  result?: unknown;
  activityTitle?: string;
}

export interface TaskContext {
  progress(p: Progress): void;
  /** The stop a "cancel" control calls while the task runs. */
  setStop(stop: (() => void) | null): void;
}

export interface TaskDeps {
  now(): number;
  library(): readonly TaskSeries[];
  push(items: PushedTask[]): void;
  storePending(list: RemoteTask[]): void;
  /** Runs a task; a failure's message is the task's. */
  execute(task: RemoteTask, ctx: TaskContext): Promise<TaskOutcome>;
  /** Looks a "source_link" task up (never fails: a miss is an outcome with status "error"). */
  sourceLink(task: RemoteTask): Promise<Pick<RemoteTask, "status" | "message" | "result">>;
  activity(kind: string, title: string, detail: string): void;
  locale?: string;
}

const text = (v: unknown) => (typeof v === "string" ? v : v === undefined || v === null ? "" : String(v));
const messageOf = (e: unknown) =>
  (e instanceof Error ? e.message : typeof e === "string" ? e : "") || "Failed";
const ACTIVITY_KINDS = new Set(["organize", "optimize", "dedup", "flow"]);

/** The library series a task names: by id, else by title key; only one with a folder counts. */
export function taskSeries(library: readonly TaskSeries[], id: string, title: string): TaskSeries | null {
  const withPath = (s: TaskSeries | undefined) => (s && typeof s.path === "string" && s.path ? s : null);
  const byId = id ? withPath(library.find((s) => text(s.id) === id)) : null;
  if (byId) return byId;
  const key = titleKey(title);
  return key ? withPath(library.find((s) => titleKey(text(s.title)) === key)) : null;
}

export class RemoteTasks {
  tasks: RemoteTask[] = [];
  private running = false;
  private stop: (() => void) | null = null;

  constructor(private deps: TaskDeps) {}

  /** Puts back the tasks stored as waiting (ids already present are skipped). */
  restore(stored: unknown): void {
    const have = new Set(this.tasks.map((t) => t.id));
    for (const raw of Array.isArray(stored) ? stored : []) {
      const t = raw as RemoteTask;
      if (!t || typeof t.id !== "string" || have.has(t.id) || !isWaiting(t.status)) continue;
      have.add(t.id);
      this.tasks.push({ ...t, params: t.params ?? {}, result: null });
    }
    this.changed(false);
  }

  /** Takes in newly posted tasks. */
  intake(taken: readonly unknown[]): void {
    const have = new Set(this.tasks.map((t) => t.id));
    const links: RemoteTask[] = [];
    for (const raw of taken) {
      if (!raw || typeof raw !== "object") continue;
      const o = raw as Record<string, unknown>;
      const id = text(o.id);
      if (!id || have.has(id)) continue;
      have.add(id);
      const params = o.params && typeof o.params === "object" ? (o.params as Record<string, unknown>) : {};
      const task: RemoteTask = {
        id,
        kind: text(o.kind),
        series: text(o.series),
        title: text(o.title),
        params,
        path: "",
        status: "queued",
        runAt: 0,
        progress: 0,
        message: "",
        result: null,
      };
      if (task.kind === "source_link") {
        Object.assign(task, { status: "active", message: "Looking it up" });
        links.push(task);
      } else if (task.kind !== "dedup_delete" && !(task.kind === "flow" && !task.series)) {
        const series = taskSeries(this.deps.library(), task.series, task.title);
        if (!series) Object.assign(task, { status: "error", message: SERIES_MISSING });
        else {
          task.path = text(series.path);
          task.title ||= text(series.title);
        }
      }
      if (task.status === "queued")
        Object.assign(task, intakeState(params.runAt, this.deps.now(), this.deps.locale));
      this.tasks.push(task);
    }
    this.tasks = trimFinished(this.tasks);
    this.changed();
    for (const task of links) void this.lookUp(task);
  }

  private async lookUp(task: RemoteTask): Promise<void> {
    let outcome: Pick<RemoteTask, "status" | "message" | "result">;
    try {
      outcome = await this.deps.sourceLink(task);
    } catch {
      outcome = { status: "error", message: "Not found on this source", result: null };
    }
    this.patch(task.id, { ...outcome, progress: outcome.status === "done" ? 1 : task.progress });
  }

  /** Cancels a task by id; false when no such task is waiting or running. */
  cancel(id: string): boolean {
    const task = this.tasks.find((t) => t.id === id);
    if (!task) return false;
    if (task.status === "active") {
      if (!this.stop) return false;
      this.stop();
      this.patch(id, { message: "Cancelling…" });
      return true;
    }
    if (!isWaiting(task.status)) return false;
    this.patch(id, { status: "cancelled", message: "Cancelled" });
    return true;
  }

  /** Runs the waiting tasks one after another; a second call while one runs does nothing. */
  async run(): Promise<void> {
    const now = this.deps.now();
    let moved = false;
    for (const t of this.tasks)
      if (t.status === "scheduled" && t.runAt <= now) {
        Object.assign(t, { status: "queued", message: "Queued" });
        moved = true;
      }
    if (moved) this.changed();
    if (this.running || this.tasks.some((t) => t.status === "active" && t.kind !== "source_link")) return;
    const next = this.tasks.find((t) => t.status === "queued");
    if (!next) return;
    this.running = true;
    try {
      await this.runOne(next);
    } finally {
      this.running = false;
      this.stop = null;
    }
    await this.run();
  }

  private async runOne(task: RemoteTask): Promise<void> {
    this.patch(task.id, { status: "active", progress: 0, message: "Starting…" });
    const ctx: TaskContext = {
      progress: (p) => {
        const t = this.tasks.find((x) => x.id === task.id);
        if (t?.status === "active") this.patch(task.id, progressOf(p, t.progress));
      },
      setStop: (stop) => void (this.stop = stop),
    };
    try {
      const out = await this.deps.execute(task, ctx);
      this.patch(task.id, {
        status: out.status ?? "done",
        progress: 1,
        message: out.message,
        result: out.result ?? null,
      });
      if (ACTIVITY_KINDS.has(task.kind))
        this.deps.activity(task.kind, out.activityTitle || task.title || "Library", out.message);
    } catch (e) {
      this.patch(task.id, { status: "error", message: messageOf(e) });
    }
    this.tasks = trimFinished(this.tasks);
    this.changed();
  }

  private patch(id: string, patch: Partial<RemoteTask>): void {
    this.tasks = this.tasks.map((t) => (t.id === id ? { ...t, ...patch } : t));
    this.changed();
  }

  private changed(push = true): void {
    this.deps.storePending(
      this.tasks.filter((t) => isWaiting(t.status)).map((t) => ({ ...t, result: null })),
    );
    if (push) this.deps.push(pushedTasks(this.tasks));
  }

  pushAll(): void {
    this.deps.push(pushedTasks(this.tasks));
  }
}
