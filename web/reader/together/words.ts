// The panel's texts that depend on the room: copy labels and summaries, durations, modes.
import type { Member, RoomState } from "../../app/together/roomRecords";

export const MODES = [
  ["free", "Manual", "The host turns the page when they like."],
  [
    "ready",
    "Everyone ready",
    "Each reader presses next when they've finished; the page turns once everyone has.",
  ],
  ["timed", "Timed", "The page turns on its own after a set time."],
] as const;

export const LAYOUTS = [
  ["", "Own choice", "Each reader keeps their own layout."],
  ["single", "One page", "Everyone reads one page at a time."],
  ["double", "Two pages", "Everyone reads two-page spreads. Phones still show one page at a time."],
] as const;

export const GETTING = [
  [
    "download",
    "Everyone downloads",
    "Readers without the volume download it and read their own copy. Everyone sees who has it yet.",
  ],
  [
    "stream",
    "Host's pages",
    "Readers without the volume see the host's page, sent straight from the host's device. Each connects to the host directly, so they can see each other's IP address.",
  ],
] as const;

export const TIMED_SECS = [10, 15, 20, 30, 45, 60, 90, 120, 180];
export const secsText = (s: number) => (s < 60 ? `${s} s` : `${Math.round(s / 60)} min`);

export function copyLabel(have: Member["have"]): string {
  if (!have) return "";
  if (have.state === "ready") return "Has it";
  if (have.state === "downloading") return `Downloading ${Math.round((have.progress ?? 0) * 100)}%`;
  return "Doesn't have it";
}

/** Over the members other than the host that reported a copy. */
export function copySummary(s: RoomState): string {
  const members = (s.room?.members ?? []).filter((m) => m.id !== s.room?.host && m.have);
  if (members.length === 0) return "";
  const n = members.length;
  const notReady = members.filter((m) => m.have!.state !== "ready");
  if (notReady.length === 0) return n === 1 ? `${members[0]!.name} has it.` : `All ${n} readers have it.`;
  const parts = notReady.map((m) =>
    m.have!.state === "downloading"
      ? `${m.name} downloading ${Math.round((m.have!.progress ?? 0) * 100)}%`
      : `${m.name} doesn't have it`,
  );
  return `${n - notReady.length} of ${n} have it · ${parts.join(" · ")}.`;
}

export function duration(ms: number): string {
  const m = Math.floor(Math.max(0, ms) / 60000);
  if (m < 1) return "less than a minute";
  if (m < 60) return `${m} min`;
  return `${Math.floor(m / 60)} h ${String(m % 60).padStart(2, "0")} min`;
}

export const hostName = (s: RoomState, capital = false): string =>
  s.room?.members.find((m) => m.id === s.room?.host)?.name || (capital ? "The host" : "the host");
