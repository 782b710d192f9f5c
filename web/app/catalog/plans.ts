// Volume plans: too large to ship with the index, so fetched lazily in batches, kept in the
// indexed database for two weeks, and refetched when the updates feed says a plan changed.
import type { PlanVolume } from "../bridge/toolCommands";

export const BATCH_SIZE = 50;
export const FRESH_MS = 336 * 3600 * 1000;
export const ERROR_PAUSE_MS = 60000;
export const WRITE_BACK_MS = 1500;
export const PLANS_DB_KEY = "catalog.plans";
export const DEFAULT_LIMIT_MESSAGE = "Today's limit for volume info is used up. Try again tomorrow.";

export interface PlanEntry {
  plan: PlanVolume[];
  at: number;
}

export interface PlanDeps {
  /** GET "/api/catalog/plans?ids=…" with optional sign-in: the raw answer. */
  fetchPlans(query: string): Promise<{ status: number; ok: boolean; json(): Promise<unknown> }>;
  dbGet(key: string): Promise<unknown>;
  dbPut(key: string, value: unknown): Promise<void>;
  changed(): void;
  now?: () => number;
}

export type PlanState = "" | "loading" | "limit" | "error";

const isObject = (v: unknown): v is Record<string, unknown> =>
  !!v && typeof v === "object" && !Array.isArray(v);

export class PlanCache {
  readonly plans = new Map<string, PlanEntry>();
  readonly missing = new Map<string, number>();
  private queued = new Set<string>();
  private queue: string[] = [];
  private pausedUntil = 0;
  limitMessage = "";
  private running: Promise<void> | null = null;
  private updates: Record<string, { volumePlanUpdatedAt?: string }> = {};
  private writeTimer: ReturnType<typeof setTimeout> | null = null;
  readonly loaded: Promise<void>;

  constructor(private deps: PlanDeps) {
    this.loaded = this.load();
  }

  private now(): number {
    return (this.deps.now ?? Date.now)();
  }

  private async load(): Promise<void> {
    try {
      const stored = await this.deps.dbGet(PLANS_DB_KEY);
      if (isObject(stored))
        for (const [id, e] of Object.entries(stored))
          if (isObject(e) && Array.isArray(e.plan) && !this.plans.has(id))
            this.plans.set(id, { plan: e.plan as PlanVolume[], at: Number(e.at) || 0 });
    } catch {
      // an unreadable database is an empty cache
    }
    this.deps.changed();
  }

  setUpdates(updates: Record<string, { volumePlanUpdatedAt?: string }>): void {
    this.updates = updates;
  }

  /** Puts plans in unless present (the migration of the old cache); written back at once. */
  adopt(entries: Record<string, PlanVolume[]>, at: number): void {
    for (const [id, plan] of Object.entries(entries))
      if (!this.plans.has(id)) this.plans.set(id, { plan, at });
    this.scheduleWrite();
  }

  planOf(id: unknown): PlanVolume[] | null {
    return this.plans.get(String(id))?.plan ?? null;
  }

  isStale(id: string): boolean {
    const e = this.plans.get(id);
    const now = this.now();
    if (!e) {
      const gone = this.missing.get(id);
      return gone === undefined || now - gone > FRESH_MS;
    }
    if (now - e.at > FRESH_MS) return true;
    const changed = Date.parse(this.updates[id]?.volumePlanUpdatedAt ?? "");
    return Number.isFinite(changed) && changed > e.at;
  }

  async ensurePlans(ids: readonly unknown[]): Promise<void> {
    await this.loaded;
    const fresh = [...new Set(ids.map((id) => (id === null || id === undefined ? "" : String(id))))].filter(
      (id) => id && !/^u\d+$/.test(id) && !this.queued.has(id) && this.isStale(id),
    );
    if (fresh.length > 0 && !this.limitMessage && this.now() >= this.pausedUntil) {
      for (const id of fresh) this.queued.add(id);
      this.queue.push(...fresh);
      this.deps.changed();
      if (!this.running) this.running = this.work().finally(() => (this.running = null));
    }
    await this.running;
  }

  refreshStalePlans(): Promise<void> {
    return this.ensurePlans([...this.plans.keys()].filter((id) => this.isStale(id)));
  }

  private async work(): Promise<void> {
    while (this.queue.length > 0 && !this.limitMessage) {
      const batch = this.queue.splice(0, BATCH_SIZE);
      const ok = await this.fetchBatch(batch);
      for (const id of batch) this.queued.delete(id);
      if (!ok) break;
    }
    for (const id of this.queue) this.queued.delete(id);
    this.queue = [];
    this.deps.changed();
  }

  private async fetchBatch(batch: string[]): Promise<boolean> {
    try {
      const res = await this.deps.fetchPlans(batch.map(encodeURIComponent).join(","));
      if (res.status === 429) {
        const body = await res.json().catch(() => null);
        const detail = isObject(body) && typeof body.detail === "string" ? body.detail : "";
        this.limitMessage = detail || DEFAULT_LIMIT_MESSAGE;
        return false;
      }
      if (!res.ok) throw new Error(`HTTP ${res.status}`);
      const body = await res.json();
      const at = this.now();
      if (isObject(body)) {
        if (isObject(body.plans))
          for (const [id, plan] of Object.entries(body.plans))
            if (Array.isArray(plan)) this.plans.set(id, { plan: plan as PlanVolume[], at });
        if (Array.isArray(body.missing)) for (const id of body.missing) this.missing.set(String(id), at);
      }
      this.scheduleWrite();
      this.deps.changed();
      return true;
    } catch {
      this.pausedUntil = this.now() + ERROR_PAUSE_MS;
      return false;
    }
  }

  private scheduleWrite(): void {
    if (this.writeTimer) clearTimeout(this.writeTimer);
    this.writeTimer = setTimeout(() => {
      this.writeTimer = null;
      this.deps.dbPut(PLANS_DB_KEY, Object.fromEntries(this.plans)).catch(() => {});
    }, WRITE_BACK_MS);
  }

  planState(record: { id?: unknown; volumePlan?: unknown } | null | undefined): PlanState {
    if (!record) return "";
    const id = String(record.id ?? "");
    if ((Array.isArray(record.volumePlan) && record.volumePlan.length > 0) || this.planOf(id)) return "";
    if (this.queued.has(id)) return "loading";
    if (this.limitMessage) return "limit";
    if (this.now() < this.pausedUntil && !this.missing.has(id)) return "error";
    return "";
  }
}
