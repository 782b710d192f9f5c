// What the notification centre decides: its badge, the tab it opens on and the Queue's lines.
import type { JobListing } from "../bridge/jobs";

export type CentreTab = "updates" | "news" | "activity" | "queue";

export interface CentreCounts {
  updates: number;
  unreadNews: number;
  newActivity: number;
  queue: number;
}

export const badgeText = (n: number): string => (n > 9 ? "9+" : String(n));
export const badgeCount = (c: CentreCounts): number => c.updates + c.unreadNews + c.newActivity;

export function openingTab(c: CentreCounts): CentreTab {
  if (c.updates > 0) return "updates";
  if (c.unreadNews > 0) return "news";
  if (c.queue > 0) return "queue";
  return "activity";
}

const KIND_NAMES: Record<string, string> = {
  optimize: "Optimize",
  organize: "Organize",
  dedup: "Duplicates",
  dedup_delete: "Duplicates",
};

export const jobKindName = (kind: string): string => KIND_NAMES[kind] ?? kind;

/** "{s}s" under a minute, "{m}m {s}s" under an hour, else "{h}h {m}m". */
export function runningFor(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m ${s % 60}s`;
  return `${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
}

export interface QueueRow {
  id: number;
  label: string;
  status: string;
  running: boolean;
  action: { label: "Stop" | "Remove"; title: string } | null;
}

export function queueRows(jobs: readonly JobListing[], now: number): QueueRow[] {
  let waiting = 0;
  return jobs.map((j) => {
    const status = j.running
      ? `${jobKindName(j.kind)} · running ${runningFor(now - j.startedAt)}`
      : `waiting · #${++waiting} in line`;
    const action = !j.canCancel
      ? null
      : j.running
        ? ({ label: "Stop", title: "Stop this job" } as const)
        : ({ label: "Remove", title: "Remove from the queue" } as const);
    return { id: j.id, label: j.label, status, running: j.running, action };
  });
}
