// The rules of the phone's side of the OPDS companion: when a task waits, what the pushed lists
// hold, how phone requests are titled, keyed and reported. Plain functions, so they are tested
// without a frame.
import { countOf } from "../pieces/format";
import type { Progress } from "../bridge/jobs";

export const SCHEDULE_AHEAD_MS = 5_000;
export const FINISHED_KEPT = 20;
export const REPORTS_KEPT = 20;
export const REPORT_TTL_MS = 1_800_000;
export const MAX_ATTEMPTS = 6;

export type TaskStatus = "queued" | "scheduled" | "active" | "done" | "error" | "cancelled";

export interface RemoteTask {
  id: string;
  kind: string;
  series: string;
  title: string;
  params: Record<string, unknown>;
  path: string;
  status: TaskStatus;
  runAt: number;
  progress: number;
  message: string;
  result: unknown;
}

export interface PushedTask {
  id: string;
  kind: string;
  title: string;
  status: TaskStatus;
  progress: number;
  message: string;
  result: unknown;
  run_at: number;
}

const finite = (v: unknown): number | null => {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN;
  return Number.isFinite(n) ? n : null;
};

export const isWaiting = (s: TaskStatus) => s === "queued" || s === "scheduled";
export const isFinished = (s: TaskStatus) => !isWaiting(s) && s !== "active";

/** "Scheduled · " and the run time as a short weekday with hours and minutes. */
export function scheduledMessage(runAt: number, locale?: string): string {
  const when = new Date(runAt).toLocaleString(locale, {
    weekday: "short",
    hour: "2-digit",
    minute: "2-digit",
  });
  return `Scheduled · ${when}`;
}

/** A task asked to run more than five seconds from now waits for its time; otherwise it queues. */
export function intakeState(
  runAtParam: unknown,
  now: number,
  locale?: string,
): Pick<RemoteTask, "status" | "runAt" | "message"> {
  const at = finite(runAtParam);
  if (at !== null && at - now > SCHEDULE_AHEAD_MS)
    return { status: "scheduled", runAt: at, message: scheduledMessage(at, locale) };
  return { status: "queued", runAt: 0, message: "Queued" };
}

/** Drops the finished tasks beyond the newest twenty (the list is in arrival order). */
export function trimFinished<T extends { status: TaskStatus }>(
  list: readonly T[],
  kept = FINISHED_KEPT,
): T[] {
  let finished = list.filter((t) => isFinished(t.status)).length;
  return list.filter((t) => {
    if (!isFinished(t.status) || finished <= kept) return true;
    finished -= 1;
    return false;
  });
}

const clamp01 = (n: number) => Math.min(1, Math.max(0, Number.isFinite(n) ? n : 0));

export const pushedTasks = (list: readonly RemoteTask[]): PushedTask[] =>
  list.map((t) => ({
    id: t.id,
    kind: t.kind,
    title: t.title,
    status: t.status,
    progress: clamp01(t.progress),
    message: t.message,
    result: t.result ?? null,
    run_at: t.runAt,
  }));

/** What a progress report makes of a task's progress and message (a waiting job says what it waits for). */
export function progressOf(p: Progress, current: number): { progress: number; message: string } {
  if (p.waiting) return { progress: current, message: p.label };
  const progress = p.total > 0 ? clamp01(p.done / p.total) : current;
  const counts = `${p.done}/${p.total}`;
  return { progress, message: p.label ? `${p.label} · ${counts}` : counts };
}

// ---------------------------------------------------------------------------------------------
// Phone download requests

export interface PhoneRequest {
  id: string;
  title: string;
  vol: number | null;
  chapters: unknown[] | null;
  at: number;
  attempts: number;
}

export interface PhoneReport {
  id: string;
  vol: number | null;
  chapters: number[] | null;
  title: string;
  reason: string;
  at: number;
}

/** The distinct finite chapter numbers, ascending. */
export function chapterNumbers(list: readonly unknown[] | null | undefined): number[] {
  const out = new Set<number>();
  for (const c of list ?? []) {
    const n = finite(c);
    if (n !== null) out.add(n);
  }
  return [...out].sort((a, b) => a - b);
}

/** "1–3, 5": runs of consecutive numbers as their ends. */
export function chapterRuns(numbers: readonly number[]): string {
  const runs: string[] = [];
  let i = 0;
  while (i < numbers.length) {
    let j = i;
    while (j + 1 < numbers.length && numbers[j + 1] === numbers[j]! + 1) j++;
    runs.push(i === j ? `${numbers[i]}` : `${numbers[i]}–${numbers[j]}`);
    i = j + 1;
  }
  return runs.join(", ");
}

const pad2 = (n: number) => (Number.isInteger(n) && n >= 0 && n < 10 ? `0${n}` : `${n}`);

/** The title a phone request downloads under. */
export function phoneTitle(seriesTitle: string, chapters: readonly number[], vol: number | null): string {
  if (chapters.length > 0) return `${seriesTitle} · Ch. ${chapterRuns(chapters)}`;
  if (vol !== null) return `${seriesTitle} · Vol.${pad2(vol)}`;
  return seriesTitle;
}

/** The key that tells one request from another: the id, the volume or "all", the chapters. */
export const requestKey = (r: { id: unknown; vol: unknown; chapters?: readonly unknown[] | null }) => {
  const vol = finite(r.vol);
  return `${String(r.id)}|${vol === null ? "all" : vol}|${chapterNumbers(r.chapters).join(",")}`;
};

