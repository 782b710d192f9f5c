// What the Downloads page shows, decided without React: the sections, the header line, the
// large-queue warning, each row's texts and notes, the deletion confirmations and the history
// grouped by day.
import type { ConfirmRequest } from "../../app/pieces/dialogs";
import { countOf, formatSizeRounded } from "../../app/pieces/format";
import { titleKey } from "../../app/catalog/match";
import { LARGE_DOWNLOAD_TEXT } from "../../app/downloads/requests";
import { deletionPaths, type QueueItem } from "../../app/downloads/queue";
import type { SeriesCard } from "../../app/model/series";

export const LARGE_QUEUE_VOLUMES = 20;
export const LARGE_QUEUE_SERIES = 5;

const UNFINISHED = new Set(["active", "queued", "paused"]);
export const isFinished = (i: QueueItem) => !UNFINISHED.has(i.status);

/** In progress in queue order; finished newest first. */
export function sections(items: readonly QueueItem[]): { inProgress: QueueItem[]; finished: QueueItem[] } {
  return {
    inProgress: items.filter((i) => !isFinished(i)),
    finished: items.filter(isFinished).sort((a, b) => (b.finishedAt || 0) - (a.finishedAt || 0)),
  };
}

/** "5 min" for whole minutes, else "90s". */
export const spacingText = (s: number) => (s % 60 === 0 ? `${s / 60} min` : `${s}s`);

export function headerLine(unfinished: number, spacing: number): string {
  const count = unfinished > 0 ? `${unfinished} in progress or queued` : "Nothing in the queue";
  return (
    `${count} · one at a time` +
    (spacing > 0 ? `, spaced ${spacingText(spacing)} apart to protect your access` : "")
  );
}

const volumesAsked = (i: QueueItem) => (i.plan && i.plan.length > 0 ? i.plan.length : Number(i.vols) || 0);

/** The warning of a large queue, or null. */
export function largeQueue(
  unfinished: readonly QueueItem[],
  spacing: number,
): { title: string; text: string } | null {
  const volumes = unfinished.reduce((n, i) => n + volumesAsked(i), 0);
  if (volumes < LARGE_QUEUE_VOLUMES && unfinished.length < LARGE_QUEUE_SERIES) return null;
  return {
    title: `Large queue · ${unfinished.length} series${volumes > 0 ? `, ${countOf(volumes, "volume")}` : ""} pending`,
    text: LARGE_DOWNLOAD_TEXT + (spacing > 0 ? "" : " Spacing is currently off."),
  };
}

/** Seconds until the next start, rounded up; 0 when nothing waits. */
export const countdown = (nextStartAt: number, now: number) =>
  nextStartAt > now ? Math.ceil((nextStartAt - now) / 1000) : 0;

const two = (n: number) => String(n).padStart(2, "0");

/** "Vol. 01–03, 05" from the plan's numbers; "All 12 volumes" without a plan. */
export function volumesText(item: QueueItem): string {
  const numbers = [...new Set((item.plan ?? []).map((v) => Number(v.n)).filter(Number.isFinite))].sort(
    (a, b) => a - b,
  );
  if (numbers.length === 0) return item.vols > 0 ? `All ${countOf(item.vols, "volume")}` : "";
  const runs: [number, number][] = [];
  for (const n of numbers) {
    const last = runs[runs.length - 1];
    if (last && n === last[1] + 1) last[1] = n;
    else runs.push([n, n]);
  }
  return "Vol. " + runs.map(([a, b]) => (a === b ? two(a) : `${two(a)}–${two(b)}`)).join(", ");
}

export function metaLine(item: QueueItem): string {
  const parts = [volumesText(item), (item.format || "cbz").toUpperCase()].filter(Boolean);
  const matched = item.matchTitle && item.matchTitle !== item.title ? ` · matched "${item.matchTitle}"` : "";
  return parts.join(" · ") + matched;
}

const KIB = 1024;
const MIB = KIB * 1024;

