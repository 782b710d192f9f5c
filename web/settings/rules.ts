// The Settings page's structure (sections and tabs) and the few rules that live only on it.
import { readText } from "../app/storage";

export interface Section {
  anchor: string;
  label: string;
  title: string;
}

// Page order. Translate is left out: page translation is not built on this platform.
// Controller and Discord join the table with their own features.
export const SECTIONS: readonly Section[] = [
  { anchor: "account", label: "Account", title: "Account" },
  { anchor: "appearance", label: "Theme", title: "Appearance" },
  { anchor: "font", label: "Font", title: "Font" },
  { anchor: "accessibility", label: "Accessibility", title: "Accessibility" },
  { anchor: "downloads", label: "Downloads", title: "Downloads" },
  { anchor: "notifications", label: "Notifications", title: "Notifications" },
  { anchor: "reader", label: "Reader", title: "Reader" },
  { anchor: "shortcuts", label: "Shortcuts", title: "Keyboard shortcuts" },
  { anchor: "library", label: "Library", title: "Library" },
  { anchor: "sharing", label: "OPDS", title: "OPDS" },
  { anchor: "system", label: "System", title: "System" },
  { anchor: "discord", label: "Discord", title: "Discord" },
  { anchor: "updates", label: "App updates", title: "App updates" },
  { anchor: "data", label: "Local data", title: "Local data" },
];

export interface Tab {
  key: string;
  label: string;
  members: readonly string[];
}

export const TABS: readonly Tab[] = [
  { key: "account", label: "Account", members: ["account"] },
  { key: "appearance", label: "Appearance", members: ["appearance", "font", "accessibility"] },
  { key: "library", label: "Library & downloads", members: ["library", "downloads", "notifications"] },
  // "translate" stays a member so a request for it opens Reading, which draws no section for it.
  { key: "reading", label: "Reading", members: ["reader", "translate", "shortcuts"] },
  { key: "system", label: "Sharing & system", members: ["sharing", "system", "discord", "updates", "data"] },
];

/** The tab an anchor belongs to; unknown anchors count as the Account tab. */
export function tabOf(anchor: string | null | undefined): Tab {
  return TABS.find((t) => t.members.includes(anchor ?? "")) ?? (TABS[0] as Tab);
}

export const isDrawn = (anchor: string) => SECTIONS.some((s) => s.anchor === anchor);

/** A tab's sections in page order. */
export function tabSections(tab: Tab): Section[] {
  return SECTIONS.filter((s) => tab.members.includes(s.anchor));
}

/** The first section of a tab, where a click on the tab lands. */
export const firstSection = (tab: Tab): string => tabSections(tab)[0]?.anchor ?? tab.key;

/**
 * Scroll tracking: the last section whose top is at or above the page top plus 60 px (the first
 * when none is), or the last one when the page is scrolled to within 2 px of its end.
 */
export function currentAt(
  tops: readonly { anchor: string; top: number }[],
  pageTop: number,
  atEnd: boolean,
): string | null {
  const first = tops[0];
  const last = tops[tops.length - 1];
  if (!first || !last) return null;
  if (atEnd) return last.anchor;
  let current = first.anchor;
  for (const t of tops) if (t.top <= pageTop + 60) current = t.anchor;
  return current;
}

// ---------------------------------------------------------------------------------------------
// Space out downloads

export const SPACING_PRESETS = [
  { value: 0, label: "Off" },
  { value: 300, label: "5 min" },
  { value: 900, label: "15 min" },
  { value: 1800, label: "30 min" },
  { value: 3600, label: "60 min" },
] as const;

export function readSpacing(text: string | null): number {
  const n = Number(text);
  return text !== null && text.trim() !== "" && Number.isFinite(n) && n >= 0 ? Math.round(n) : 0;
}

export const spacingIsCustom = (sec: number) => sec > 0 && !SPACING_PRESETS.some((p) => p.value === sec);

/** Whole minutes shown in Custom mode. */
export const spacingMinutes = (sec: number) => Math.max(1, Math.round(sec / 60));

/** Seconds stored for a minutes field: at least one minute, whole seconds. */
export function minutesToSpacing(minutes: unknown): number {
  const n = Number(minutes);
  return Math.round(Math.max(1, Number.isFinite(n) ? n : 1) * 60);
}

// ---------------------------------------------------------------------------------------------
// Cover cache

export const COVER_CACHE_CHOICES = [
  { value: 1024, label: "1 GB" },
  { value: 2048, label: "2 GB" },
  { value: 5120, label: "5 GB" },
  { value: 10240, label: "10 GB" },
] as const;

/** 1024 MB and up in GB with one decimal unless whole; below that whole MB. */
export function formatMb(mb: number): string {
  if (mb >= 1024) {
    const gb = Math.round((mb / 1024) * 10) / 10;
    return `${Number.isInteger(gb) ? gb : gb.toFixed(1)} GB`;
  }
  return `${Math.round(mb)} MB`;
}

export const storedText = (key: string): string | null => readText(key);

// ---------------------------------------------------------------------------------------------
// Preferred download sources

export interface SourceEntry {
  id: string;
  name?: string;
  display_name?: string;
  lang?: string;
}

const WEEB_CENTRAL = /weeb\s*central/i;

/** The stored list, else the first installed source named like WeebCentral, else nothing. */
export function effectivePreferred(stored: readonly string[], sources: readonly SourceEntry[]): string[] {
  if (stored.length) return [...stored];
  const auto = sources.find(
    (s) => WEEB_CENTRAL.test(s.name ?? "") || WEEB_CENTRAL.test(s.display_name ?? ""),
  );
  return auto ? [auto.id] : [];
}

export const SLOT_LABELS = ["1st choice", "2nd choice", "3rd choice"] as const;

export const slotsOf = (list: readonly string[]): string[] => SLOT_LABELS.map((_, i) => list[i] ?? "");

/** Choosing a source in one slot takes it out of the others; the list saved skips empty slots. */
export function chooseSlot(slots: readonly string[], index: number, id: string): string[] {
  return slots.map((s, i) => (i === index ? id : id && s === id ? "" : s)).filter((s) => s !== "");
}

/** What one slot offers: the sources not already chosen in an earlier slot, its own kept. */
export function slotChoices<T extends SourceEntry>(
  slots: readonly string[],
  index: number,
  sources: readonly T[],
): T[] {
  const earlier = new Set(slots.slice(0, index).filter(Boolean));
  return sources.filter((s) => !earlier.has(s.id) || s.id === slots[index]);
}

export function sourceOptionLabel(s: SourceEntry): string {
  const name = s.display_name || s.name || "Source";
  return s.lang ? `${name} · ${s.lang}` : name;
}
