// What the Suwayomi card and its dialog say: the phase and badge, the one status line with its
// action, and the texts of the dialog's outcomes. The components only draw these.
import { compareText, countOf } from "../../app/pieces/format";
import {
  idleSpan,
  type ManagedStatus,
  type PingResult,
  type SetupProgress,
  type SuwayomiSource,
  suwayomiFailure,
  type UpdateInfo,
} from "../../app/sources/suwayomi";

export type SuwayomiPhase = "connected" | "starting" | "paused" | "stopped" | "absent";

export const PHASE_BADGES: Record<SuwayomiPhase, string> = {
  connected: "Connected",
  starting: "Starting up…",
  paused: "Paused · starts when needed",
  stopped: "Installed · stopped",
  absent: "Not connected",
};

export function suwayomiPhase(
  ping: PingResult | null,
  status: ManagedStatus | null,
  idleStopped: boolean,
): SuwayomiPhase {
  if (ping?.connected) return "connected";
  if (status?.running) return "starting";
  if (status?.installed) return idleStopped ? "paused" : "stopped";
  return "absent";
}

/** A setup or update under way, or ended in failure (phase "error", the message as label). */
export type SetupState = SetupProgress;

export type StatusAction =
  "details" | "add-source" | "update" | "open" | "start" | "start-now" | "install" | "get";

export interface StatusLine {
  text: string;
  action: StatusAction | null;
  /** The bar's percentage while a setup runs (null: no percentage yet); absent otherwise. */
  bar?: number | null;
}

export interface StatusInput {
  setup: SetupState | null;
  ping: PingResult | null;
  status: ManagedStatus | null;
  idleStopped: boolean;
  oneClick: boolean;
  update: UpdateInfo | null;
  autoOffMinutes: number;
}

export const pausedText = (minutes: number) =>
  `Turned off after ${minutes > 0 ? idleSpan(minutes) : "a while"} without use. It starts on its own when you search or download.`;

export function setupPercent(p: SetupState): number | null {
  return p.phase === "download" && p.total > 0 ? Math.min(100, Math.round((p.done / p.total) * 100)) : null;
}

/** The card's status line: the first rule that holds. */
export function statusLine(i: StatusInput): StatusLine {
  const phase = suwayomiPhase(i.ping, i.status, i.idleStopped);
  if (i.setup && i.setup.phase !== "error") {
    const pct = setupPercent(i.setup);
    return { text: i.setup.label + (pct === null ? "" : ` ${pct}%`), action: null, bar: pct };
  }
  if (i.setup) return { text: i.setup.label, action: "details" };
  if (i.ping?.connected && i.ping.sources === 0)
    return { text: "Almost there — add a source to start downloading.", action: "add-source" };
  if (i.ping?.connected && i.oneClick && i.status?.running && i.update?.update_available)
    return { text: `Update available${i.update.latest ? ` · ${i.update.latest}` : ""}.`, action: "update" };
  if (i.ping?.connected)
    return { text: `Ready — ${countOf(i.ping.sources, "source")} available.`, action: "open" };
  if (i.oneClick && phase === "stopped")
    return { text: "Installed, but the server isn't running.", action: "start" };
  if (i.oneClick && phase === "paused") return { text: pausedText(i.autoOffMinutes), action: "start-now" };
  if (i.oneClick && phase === "starting") return { text: "Starting up…", action: null };
  if (i.oneClick) return { text: "Not installed — a one-time ~330 MB download.", action: "install" };
  return { text: "Run Suwayomi and Kavrel connects automatically.", action: "get" };
}

export const ACTION_LABELS: Record<StatusAction, [idle: string, busy?: string]> = {
  details: ["Details"],
  "add-source": ["Add a source"],
  update: ["Update", "Updating…"],
  open: ["Open"],
  start: ["Start server", "Starting…"],
  "start-now": ["Start now", "Starting…"],
  install: ["Install", "Installing…"],
  get: ["Get Suwayomi"],
};

/** The dialog's answer to "Test connection": the line and, for a failure, the system's detail. */
export function testConnectionText(ping: PingResult, address: string): { text: string; detail: string } {
  if (ping.connected)
    return {
      text: `Connected${ping.version ? ` · v${ping.version}` : ""} · ${countOf(ping.sources, "source")}`,
      detail: "",
    };
  const f = suwayomiFailure(ping.message || "", address);
  return { text: f.text, detail: f.detail };
}

export const WEEB_CENTRAL_FAILED =
  "Couldn't install Weeb Central. Make sure you added a repository in Suwayomi first (Step 1), then try again.";

export const installedText = (name: string) => `${name || "Source"} installed — you can download now.`;

/** A failure of the install that means the extension or its repository is missing. */
export function installFailureText(message: string): string {
  return /not ?found|unknown|no ?such|extension|repositor/i.test(message) ? WEEB_CENTRAL_FAILED : message;
}

export interface SourceGroup {
  name: string;
  icon: string;
  langs: string[];
}

/** Sources of one name together, with the first icon and the languages in order of appearance. */
export function groupSources(list: readonly SuwayomiSource[]): SourceGroup[] {
  const groups = new Map<string, SourceGroup>();
  for (const s of list) {
    const name = s.name?.trim() || s.display_name || s.id;
    let g = groups.get(name);
    if (!g) groups.set(name, (g = { name, icon: s.icon_url || "", langs: [] }));
    if (!g.icon && s.icon_url) g.icon = s.icon_url;
    if (s.lang && !g.langs.includes(s.lang)) g.langs.push(s.lang);
  }
  return [...groups.values()].sort((a, b) => compareText(a.name, b.name));
}

export function langsText(langs: readonly string[]): string {
  const shown = langs.slice(0, 3).join(", ");
  return langs.length > 3 ? `${shown} +${langs.length - 3}` : shown;
}

// Pages of the server's own project that the card opens in the browser.
export const SUWAYOMI_LINKS = {
  releases: "https://github.com/Suwayomi/Suwayomi-Server/releases/latest",
  project: "https://github.com/Suwayomi/Suwayomi-Server",
  manual: "https://github.com/Suwayomi/Suwayomi-Server/releases",
};

/** What the card is busy with: one action at a time. */
export type Busy =
  "test" | "start" | "install" | "stop" | "uninstall" | "update" | "source" | "recheck" | null;
export type Message = { text: string; kind: "ok" | "error"; detail?: string } | null;

export const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));
