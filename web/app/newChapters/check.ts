// New chapters fetched by themselves: one series checked against its source (`checkNewChapters`),
// the scheduled pass over the library's ongoing series and the followed ones (`autoFollowPass`),
// and the updates menu's check of one series (`checkNowFromBell`).
import type { UpdatesFeed } from "../catalog/catalog";
import { titleKey, type CatalogRecord } from "../catalog/match";
import type { PlanState } from "../catalog/plans";
import type { PlanVolume } from "../bridge/toolCommands";
import { countOf } from "../pieces/format";
import type { DownloadSeriesRecord, EnqueueRequest, QueueItem } from "../downloads/queue";
import { isUnfinished } from "../downloads/queue";
import { splitFolder } from "../downloads/requests";
import type { PickedSource } from "../sources/sourceSearch";
import { readFlagOff, readJson, readText, writeJson } from "../bridge/storage";
import { splitNewChapters } from "./split";
import type { UpdateEntry } from "./updates";

export const AUTO_FOLLOW_KEY = "kavrel.downloads.autoFollow";
export const CHECK_HOURS_KEY = "kavrel.downloads.autoFollowCheckHours";
export const COMPLETE_ONLY_KEY = "kavrel.downloads.completeVolumesOnly";
export const SEEN_KEY = "kavrel.downloads.autoFollowSeen";
const HOURS = [6, 12, 24, 72, 168];

export const CONNECT_NEW_CHAPTERS = "Connect Suwayomi (Plugins) to download new chapters.";

/** Hours between two checks of an unchanged library series: one of the offered choices, else 24. */
export function checkHours(): number {
  const n = Number(readText(CHECK_HOURS_KEY));
  return HOURS.includes(n) ? n : 24;
}

export const completeOnly = (): boolean => readFlagOff(COMPLETE_ONLY_KEY);

export interface SeenEntry {
  sig: string;
  at: number;
}
export type SeenRecord = Record<string, SeenEntry>;

export const readSeen = (): SeenRecord => readJson<SeenRecord>(SEEN_KEY, {}, "object");
export const writeSeen = (seen: SeenRecord): void => void writeJson(SEEN_KEY, seen);

const withChapters = (v: PlanVolume) => Array.isArray(v.chapters) && v.chapters.length > 0;
const planOf = (r: CatalogRecord): PlanVolume[] =>
  (Array.isArray(r.volumePlan) ? (r.volumePlan as PlanVolume[]) : []).filter(withChapters);

/** What tells that a catalogue series changed: its feed time, chapter count and plan size. */
export function seriesSignature(record: CatalogRecord, feed: UpdatesFeed): string {
  const plan = planOf(record);
  return [
    feed.updates[String(record.id)]?.chaptersUpdatedAt ?? "",
    Number(record.chaps) || 0,
    plan.length,
    plan.reduce((n, v) => n + v.chapters.length, 0),
  ].join("|");
}

// ---------------------------------------------------------------------------------------------
// One series

/** The library series a check compares with (its folder is where new chapters go). */
export interface LocalSeries {
  title?: unknown;
  path?: unknown;
  volumeArchives?: unknown;
  [field: string]: unknown;
}

export interface Owned {
  vols: number[];
  chapters: number[];
}

export interface CheckDeps {
  /** Whether Suwayomi answers (waking it when it sleeps). */
  connected(): Promise<boolean>;
  pickSource(series: CatalogRecord): Promise<PickedSource | null>;
  /** The chapter numbers the source lists for a manga. */
  sourceChapters(mangaId: number): Promise<number[]>;
  /** What a library series owns: its complete volumes and its chapter numbers. */
  owned(local: LocalSeries): Promise<Owned>;
  downloadRoot(): string;
  organizer(): { format: string; nameTemplate: string | null };
  /** Queues without a toast; the download options are added by the queue's caller. */
  enqueue(request: EnqueueRequest): void;
}

export type CheckResult = "down" | number;

const pad = (n: number | string) => String(n).padStart(2, "0");

export async function checkNewChapters(
  series: CatalogRecord,
  local: LocalSeries | null,
  { completeOnly }: { completeOnly: boolean },
  deps: CheckDeps,
): Promise<CheckResult> {
  if (!(await deps.connected())) return "down";
  const pick = await deps.pickSource(series);
  if (!pick) return 0;
  const avail = (await deps.sourceChapters(pick.manga.id)).filter(Number.isFinite);
  const plan = planOf(series);
  const owned = local ? await deps.owned(local) : { vols: [], chapters: [] };
  // A check tops up what is there; it never downloads a whole series that is in the library.
  if (local && owned.vols.length === 0 && owned.chapters.length === 0) return 0;
  const split = splitNewChapters({
    plan,
    avail,
    ownedVols: owned.vols,
    ownedChs: owned.chapters,
    owned: !!local,
    completeOnly,
  });
  const folder =
    local && typeof local.path === "string" && local.path
      ? splitFolder(local.path)
      : { libraryRoot: deps.downloadRoot(), seriesName: null };
  const title = String(series.title || local?.title || "Series");
  const base: Omit<EnqueueRequest, "plan" | "seriesTitle"> = {
    series: series as DownloadSeriesRecord,
    mangaId: pick.manga.id,
    matchTitle: pick.manga.title,
    ...deps.organizer(),
    ...folder,
  };
  if (split.complete.length > 0)
    deps.enqueue({
      ...base,
      plan: split.complete,
      seriesTitle:
        split.complete.length === 1
          ? `${title} · Vol. ${pad(split.complete[0]!.n)}`
          : `${title} · ${split.complete.length} new volumes`,
    });
  const looseCount = split.loose.reduce((n, v) => n + v.count, 0);
  if (looseCount > 0)
    deps.enqueue({
      ...base,
      plan: split.loose,
      raw: true,
      seriesTitle: `${title} · ${countOf(looseCount, "new chapter", "new chapters")}`,
    });
  return split.complete.length + looseCount;
}

