// The catalogue state the frame owns: the index, the community overlay and the updates feed, each
// fetched once per start and kept as the last good copy, merged with the cached volume plans.
import { dispatchAppEvent, onAppEvent } from "../bridge/appEvents";
import { errorText } from "../pieces/failure";
import type { PlanVolume } from "../bridge/toolCommands";
import { withPlanOverride, withPlanOverrides } from "../plan/plan";
import { dbGet, dbPut, readJson, removeKey, writeJson } from "../bridge/storage";
import { normalizeCover, titleKey, type CatalogRecord } from "./match";
import { FRESH_MS, PlanCache, type PlanDeps } from "./plans";

export const INDEX_KEY = "kavrel.catalog.index";
export const OVERLAY_KEY = "kavrel.contrib.overlay";
export const UPDATES_KEY = "kavrel.catalog.updates";
const OLD_KEY = "kavrel.catalog";
const OLD_TS_KEY = "kavrel.catalog.ts";

export interface Overlay {
  added: Record<string, unknown>[];
  edits: Record<string, Record<string, unknown>>;
}

export interface UpdatesFeed {
  updates: Record<string, { volumePlanUpdatedAt?: string; chaptersUpdatedAt?: string }>;
  windowDays: number;
}

const isObject = (v: unknown): v is Record<string, unknown> =>
  !!v && typeof v === "object" && !Array.isArray(v);
const nonEmpty = (v: unknown): v is string => typeof v === "string" && v !== "";

/** Contributed fields on top of a record (which is changed in place). */
export function mergeFields(r: CatalogRecord, f: Record<string, unknown>): void {
  for (const k of ["title", "author", "description", "status", "coverImage"]) if (nonEmpty(f[k])) r[k] = f[k];
  if (Array.isArray(f.altTitles)) {
    const all = [...(Array.isArray(r.altTitles) ? r.altTitles : [])];
    for (const t of f.altTitles) if (typeof t === "string" && !all.includes(t)) all.push(t);
    r.altTitles = all;
  }
  if (Array.isArray(f.genres) && f.genres.length > 0) {
    r.genres = f.genres.map(String);
    r.genre = r.genres[0];
  }
  if (Array.isArray(r.volumePlan)) {
    let plan: PlanVolume[] = r.volumePlan.map((v) => ({ ...v }));
    const want = Number(f.volumes);
    if (Number.isFinite(want))
      for (let n = plan.reduce((m, v) => Math.max(m, Number(v.n) || 0), 0) + 1; plan.length < want; n++)
        plan.push({ n, chapters: [], count: 0, sizeBytes: 0 });
    if (Array.isArray(f.volumePlan) && f.volumePlan.length > 0) {
      for (const given of f.volumePlan as PlanVolume[]) {
        if (!isObject(given)) continue;
        const chapters = Array.isArray(given.chapters) ? given.chapters : [];
        const at = plan.findIndex((v) => String(v.n) === String(given.n));
        if (at >= 0) plan[at] = { ...plan[at]!, chapters, count: chapters.length };
        else plan.push({ n: given.n, chapters, count: chapters.length, sizeBytes: 0 });
      }
      plan = plan.sort((a, b) => Number(a.n) - Number(b.n));
    }
    r.volumePlan = plan;
  }
  if (f.chapters !== undefined) r.chaps = Number(f.chapters) || 0;
}

/** The index with plans from the cache and the overlay applied, covers normalised. */
export function mergeCatalog(
  index: readonly CatalogRecord[],
  overlay: Overlay | null,
  planOf: (id: string) => PlanVolume[] | null,
) {
  const list: CatalogRecord[] = index.map((r) => {
    const plan = planOf(String(r.id ?? ""));
    return plan ? { ...r, volumePlan: plan } : { ...r };
  });
  const edits = overlay?.edits ?? {};
  for (const r of list) {
    const e = edits[String(r.id ?? "")];
    if (isObject(e)) mergeFields(r, e);
  }
  const keys = new Set(list.map((r) => titleKey(r.title)));
  for (const a of overlay?.added ?? []) {
    if (!isObject(a) || !a.id || !nonEmpty(a.title)) continue;
    const key = titleKey(a.title);
    if (keys.has(key)) continue;
    keys.add(key);
    const id = String(a.id);
    const r: CatalogRecord = {
      id,
      title: a.title,
      contributed: true,
      contributor: typeof a.contributor === "string" ? a.contributor : null,
      genres: [],
      altTitles: [],
      volumePlan: [],
    };
    mergeFields(r, a);
    if (isObject(edits[id])) mergeFields(r, edits[id]);
    list.push(r);
  }
  for (const r of list) if (r.coverImage) r.coverImage = normalizeCover(r.coverImage);
  return list;
}

/** Moves the old whole-record cache into the plan cache and the plain index, once. */
export function migrateOldCache(plans: PlanCache, now = Date.now()): void {
  const old = readJson<unknown>(OLD_KEY, null);
  if (!Array.isArray(old)) return;
  removeKey(OLD_KEY);
  removeKey(OLD_TS_KEY);
  const entries: Record<string, PlanVolume[]> = {};
  const index = old.filter(isObject).map((r) => {
    const { volumePlan, ...rest } = r;
    if (Array.isArray(volumePlan) && rest.id !== undefined)
      entries[String(rest.id)] = volumePlan as PlanVolume[];
    return rest;
  });
  plans.adopt(entries, now - FRESH_MS / 2);
  writeJson(INDEX_KEY, index);
}

