// The title bar's processor and memory meter: its setting, its figures and its polling, which
// runs only while the meter is on, inside the shell and with the page visible.
import { dispatchAppEvent } from "../bridge/appEvents";
import { inDesktop } from "../bridge/bridge";
import { sysStats, type ProcStat, type SysStats } from "../bridge/commands";
import { readFlagOn, writeFlag } from "../bridge/storage";

const KEY = "kavrel.titlebar.sysMeter";
const INTERVAL = 2000;

export const sysMeterOn = (): boolean => readFlagOn(KEY);

export function setSysMeterOn(on: boolean): void {
  writeFlag(KEY, on);
  dispatchAppEvent("kavrel:sys-meter-changed");
}

export function formatMemory(bytes: number): string {
  const gb = bytes / 1073741824;
  if (gb >= 1) return `${gb >= 10 ? Math.round(gb) : gb.toFixed(1)} GB`;
  return `${Math.round(bytes / 1048576)} MB`;
}

export function formatPercent(x: number): string {
  return `${x < 10 ? x.toFixed(1) : Math.round(x)}%`;
}

const LABELS: Record<string, [string, string]> = {
  app: ["Kavrel", "The app itself"],
  suwayomi: ["Suwayomi", "Extension server"],
  webview: ["Interface", "Pages, images and the reader"],
  "webview-gpu": ["Graphics", "Drawing the interface"],
  "webview-network": ["Network", "The interface's requests"],
};

export function processLabel(p: ProcStat): { label: string; description: string } {
  const known = LABELS[p.kind];
  return known ? { label: known[0], description: known[1] } : { label: p.name, description: `PID ${p.pid}` };
}

const share = (part: number, whole: number) => (whole > 0 ? (part / whole) * 100 : 0);

export interface MeterView {
  cpuText: string;
  memoryText: string;
  cpuBar: number;
  memoryBar: number;
  cpuHot: boolean;
  memoryHot: boolean;
  lines: [string, string];
}

export function meterView(s: SysStats): MeterView {
  const cpu = formatPercent(s.app_cpu);
  const memory = formatMemory(s.app_memory);
  return {
    cpuText: cpu,
    memoryText: memory,
    cpuBar: Math.max(2, Math.min(100, s.app_cpu)),
    memoryBar: Math.max(2, Math.min(100, share(s.app_memory, s.sys_memory_total))),
    cpuHot: s.app_cpu >= 80,
    memoryHot: share(s.sys_memory_used, s.sys_memory_total) >= 90,
    lines: [
      `Kavrel: ${cpu} CPU · ${memory} RAM${s.app_processes > 1 ? ` (${s.app_processes} processes)` : ""}`,
      `System: ${formatPercent(s.sys_cpu)} CPU (${s.cpu_count} cores) · ${formatMemory(s.sys_memory_used)} of ${formatMemory(s.sys_memory_total)} RAM in use`,
    ],
  };
}

/**
 * Takes a snapshot at once and every 2 s while the page is visible; a hidden page sends nothing
 * and a visible one again takes one at once. Answers arriving after the stop are dropped.
 */
export function startMeterPolling(onSnapshot: (s: SysStats) => void, fetch = sysStats): () => void {
  if (!inDesktop()) return () => {};
  let live = true;
  let timer: ReturnType<typeof setInterval> | null = null;
  const tick = () => {
    if (document.hidden) return;
    fetch().then(
      (s) => live && s && onSnapshot(s),
      () => {},
    );
  };
  const start = () => {
    if (timer !== null) clearInterval(timer);
    tick();
    timer = setInterval(tick, INTERVAL);
  };
  const onVisibility = () => {
    if (document.hidden) {
      if (timer !== null) clearInterval(timer);
      timer = null;
    } else start();
  };
  document.addEventListener("visibilitychange", onVisibility);
  if (!document.hidden) start();
  return () => {
    live = false;
    if (timer !== null) clearInterval(timer);
    document.removeEventListener("visibilitychange", onVisibility);
  };
}
