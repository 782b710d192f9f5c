// What the series view offers to download: the plan volumes it lacks (or lacks chapters of), or,
// for a series kept as chapters, how many chapters the catalogue knows beyond the disk.
import type { Completeness, PlanVolume } from "../../app/bridge/toolCommands";
import { countOf } from "../../app/pieces/format";
import type { VolumeCard } from "../../app/model/volumeCards";

export interface MissingVolume {
  n: number;
  present: number;
  expected: number;
  chapters: number[];
}

export interface MissingSummary {
  kind: "volumes" | "chapters";
  count: number;
  volumes: MissingVolume[];
  /** "incl. 1 incomplete · 3 chapters to fetch", "per the catalog · kept as chapters" or "". */
  detail: string;
  /** The chapters on disk (chapter mode). */
  onDisk: number[];
}

const finite = (v: unknown) => Number.isFinite(Number(v));

export function planVolumes(plan: readonly PlanVolume[] | null | undefined): PlanVolume[] {
  return (Array.isArray(plan) ? plan : []).filter((v) => Array.isArray(v.chapters) && v.chapters.length > 0);
}

/** The missing volumes and chapters; null when nothing is missing or there is no plan. */
export function missingSummary(
  plan: readonly PlanVolume[] | null | undefined,
  cards: readonly VolumeCard[],
  completeness: readonly Completeness[] | null,
  catalogChaps = 0,
): MissingSummary | null {
  const volumes = planVolumes(plan);
  const chapterUnit = cards[0]?.chapterUnit ?? false;
  if (chapterUnit) {
    const onDisk = [
      ...new Set(cards.flatMap((c) => c.chapters.map((ch) => ch.num)).filter((n): n is number => finite(n))),
    ];
    const have = new Set(onDisk);
    const planned = [...new Set(volumes.flatMap((v) => v.chapters.map(Number)).filter(finite))];
    const count = Math.max(0, planned.filter((n) => !have.has(n)).length, catalogChaps - onDisk.length);
    if (count === 0) return null;
    return { kind: "chapters", count, volumes: [], detail: "per the catalog · kept as chapters", onDisk };
  }
  if (volumes.length === 0) return null;
  const chaptersOf = new Map(volumes.map((v) => [Number(v.n), v.chapters.map(Number)]));
  let missing: MissingVolume[];
  let toFetch = 0;
  let incomplete = 0;
  if (completeness && completeness.length > 0) {
    const short = completeness.filter((c) => Number(c.present) < Number(c.expected));
    missing = short.map((c) => ({
      n: Number(c.n),
      present: Number(c.present),
      expected: Number(c.expected),
      chapters: chaptersOf.get(Number(c.n)) ?? [],
    }));
    for (const c of short) {
      toFetch += Array.isArray(c.missing) ? c.missing.length : Number(c.expected) - Number(c.present);
      if (Number(c.present) > 0) incomplete++;
    }
  } else {
    const owned = new Set(cards.map((c) => Number(c.n)));
    missing = volumes
      .filter((v) => !owned.has(Number(v.n)))
      .map((v) => ({
        n: Number(v.n),
        present: 0,
        expected: v.chapters.length,
        chapters: v.chapters.map(Number),
      }));
  }
  if (missing.length === 0) return null;
  const detail =
    incomplete > 0 ? `incl. ${incomplete} incomplete · ${countOf(toFetch, "chapter")} to fetch` : "";
  return { kind: "volumes", count: missing.length, volumes: missing, detail, onDisk: [] };
}

/** The card's title: "Download missing volumes (3) — incl. …". */
export function missingTitle(s: MissingSummary): string {
  const text = s.kind === "volumes" ? "Download missing volumes" : "Download missing chapters";
  return `${text} (${s.count})${s.detail ? ` — ${s.detail}` : ""}`;
}

/** "Ch. 1–9" of a plan volume's chapters. */
export function chapterSpan(chapters: readonly number[]): string {
  const list = chapters.filter(finite);
  if (list.length === 0) return "";
  const min = Math.min(...list);
  const max = Math.max(...list);
  return min === max ? `Ch. ${min}` : `Ch. ${min}–${max}`;
}

/** The dialog's button for the picked items: "Download 2 volumes", "Download 1 chapter". */
export function pickedLabel(picked: number, kind: "volumes" | "chapters"): string {
  return `Download ${countOf(picked, kind === "volumes" ? "volume" : "chapter")}`;
}