/** The requests kept for a retry with the newly taken ones; a newer request wins for its key. */
export function mergeRequests(kept: readonly PhoneRequest[], taken: readonly unknown[]): PhoneRequest[] {
  const byKey = new Map<string, PhoneRequest>();
  for (const r of kept) byKey.set(requestKey(r), r);
  for (const raw of taken) {
    if (!raw || typeof raw !== "object") continue;
    const o = raw as Record<string, unknown>;
    if (o.id === undefined || o.id === null || o.id === "") continue;
    const r: PhoneRequest = {
      id: String(o.id),
      title: typeof o.title === "string" ? o.title : "",
      vol: finite(o.vol),
      chapters: Array.isArray(o.chapters) ? o.chapters : null,
      at: finite(o.at) ?? 0,
      attempts: 0,
    };
    const key = requestKey(r);
    byKey.delete(key);
    byKey.set(key, r);
  }
  return [...byKey.values()];
}

/** The live reports with a new one: it replaces one for the same request; twenty kept, 30 minutes each. */
export function addReport(list: readonly PhoneReport[], report: PhoneReport, now: number): PhoneReport[] {
  const key = requestKey(report);
  return [report, ...liveReports(list, now).filter((r) => requestKey(r) !== key)].slice(0, REPORTS_KEPT);
}

export const liveReports = (list: readonly PhoneReport[], now: number) =>
  list.filter((r) => now - r.at < REPORT_TTL_MS);

// ---------------------------------------------------------------------------------------------
// The pushed download list

export interface ListedItem {
  series: { catalogId?: unknown; id?: unknown } | null;
  title: string;
  plan: { n: number | string; chapters: unknown[] }[] | null;
  chapterPull: boolean;
  status: string;
  progress: { done: number; total: number } | null;
  error: string;
}

export interface PushedDownload {
  id: string;
  title: string;
  vol: number | null;
  chapters: number[] | null;
  status: string;
  progress: number;
  reason: string;
}

export const seriesIdOf = (s: ListedItem["series"]): string => {
  const id = s?.catalogId ?? s?.id;
  return id === undefined || id === null ? "" : String(id);
};

export function downloadList(
  items: readonly ListedItem[],
  reports: readonly PhoneReport[],
): PushedDownload[] {
  const out: PushedDownload[] = [];
  for (const item of items) {
    const id = seriesIdOf(item.series);
    if (!id) continue;
    const plan = item.plan ?? [];
    const vol = !item.chapterPull && plan.length === 1 ? finite(plan[0]!.n) : null;
    const chapters = item.chapterPull ? chapterNumbers(plan.flatMap((v) => v.chapters)) : null;
    let progress = 0;
    if (item.status === "done") progress = 1;
    else if (item.status === "active" && item.progress && item.progress.total > 0)
      progress = clamp01(item.progress.done / item.progress.total);
    out.push({
      id,
      title: item.title,
      vol,
      chapters,
      status: item.status,
      progress,
      reason: item.status === "error" ? item.error : "",
    });
  }
  for (const r of reports)
    out.push({
      id: r.id,
      title: r.title,
      vol: r.vol,
      chapters: r.chapters,
      status: "rejected",
      progress: 0,
      reason: r.reason,
    });
  return out;
}

/** Whether a download item answers a phone request or control (same series, volume, chapters). */
export function itemMatches(
  item: ListedItem,
  request: { id: unknown; vol: unknown; chapters?: readonly unknown[] | null },
  title?: string,
): boolean {
  if (seriesIdOf(item.series) !== String(request.id)) return false;
  const chapters = chapterNumbers(request.chapters);
  if (chapters.length > 0)
    return (
      item.chapterPull &&
      chapterNumbers((item.plan ?? []).flatMap((v) => v.chapters)).join() === chapters.join()
    );
  const vol = finite(request.vol);
  if (vol !== null) {
    if (title !== undefined) return item.title === title;
    const plan = item.plan ?? [];
    return !item.chapterPull && plan.length === 1 && finite(plan[0]!.n) === vol;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Deleting duplicate pages a phone selected

export interface Selection {
  chapterPath: string;
  entry: string;
  inArchive: boolean;
}

const trimSlashes = (p: string) => p.replace(/[/\\]+$/, "");

/** Whether a path lies strictly inside a folder; a ".." step never counts as inside. */
export function insideFolder(path: string, folder: string): boolean {
  const f = trimSlashes(folder);
  if (!f || !path.startsWith(f + "/")) return false;
  return !path
    .slice(f.length + 1)
    .split(/[/\\]/)
    .some((part) => part === ".." || part === ".");
}

/** The selections whose chapter lies inside one of the library's series folders. */
export function librarySelections(raw: unknown, seriesFolders: readonly string[]): Selection[] {
  const folders = seriesFolders.filter((f) => typeof f === "string" && f !== "");
  const out: Selection[] = [];
  for (const s of Array.isArray(raw) ? raw : []) {
    if (!s || typeof s !== "object") continue;
    const o = s as Record<string, unknown>;
    if (typeof o.chapterPath !== "string" || typeof o.entry !== "string" || o.entry === "") continue;
    if (!folders.some((f) => insideFolder(o.chapterPath as string, f))) continue;
    out.push({ chapterPath: o.chapterPath, entry: o.entry, inArchive: o.inArchive === true });
  }
  return out;
}

/** The finished deletion's message: the count the back end reports (0 without one) and its warnings. */
export function deletedMessage(answer: { deleted?: unknown; warnings?: unknown } | null | undefined): string {
  const n = finite(answer?.deleted) ?? 0;
  const warnings = Array.isArray(answer?.warnings)
    ? answer!.warnings.filter((w): w is string => typeof w === "string" && w !== "")
    : [];
  return [`${countOf(n, "duplicate page")} deleted`, ...warnings].join(" · ");
}