export function speedText(bytesPerSec: number): string {
  if (bytesPerSec >= MIB) return `${(bytesPerSec / MIB).toFixed(1)} MB/s`;
  if (bytesPerSec >= KIB) return `${Math.round(bytesPerSec / KIB)} KB/s`;
  return `${Math.round(bytesPerSec)} B/s`;
}

const when = new Intl.DateTimeFormat(undefined, {
  month: "short",
  day: "numeric",
  hour: "numeric",
  minute: "2-digit",
});

export function finishedLine(item: QueueItem): string {
  const word = item.status === "done" ? "Downloaded" : item.status === "error" ? "Failed" : "Cancelled";
  const parts = [word, item.finishedAt ? when.format(item.finishedAt) : ""];
  if (item.status === "done" && item.bytes > 0) parts.push(formatSizeRounded(item.bytes));
  return parts.filter(Boolean).join(" · ");
}

const UNSAFE = /[<>:"/\\|?*]/g;

/** The item's series folder: the result's, else the library folder and the cleaned series name. */
export function seriesFolder(item: QueueItem): string {
  if (item.result?.series_path) return item.result.series_path;
  const root = (item.libraryRoot ?? "").replace(/[/\\]+$/, "");
  const raw = item.seriesName || item.series?.title || item.title || "";
  if (!root || !raw) return "";
  const name = raw.replace(UNSAFE, " ").trim().replace(/\.+$/, "").trim() || "series";
  const sep = root.includes("\\") && !root.includes("/") ? "\\" : "/";
  return root + sep + name;
}

/** The notes under a row. */
export function rowNotes(item: QueueItem): string[] {
  const notes: string[] = [];
  if (item.status === "error" && item.error) notes.push(item.error);
  const loose = item.raw || item.chapterPull;
  if (loose && item.status !== "error" && item.status !== "cancelled")
    notes.push(
      item.status === "done"
        ? "Loose chapters downloaded (not packed). Use Organize to pack them into .cbz volumes."
        : "Downloading loose chapters — not packed into .cbz volumes.",
    );
  if (item.status === "done" && !loose && (item.format || "cbz") === "cbz" && item.coversMissing > 0) {
    const n = (item.result?.volumes ?? []).length || item.coversMissing;
    notes.push(
      `${item.coversMissing} of ${countOf(n, "volume")} packed without a MangaDex cover (couldn't be resolved). Re-download or re-bake to fetch them.`,
    );
  }
  const skipped = item.skippedPages ?? [];
  if (item.status === "done" && skipped.length > 0) {
    const list = skipped.slice(0, 6).join(", ") + (skipped.length > 6 ? "…" : "");
    notes.push(
      skipped.length === 1
        ? `1 page couldn't be fetched from the source and was skipped (${list}). That image appears to be missing on the source itself.`
        : `${skipped.length} pages couldn't be fetched from the source and were skipped (${list}). Those images appear to be missing on the source itself.`,
    );
  }
  return notes;
}

// ---------------------------------------------------------------------------------------------
// Deleting

const BODY = "The files go to your system Recycle Bin, so you can restore them from there.";

function planDetail(item: QueueItem): string {
  if (item.plan && item.plan.length > 0)
    return ` · Vol. ${item.plan.map((v) => two(Number(v.n))).join(", ")}`;
  return item.vols > 0 ? ` · All ${countOf(item.vols, "volume")}` : "";
}

/** The confirmation of deleting one item's files; null when it has none. */
export function deleteOneRequest(item: QueueItem): ConfirmRequest | null {
  const paths = deletionPaths(item);
  if (paths.length === 0) return null;
  const files = (item.result?.volumes ?? []).filter((v) => v.file).length;
  const what =
    item.status === "cancelled"
      ? "the partially downloaded files"
      : item.plan && item.plan.length > 0 && files > 0
        ? files === 1
          ? "this volume"
          : `these ${files} volumes`
        : "this whole series";
  return {
    title: `Delete ${what}?`,
    body: BODY,
    detail: item.title + planDetail(item),
    okLabel: "Move to Recycle Bin",
    cancelLabel: "Cancel",
    danger: true,
  };
}

/** The paths of several done items, and the confirmation; null when none has files. */
export function deleteManyRequest(
  items: readonly QueueItem[],
): { paths: string[]; request: ConfirmRequest } | null {
  const paths = items.flatMap(deletionPaths);
  if (paths.length === 0) return null;
  const titles = items.slice(0, 8).map((i) => i.title);
  const more = items.length > 8 ? ` …and ${items.length - 8} more` : "";
  return {
    paths,
    request: {
      title: `Delete ${items.length} downloads?`,
      body: BODY,
      detail: titles.join(" · ") + more,
      okLabel: "Move to Recycle Bin",
      cancelLabel: "Cancel",
      danger: true,
    },
  };
}

/** The library series a download went into: by folder, else by title. */
export function librarySeriesOf(item: QueueItem, library: readonly SeriesCard[]): SeriesCard | null {
  const path = item.result?.series_path;
  const byPath = path ? library.find((s) => s.path === path) : undefined;
  if (byPath) return byPath;
  const key = titleKey(item.series?.title || item.title);
  return (key && library.find((s) => titleKey(s.title) === key)) || null;
}

/**
 * The volume "Read {title} now" opens: the lowest planned volume that was written, else the lowest
 * planned one; null without a plan (the reader then starts at the series' beginning).
 */
export function readVolumeOf(item: QueueItem): number | null {
  const planned = (item.plan ?? []).map((v) => Number(v.n)).filter(Number.isFinite);
  if (planned.length === 0) return null;
  const written = new Set((item.result?.volumes ?? []).map((v) => Number(v.n)));
  const got = planned.filter((n) => written.has(n));
  return Math.min(...(got.length > 0 ? got : planned));
}

// ---------------------------------------------------------------------------------------------
// History

export interface HistoryEntry {
  id: string;
  title: string;
  cover: string;
  volumes: number;
  chapters: number;
  at: number;
  raw: boolean;
  device: string;
}

const str = (v: unknown) => (typeof v === "string" ? v : "");
const num = (v: unknown) => (Number.isFinite(Number(v)) ? Number(v) : 0);

export function historyEntries(log: readonly unknown[]): HistoryEntry[] {
  return log
    .filter((e): e is Record<string, unknown> => !!e && typeof e === "object")
    .map((e) => ({
      id: str(e.id),
      title: str(e.title),
      cover: str(e.cover),
      volumes: num(e.volumes),
      chapters: num(e.chapters),
      at: num(e.at),
      raw: e.raw === true,
      device: str(e.device ?? e.device_id),
    }))
    .sort((a, b) => b.at - a.at);
}

const startOfDay = (t: number) => {
  const d = new Date(t);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
};

/** "Today", "Yesterday", else "Monday, March 3" (with the year when not this year). */
export function dayLabel(at: number, now: number): string {
  const day = startOfDay(at);
  const today = startOfDay(now);
  if (day === today) return "Today";
  const yesterday = new Date(today);
  yesterday.setDate(yesterday.getDate() - 1);
  if (day === yesterday.getTime()) return "Yesterday";
  const sameYear = new Date(at).getFullYear() === new Date(now).getFullYear();
  return new Intl.DateTimeFormat(undefined, {
    weekday: "long",
    month: "long",
    day: "numeric",
    ...(sameYear ? {} : { year: "numeric" }),
  }).format(at);
}

export function groupByDay(
  entries: readonly HistoryEntry[],
  now: number,
): { label: string; entries: HistoryEntry[] }[] {
  const groups: { label: string; entries: HistoryEntry[] }[] = [];
  for (const e of entries) {
    const label = dayLabel(e.at, now);
    const last = groups[groups.length - 1];
    if (last && last.label === label) last.entries.push(e);
    else groups.push({ label, entries: [e] });
  }
  return groups;
}

export function historyLine(e: HistoryEntry): string {
  return (
    (e.raw ? "loose chapters" : countOf(e.volumes, "volume")) + (e.chapters > 0 ? ` · ${e.chapters} ch` : "")
  );
}

export const statusLabel: Record<QueueItem["status"], string> = {
  active: "Downloading",
  queued: "Queued",
  paused: "Paused",
  done: "Done",
  error: "Failed",
  cancelled: "Cancelled",
};
