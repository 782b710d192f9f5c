// Data used by downloads on this device, by local day, kept beside the queue.
import { dispatchAppEvent } from "../bridge/appEvents";
import { formatSizeRounded } from "../pieces/format";
import { readJson, readText, writeJson } from "../bridge/storage";

export const USAGE_KEY = "kavrel.downloads.usage";
export const USAGE_EVENT = "kavrel:usage-changed" as const;

export interface Usage {
  days: Record<string, number>;
  total: number;
}

export interface UsageSummary {
  today: number;
  week: number;
  month: number;
  year: number;
  all: number;
}

const pad = (n: number) => String(n).padStart(2, "0");
export function dayKey(at: number): string {
  const d = new Date(at);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

function readUsage(): Usage {
  const u = readJson<Partial<Usage>>(USAGE_KEY, {}, "object");
  const days: Record<string, number> = {};
  if (u.days && typeof u.days === "object")
    for (const [k, v] of Object.entries(u.days)) if (Number.isFinite(Number(v))) days[k] = Number(v);
  return { days, total: Number.isFinite(Number(u.total)) ? Number(u.total) : 0 };
}

/** Builds the counters once from finished downloads when nothing is stored yet. */
export function ensureUsage(items: readonly { status: string; bytes?: number; finishedAt?: number }[]): void {
  if (readText(USAGE_KEY) !== null) return;
  const usage: Usage = { days: {}, total: 0 };
  for (const it of items) {
    const bytes = Math.round(Number(it.bytes) || 0);
    if (it.status !== "done" || bytes <= 0 || !it.finishedAt) continue;
    const key = dayKey(it.finishedAt);
    usage.days[key] = (usage.days[key] ?? 0) + bytes;
    usage.total += bytes;
  }
  writeJson(USAGE_KEY, usage);
}

export function addUsage(bytes: number, at = Date.now()): void {
  const n = Math.round(Number(bytes) || 0);
  if (n <= 0) return;
  const usage = readUsage();
  const key = dayKey(at);
  usage.days[key] = (usage.days[key] ?? 0) + n;
  usage.total += n;
  writeJson(USAGE_KEY, usage);
  dispatchAppEvent(USAGE_EVENT);
}

export function usageSummary(now = Date.now()): UsageSummary {
  const usage = readUsage();
  const today = dayKey(now);
  const since = (days: number) => {
    const d = new Date(now);
    d.setDate(d.getDate() - (days - 1));
    return dayKey(d.getTime());
  };
  const sum = (from: string) =>
    Object.entries(usage.days).reduce((s, [k, v]) => (k >= from && k <= today ? s + v : s), 0);
  return {
    today: sum(today),
    week: sum(since(7)),
    month: sum(since(30)),
    year: sum(since(365)),
    all: usage.total,
  };
}

const TIB = 1024 ** 4;

export function formatUsage(bytes: number): string {
  if (!(bytes > 0)) return "0 MB";
  if (bytes >= TIB) return `${(bytes / TIB).toFixed(2)} TB`;
  return formatSizeRounded(bytes);
}
