// The Settings page's structure (sections and tabs) and the few rules that live only on it.
import { readText } from "../app/bridge/storage";

export interface Section {
  anchor: string;
  label: string;
  title: string;
}

// Page order. Translate is left out: page translation is not built on this platform.
export const SECTIONS: readonly Section[] = [
  { anchor: "account", label: "Account", title: "Account" },
  { anchor: "appearance", label: "Theme", title: "Appearance" },
  { anchor: "font", label: "Font", title: "Font" },
  { anchor: "background", label: "Background", title: "Background picture" },
  { anchor: "sidebar", label: "Sidebar", title: "Sidebar" },
  { anchor: "accessibility", label: "Accessibility", title: "Accessibility" },
  { anchor: "organize", label: "Organize", title: "Organize" },
  { anchor: "downloads", label: "Downloads", title: "Downloads" },
  { anchor: "notifications", label: "Notifications", title: "Notifications" },
  { anchor: "reader", label: "Reader", title: "Reader" },
  { anchor: "controller", label: "Controller", title: "Game controller" },
  { anchor: "shortcuts", label: "Shortcuts", title: "Keyboard shortcuts" },
  { anchor: "library", label: "Library", title: "Library" },
  { anchor: "kavrelshare", label: "Kavrel Share", title: "Kavrel Share" },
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
  {
    key: "appearance",
    label: "Appearance",
    members: ["appearance", "font", "background", "sidebar", "accessibility"],
  },
  {
    key: "library",
    label: "Library & downloads",
    members: ["library", "organize", "downloads", "notifications"],
  },
  // "translate" stays a member so a request for it opens Reading, which draws no section for it.
  { key: "reading", label: "Reading", members: ["reader", "translate", "controller", "shortcuts"] },
  {
    key: "system",
    label: "Sharing & system",
    members: ["kavrelshare", "sharing", "system", "discord", "updates", "data"],
  },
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

/** The appearance features whose "New" markers the page shows, and the links that carry them. */
export const APPEARANCE_FEATURES = [
  "theme-builder",
  "theme-font",
  "theme-background",
  "cover-colours",
] as const;
export const LINK_FEATURES: Record<string, string> = {
  appearance: "theme-builder",
  font: "theme-font",
  background: "theme-background",
};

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

// ---------------------------------------------------------------------------------------------
// Volume file names

export const NAME_PRESETS = [
  { value: "{series} - Vol.{volume2}", label: "Series - Vol.01" },
  { value: "{series} v{volume2}", label: "Series v01" },
  { value: "{slug}-v{volume2}", label: "series-v01" },
] as const;

export const isNamePreset = (template: string) => NAME_PRESETS.some((p) => p.value === template);

// Characters no file name on any of the user's systems may hold, and control characters.
// eslint-disable-next-line no-control-regex
const UNSAFE_IN_NAME = /[<>:"/\\|?*\u0000-\u001f\u007f]/g;

/** The file name a first volume gets with this template and format. */
export function exampleVolumeName(template: string, format: string | null | undefined): string {
  const t = template || NAME_PRESETS[0].value;
  const filled = t
    .replaceAll("{series}", "Example Series")
    .replaceAll("{slug}", "example-series")
    .replaceAll("{volume2}", "01")
    .replaceAll("{volume}", "1");
  const stem =
    filled
      .replace(UNSAFE_IN_NAME, " ")
      .replace(/\s+/g, " ")
      .trim()
      .replace(/[. ]+$/, "") || "volume";
  return `${stem}.${format || "cbz"}`;
}

// ---------------------------------------------------------------------------------------------
// Following and turning things off

export const FOLLOW_CHECK_CHOICES = [
  { value: 6, label: "Every 6 hours" },
  { value: 12, label: "Every 12 hours" },
  { value: 24, label: "Once a day" },
  { value: 72, label: "Every 3 days" },
  { value: 168, label: "Once a week" },
] as const;

/** Hours between new-chapter checks; 0 or anything unreadable is a day. */
export function readCheckHours(text: string | null): number {
  const n = Number(text);
  return text !== null && Number.isFinite(n) && n > 0 ? n : 24;
}

export const AUTO_OFF_CHOICES = [
  { value: 0, label: "Never" },
  { value: 15, label: "After 15 minutes" },
  { value: 30, label: "After 30 minutes" },
  { value: 60, label: "After 1 hour" },
  { value: 120, label: "After 2 hours" },
] as const;

// ---------------------------------------------------------------------------------------------
// Theme builder and background picture

/** The name a theme saved without one gets: one more than the themes already saved. */
export function savedThemeName(typed: string, savedCount: number): string {
  return typed.trim().slice(0, 40) || `My theme ${savedCount + 1}`;
}

/** The strongest picture strength that keeps text legible over a picture needing scrim `d`. */
export const strengthCap = (scrim: number) => Math.round((1 - Math.min(1, Math.max(0, scrim))) * 100);

/** A slider move or a stored strength, held under the picture's cap. */
export const cappedStrength = (strength: number, cap: number) => Math.min(strength, cap);