export interface CatalogDeps {
  /** Anonymous GET of a service path. */
  get(path: string, cache: RequestCache): Promise<Response>;
  fetchPlans: PlanDeps["fetchPlans"];
  now?: () => number;
}

/** The last good feed, or an empty one. */
function storedFeed(): UpdatesFeed {
  const stored = readJson<unknown>(UPDATES_KEY, null, "object");
  return isObject(stored) && isObject(stored.updates)
    ? (stored as unknown as UpdatesFeed)
    : { updates: {}, windowDays: 7 };
}

const asOverlay = (v: unknown): Overlay | null =>
  isObject(v) && Array.isArray(v.added) && isObject(v.edits) ? (v as unknown as Overlay) : null;

/** The catalogue for this run. */
export class CatalogState {
  readonly plans: PlanCache;
  list: CatalogRecord[] = [];
  refreshing = false;
  feed: UpdatesFeed = { updates: {}, windowDays: 7 };
  /** The last index fetch brought nothing usable. */
  failed = false;
  /** Why, in the system's words ("HTTP 503", the client's text), for the "Details" line. */
  failure = "";
  private index: CatalogRecord[];
  private overlay: Overlay | null;
  private listeners = new Set<() => void>();

  constructor(private deps: CatalogDeps) {
    this.plans = new PlanCache({
      fetchPlans: deps.fetchPlans,
      dbGet,
      dbPut,
      changed: () => dispatchAppEvent("kavrel:catalog-plans"),
      now: deps.now,
    });
    migrateOldCache(this.plans, (deps.now ?? Date.now)());
    this.index = readJson<CatalogRecord[]>(INDEX_KEY, [], "array");
    this.feed = storedFeed();
    this.overlay = asOverlay(readJson(OVERLAY_KEY, null));
    this.remerge();
    onAppEvent("kavrel:catalog-plans", () => this.remerge());
    onAppEvent("kavrel:settings-synced", () => this.remerge());
    onAppEvent("kavrel:planoverride", () => this.remerge());
  }

  /** Called with every new list; yields the operation that stops listening. */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private remerge(): void {
    // The user's own corrections go on top of everything the service sent.
    this.list = withPlanOverrides(mergeCatalog(this.index, this.overlay, (id) => this.plans.planOf(id)));
    for (const l of this.listeners) l();
  }

  async start(): Promise<void> {
    await Promise.all([this.refreshCatalog(), this.loadFeed()]);
  }

  async refreshCatalog(): Promise<void> {
    this.refreshing = true;
    for (const l of this.listeners) l();
    let usable = false;
    let failure = "";
    const index = this.deps
      .get("/api/catalog/index", "no-cache")
      .then(async (res) => {
        if (!res.ok) failure = `HTTP ${res.status}`;
        const body = res.ok ? await res.json() : null;
        if (Array.isArray(body) && body.length > 0) {
          writeJson(INDEX_KEY, body);
          this.index = body;
          usable = true;
        } else if (res.ok) failure = "The catalog answered without any series.";
      })
      .catch((e: unknown) => void (failure = errorText(e)));
    const overlay = this.deps
      .get("/api/contrib/catalog", "no-cache")
      .then(async (res) => {
        const body = asOverlay(res.ok ? await res.json() : null);
        if (!body) return;
        writeJson(OVERLAY_KEY, body);
        this.overlay = body;
      })
      .catch(() => {});
    await Promise.all([index, overlay]);
    this.refreshing = false;
    this.failed = !usable;
    this.failure = usable ? "" : failure;
    this.remerge();
  }

  private async loadFeed(): Promise<void> {
    let feed: UpdatesFeed;
    try {
      const res = await this.deps.get(`/api/catalog/updates?t=${(this.deps.now ?? Date.now)()}`, "no-store");
      const body = res.ok ? await res.json() : null;
      if (!isObject(body)) throw new Error("bad feed");
      feed = {
        updates: isObject(body.updates) ? (body.updates as UpdatesFeed["updates"]) : {},
        windowDays: Number(body.windowDays) || 7,
      };
      writeJson(UPDATES_KEY, feed);
    } catch {
      feed = storedFeed();
    }
    this.feed = feed;
    for (const l of this.listeners) l();
    this.plans.setUpdates(feed.updates);
    await this.plans.loaded;
    await this.plans.refreshStalePlans();
  }

  /** The record with its plan once fetched (the same record when it has one or no id). */
  async withPlan(record: CatalogRecord): Promise<CatalogRecord> {
    if ((Array.isArray(record.volumePlan) && record.volumePlan.length > 0) || record.id === undefined)
      return record;
    await this.plans.ensurePlans([record.id]);
    const plan = this.plans.planOf(record.id);
    if (!plan) return record;
    const r: CatalogRecord = { ...record, volumePlan: plan };
    const e = this.overlay?.edits[String(record.id)];
    if (isObject(e)) mergeFields(r, e);
    return withPlanOverride(r);
  }
}
