// The words and small rules of Kavrel Share that the frame and the Share page both use: status and
// platform words, counting words for item lists, the auto-off duration, label numbers and the
// device map's ring positions.
import { countOf } from "../pieces/format";

export const IN_FLIGHT = ["preparing", "waiting", "sending", "pending", "accepted"] as const;
export const FINISHED = ["done", "declined", "cancelled", "failed"] as const;

export const isInFlight = (status: string) => (IN_FLIGHT as readonly string[]).includes(status);
export const isFinished = (status: string) => (FINISHED as readonly string[]).includes(status);

const STATUS_WORDS: Record<string, string> = {
  preparing: "Preparing…",
  waiting: "Waiting for them to accept…",
  sending: "Sending…",
  done: "Sent",
  declined: "Declined",
  cancelled: "Cancelled",
  failed: "Failed",
  pending: "Waiting for your answer",
  accepted: "Receiving…",
};

export const statusWord = (status: string): string => STATUS_WORDS[status] ?? status;

const PLATFORM_WORDS: Record<string, string> = {
  macos: "Mac",
  windows: "Windows",
  linux: "Linux",
  ios: "iPhone / iPad",
  android: "Android",
};

export const platformWord = (platform: string | null | undefined): string =>
  PLATFORM_WORDS[platform ?? ""] ?? "Kavrel";

export interface CountedItem {
  kind?: string;
  series?: string;
}

/** "2 volumes and 1 chapter"; "3 items" when the list holds neither kind. */
export function itemsText(items: readonly CountedItem[]): string {
  const volumes = items.filter((i) => i.kind === "volume").length;
  const chapters = items.filter((i) => i.kind === "chapter").length;
  const parts = [
    ...(volumes > 0 ? [countOf(volumes, "volume")] : []),
    ...(chapters > 0 ? [countOf(chapters, "chapter")] : []),
  ];
  return parts.length > 0 ? parts.join(" and ") : countOf(items.length, "item");
}

/** The first two distinct series of a list, then " +n" for the others. */
export function seriesText(items: readonly CountedItem[]): string {
  const names: string[] = [];
  for (const i of items) if (i.series && !names.includes(i.series)) names.push(i.series);
  const shown = names.slice(0, 2).join(", ");
  return names.length > 2 ? `${shown} +${names.length - 2}` : shown;
}

/** The frames' toasts count plain items: "1 item", "3 items". */
export const countText = (n: number) => countOf(n, "item");

/** "1 hour", "2 hours" from 60 minutes up, else "{m} minutes". */
export function autoOffDuration(minutes: number): string {
  if (minutes >= 60) {
    const h = Math.floor(minutes / 60);
    return countOf(h, "hour");
  }
  return `${minutes} minutes`;
}

const VOLUME_PREFIX = /(?:^|[^a-z])(?:volume|vol\.?|v)\s*(\d+(?:\.\d+)?)/gi;
const CHAPTER_PREFIX = /(?:^|[^a-z])(?:chapter|ch\.?|c)\s*(\d+(?:\.\d+)?)/gi;

/** Whether a label names a volume: "vol", "volume", "vol." or "v", optional space, a digit. */
export const namesVolume = (label: string) => new RegExp(VOLUME_PREFIX.source, "i").test(label);

function lastMatch(re: RegExp, text: string): number | null {
  let last: number | null = null;
  for (const m of text.matchAll(new RegExp(re.source, "gi"))) last = Number(m[1]);
  return last;
}

/** The number after the last prefix of that kind; null without one. */
export const prefixedNumber = (label: string, kind: "volume" | "chapter"): number | null =>
  lastMatch(kind === "volume" ? VOLUME_PREFIX : CHAPTER_PREFIX, label);

/** An item's number: the last prefixed number of its kind, else the last number in its text. */
export function itemNumber(text: string, kind: "volume" | "chapter"): number | null {
  const prefixed = prefixedNumber(text, kind);
  if (prefixed !== null) return prefixed;
  const all = [...text.matchAll(/\d+(?:\.\d+)?/g)];
  return all.length > 0 ? Number(all[all.length - 1]![0]) : null;
}

/** Lower case with runs of white space as one space, for comparing labels. */
export const normLabel = (s: string) => s.toLowerCase().replace(/\s+/g, " ").trim();

export interface RingSpot {
  /** Fractions of the map's radius, from its centre. */
  x: number;
  y: number;
  inner: boolean;
}

/** Where each peer sits: one ring at 40 % up to 6 peers; more put every second one on an inner ring. */
export function ringPositions(count: number): RingSpot[] {
  const step = count > 0 ? 360 / count : 0;
  const out: RingSpot[] = [];
  for (let i = 0; i < count; i++) {
    const inner = count > 6 && i % 2 === 1;
    const angle = (-55 + i * step + (inner ? step / 2 : 0)) * (Math.PI / 180);
    const r = inner ? 0.27 : 0.4;
    out.push({ x: Math.cos(angle) * r, y: Math.sin(angle) * r, inner });
  }
  return out;
}
