// The activity log: download, translation and account events, newest first, the newest 120 kept.
import { dispatchAppEvent } from "../bridge/appEvents";
import { readJson, readNumber, writeJson, writeNumber } from "../bridge/storage";
import { countOf, plural } from "../pieces/format";

export interface ActivityRecord {
  id: string;
  at: number;
  type: string;
  [field: string]: unknown;
}

const LOG_KEY = "kavrel.notifications.log";
const SEEN_KEY = "kavrel.notifications.seen";
export const ACTIVITY_LIMIT = 120;

export function readActivity(): ActivityRecord[] {
  const list = readJson<unknown[]>(LOG_KEY, [], "array");
  return list.filter(
    (r): r is ActivityRecord => !!r && typeof r === "object" && typeof (r as ActivityRecord).at === "number",
  );
}

function newId(now: number): string {
  let tail = "";
  for (let i = 0; i < 4; i++) tail += Math.floor(Math.random() * 36).toString(36);
  return `ev_${now}_${tail}`;
}

export function logActivity(
  type: string,
  fields: Record<string, unknown> = {},
  now = Date.now(),
): ActivityRecord {
  const record: ActivityRecord = { ...fields, id: newId(now), at: now, type };
  writeJson(LOG_KEY, [record, ...readActivity()].slice(0, ACTIVITY_LIMIT));
  dispatchAppEvent("kavrel:notifications");
  return record;
}

export function clearActivity(): void {
  writeJson(LOG_KEY, []);
  dispatchAppEvent("kavrel:notifications");
}

export const activitySeenAt = (): number => readNumber(SEEN_KEY, 0, { min: 0 });

export function markActivitySeen(now = Date.now()): void {
  writeNumber(SEEN_KEY, now);
  dispatchAppEvent("kavrel:notifications");
}

/** "just now", "{m}m ago", "{h}h ago" or "{d}d ago" for a time in milliseconds. */
export function timeAgo(at: number, now = Date.now()): string {
  const s = Math.max(0, now - at) / 1000;
  if (s < 45) return "just now";
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m ago`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}h ago`;
  return `${Math.floor(h / 24)}d ago`;
}

export type DotColour = "dim" | "accent" | "green" | "warning" | "danger" | "faint";

export interface ActivityLine {
  colour: DotColour;
  verb: string;
  detail: string;
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const str = (v: unknown) => (typeof v === "string" ? v : "");

/** How the centre shows one record. */
export function activityLine(r: ActivityRecord): ActivityLine {
  const label = str(r.label) || "Volume";
  switch (r.type) {
    case "started":
      return { colour: "accent", verb: "Started downloading", detail: "" };
    case "finished": {
      const missing = num(r.coversMissing);
      const skipped = num(r.skippedPages);
      const unavailable = skipped > 0 ? ` · ${skipped} ${plural(skipped, "page")} unavailable` : "";
      if (r.raw)
        return {
          colour: "warning",
          verb: "Downloaded raw — chapters only",
          detail: `${countOf(num(r.chapters), "chapter")} · loose, not organized${unavailable}`,
        };
      return {
        colour: missing > 0 || skipped > 0 ? "warning" : "green",
        verb: "Finished downloading",
        detail: `${countOf(num(r.chapters), "chapter")} · ${countOf(num(r.volumes), "volume")}${missing > 0 ? ` · ${missing} without cover` : ""}${unavailable}`,
      };
    }
    case "failed":
      return {
        colour: "danger",
        verb: "Download failed",
        detail: str(r.error) || "See Downloads for details",
      };
    case "cancelled":
      return { colour: "faint", verb: "Download cancelled", detail: "" };
    case "translated":
      return {
        colour: "green",
        verb: "Translated",
        detail: `${label} · ${num(r.pages)} pages · ${str(r.target)}`,
      };
    case "translateFailed":
      return { colour: "warning", verb: "Translation paused", detail: `${label} · ${str(r.error)}` };
    case "contribApproved":
      return {
        colour: "green",
        verb: "Contribution approved",
        detail: `+${num(r.points)} pts on the leaderboard`,
      };
    case "contribDeclined":
      return {
        colour: "dim",
        verb: "Contribution not approved",
        detail: str(r.reason) || "See Requests → Contribute",
      };
    case "followed":
      return { colour: "accent", verb: "Started following you", detail: "" };
    case "friended":
      return { colour: "green", verb: "Followed you back · you're friends", detail: "" };
    default:
      return { colour: "dim", verb: "Queued for download", detail: "" };
  }
}

// ---------------------------------------------------------------------------------------------
// The companion's activity log: finished organize runs, batch optimizes and remote tasks, as
// remote devices see them; newest first, the newest 50 kept.

export interface CompanionActivity {
  kind: string;
  title: string;
  detail: string;
  at: number;
}

export const COMPANION_LOG_KEY = "kavrel.activityLog";
export const COMPANION_LOG_LIMIT = 50;
const companionListeners = new Set<(items: CompanionActivity[]) => void>();

export function readCompanionActivity(): CompanionActivity[] {
  return readJson<unknown[]>(COMPANION_LOG_KEY, [], "array").filter((r): r is CompanionActivity => {
    const e = r as CompanionActivity | null;
    return !!e && typeof e === "object" && typeof e.at === "number" && !!e.title;
  });
}

/** Adds an entry (only with a title) and tells the listeners. */
export function logCompanionActivity(kind: string, title: string, detail: string, now = Date.now()): void {
  if (!title) return;
  const items = [{ kind, title, detail, at: now }, ...readCompanionActivity()].slice(0, COMPANION_LOG_LIMIT);
  writeJson(COMPANION_LOG_KEY, items);
  for (const l of companionListeners) l(items);
}

export function onCompanionActivity(listener: (items: CompanionActivity[]) => void): () => void {
  companionListeners.add(listener);
  return () => void companionListeners.delete(listener);
}