export interface PlanSource {
  withPlan(record: CatalogRecord): Promise<CatalogRecord>;
  planState(record: CatalogRecord): PlanState;
  planLimitMessage(): string;
}

/**
 * The record with its plan, or an error when the plan could not be fetched: without it every new
 * chapter would look loose, and a volume that is now complete would come unpacked. A series the
 * catalogue has no plan for is checked without one.
 */
export async function withLoadedPlan(source: PlanSource, record: CatalogRecord): Promise<CatalogRecord> {
  const full = await source.withPlan(record);
  const state = source.planState(full);
  if (state === "limit") throw new Error(source.planLimitMessage());
  if (state === "error" || state === "loading")
    throw new Error(
      `The volumes of ${String(record.title || "this series")} could not be loaded. Try again later.`,
    );
  return full;
}

// ---------------------------------------------------------------------------------------------
// The scheduled pass

export interface PassLibrarySeries extends LocalSeries {
  matched?: unknown;
  status?: unknown;
  catalogId?: unknown;
}

export interface PassInput {
  library: readonly PassLibrarySeries[];
  catalog: readonly CatalogRecord[];
  feed: UpdatesFeed;
  /** The plug-in's updates list; its followed entries are checked too. */
  updates: readonly UpdateEntry[];
  queue(): readonly QueueItem[];
  check(series: CatalogRecord, local: LocalSeries | null): Promise<CheckResult>;
  seen: SeenRecord;
  intervalMs: number;
  now: number;
}

interface Candidate {
  record: CatalogRecord;
  local: PassLibrarySeries | null;
  sig: string;
}

/** The candidates whose signature changed or, for library series, whose interval has passed. */
export function dueCandidates(input: Omit<PassInput, "queue" | "check">): Candidate[] {
  const byId = new Map(input.catalog.map((r) => [String(r.id ?? ""), r]));
  const all: Candidate[] = [];
  for (const s of input.library) {
    const id = typeof s.catalogId === "string" ? s.catalogId : "";
    const record = id ? byId.get(id) : undefined;
    if (s.matched !== true || s.status !== "Ongoing" || !record) continue;
    all.push({ record, local: s, sig: seriesSignature(record, input.feed) });
  }
  for (const e of input.updates) {
    const record = e.followed ? byId.get(e.id) : undefined;
    if (record) all.push({ record, local: null, sig: seriesSignature(record, input.feed) });
  }
  return all.filter(({ record, local, sig }) => {
    const last = input.seen[String(record.id)];
    if (!last || last.sig !== sig) return true;
    return local !== null && input.now - (Number(last.at) || 0) >= input.intervalMs;
  });
}

/** One pass; gives the seen record to store (the candidates checked get the current signature). */
export async function autoFollowPass(input: PassInput): Promise<SeenRecord> {
  const seen = { ...input.seen };
  for (const c of dueCandidates(input)) {
    const key = titleKey(c.record.title);
    const busy = input
      .queue()
      .some((i) => isUnfinished(i.status) && titleKey(i.series?.title || i.matchTitle || i.title) === key);
    if (busy) continue;
    let result: CheckResult = 0;
    try {
      result = await input.check(c.record, c.local);
    } catch {
      // a failing series is recorded like one with nothing new, and tried again when it changes
    }
    // Without Suwayomi nothing more can be checked; what was checked so far stays recorded.
    if (result === "down") break;
    seen[String(c.record.id)] = { sig: c.sig, at: input.now };
  }
  return seen;
}

// ---------------------------------------------------------------------------------------------
// The updates menu's check

export interface BellDeps {
  catalog: readonly CatalogRecord[];
  library: readonly LocalSeries[];
  check(series: CatalogRecord, local: LocalSeries | null): Promise<CheckResult>;
  completeOnly: boolean;
  openDiscoverSearch(title: string): void;
  goPlugins(): void;
  goDownloads(): void;
  toast(
    message: string,
    options: {
      kind: "info" | "success" | "error";
      duration: number;
      action?: { label: string; onClick: () => void };
    },
  ): void;
}

export async function checkNowFromBell(entry: UpdateEntry, deps: BellDeps): Promise<void> {
  const id = entry.catalogId ?? entry.id;
  const record = deps.catalog.find((r) => String(r.id ?? "") === id);
  if (!record) return deps.openDiscoverSearch(entry.title);
  const local = entry.path ? (deps.library.find((s) => s.path === entry.path) ?? null) : null;
  const title = entry.title || String(record.title ?? "");
  deps.toast(`Checking ${title} for new chapters…`, { kind: "info", duration: 3000 });
  try {
    const result = await deps.check(record, local);
    if (result === "down")
      deps.toast(CONNECT_NEW_CHAPTERS, {
        kind: "error",
        duration: 7000,
        action: { label: "Plugins", onClick: deps.goPlugins },
      });
    else if (result === 0)
      deps.toast(
        deps.completeOnly
          ? `Nothing to download for ${title} yet: its next volume isn't complete.`
          : `Nothing new to download for ${title} yet.`,
        { kind: "info", duration: 6000 },
      );
    else
      deps.toast(`Queued the new chapters of ${title}.`, {
        kind: "success",
        duration: 5000,
        action: { label: "View", onClick: deps.goDownloads },
      });
  } catch (e) {
    deps.toast(e instanceof Error ? e.message : String(e), { kind: "error", duration: 4200 });
  }
}
