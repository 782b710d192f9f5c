// Small formatting helpers that dialogs and views share.
import type { KeyboardEvent } from "react";

const KIB = 1024;
const MIB = KIB * 1024;
const GIB = MIB * 1024;

/** "" for nothing; GB and MB with one decimal; KB rounded. */
export function formatSize(bytes: number): string {
  if (!(bytes > 0)) return "";
  if (bytes >= GIB) return `${(bytes / GIB).toFixed(1)} GB`;
  if (bytes >= MIB) return `${(bytes / MIB).toFixed(1)} MB`;
  return `${Math.round(bytes / KIB)} KB`;
}

/** GB with one decimal from 1024³ bytes, whole MB from 1024², else whole KB (at least 1). */
export function formatSizeRounded(bytes: number): string {
  if (bytes >= GIB) return `${(bytes / GIB).toFixed(1)} GB`;
  if (bytes >= MIB) return `${Math.round(bytes / MIB)} MB`;
  return `${Math.max(1, Math.round(bytes / KIB))} KB`;
}

const two = (n: number) => String(n).padStart(2, "0");

/** Whole seconds: "<1s", "42s", "1m 05s", "2h 03m". */
export function formatDuration(ms: number): string {
  const total = Math.round(ms / 1000);
  if (!(total >= 1)) return "<1s";
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  if (h > 0) return `${h}h ${two(m)}m`;
  if (m > 0) return `${m}m ${two(s)}s`;
  return `${s}s`;
}

const pluralRules = new Intl.PluralRules("en");

/** The word for the count, by the English plural rule. */
export function plural(n: number, word: string, pluralWord = word + "s"): string {
  return pluralRules.select(n) === "one" ? word : pluralWord;
}

/** A service's time as milliseconds: numbers below 1e12 are seconds, text is parsed; null when unknown. */
export function serviceTime(v: unknown): number | null {
  if (typeof v === "number" && Number.isFinite(v) && v > 0) return v < 1e12 ? v * 1000 : v;
  if (typeof v === "string" && v) {
    const t = Date.parse(v);
    return Number.isFinite(t) ? t : null;
  }
  return null;
}

/**
 * A catalogue score as a rating out of 10, as the catalogue publishes it ("8.4"); a score above 10
 * is on AniList's own 0–100 scale and is divided ("84" → "8.4").
 */
export function scoreOutOfTen(score: number): string {
  return score > 10 ? (score / 10).toFixed(1) : String(Number(score));
}

/** The count and its word: "1 chapter", "3 chapters". */
export function countOf(n: number, word: string, pluralWord?: string): string {
  return `${n} ${plural(n, word, pluralWord)}`;
}

const collator = new Intl.Collator();

export function compareText(a: string | null | undefined, b: string | null | undefined): number {
  return collator.compare(a ?? "", b ?? "");
}

/** The last component after "/" or "\", trailing separators ignored; else the input. */
export function baseName(path: string): string {
  const parts = path.split(/[/\\]/).filter((p) => p !== "");
  return parts[parts.length - 1] ?? path;
}

/** A key handler for Enter and Space on the element itself. */
export function onActivate(handler: () => void) {
  return (e: KeyboardEvent<HTMLElement>) => {
    if (e.target !== e.currentTarget) return;
    if (e.key !== "Enter" && e.key !== " ") return;
    e.preventDefault();
    handler();
  };
}

/** Bold white text over a picture, at most two lines, smaller for long texts. */
export function overlayTitleStyle(text: string, size = 16): Record<string, string | number> {
  const px = text.length > 44 ? size - 3 : text.length > 26 ? size - 2 : size;
  return {
    color: "#fff",
    fontWeight: 700,
    fontSize: px,
    lineHeight: 1.2,
    textShadow: "0 1px 3px rgba(0, 0, 0, 0.75)",
    display: "-webkit-box",
    WebkitLineClamp: 2,
    WebkitBoxOrient: "vertical",
    overflow: "hidden",
  };
}
