// The panel at the end of the last chapter of a catalogue series: the next plan volume, whether the
// disk already holds part of it, and where its download stands.
import { titleKey } from "../app/catalog/match";
import type { Completeness, PlanVolume } from "../app/bridge/toolCommands";
import type { QueueItem } from "../app/downloads/queue";

export type EndState = "idle" | "queued" | "downloading" | "done";

export interface NextVolume {
  volume: PlanVolume;
  n: number;
  label: string;
  incomplete: boolean;
  missing: number[];
}

const numbers = (v: PlanVolume) => v.chapters.map(Number).filter(Number.isFinite);

export interface WhereReading {
  /** The reader's own volume (the volume range of the current chapter), when it has one. */
  volume?: number | null;
  /** What the disk holds of each plan volume (`plan_completeness`), when known. */
  completeness?: readonly Completeness[] | null;
}

const SAME = 1e-6;

/**
 * The volume to offer at the end of what is on disk: the reader's own volume when it has real gaps,
 * else the next plan volume the disk does not hold whole. Without the reader's volume, the first
 * plan volume with a chapter beyond the current one (chapter index + 1).
 */
export function nextVolume(
  plan: readonly PlanVolume[] | null | undefined,
  chapterIndex: number,
  { volume = null, completeness = null }: WhereReading = {},
): NextVolume | null {
  const vols = (Array.isArray(plan) ? plan : []).filter((v) => numbers(v).length > 0);
  const held = (v: PlanVolume) =>
    completeness?.find((c) => Math.abs(Number(c.n) - Number(v.n)) < SAME) ?? null;
  const gaps = (v: PlanVolume) => {
    const c = held(v);
    return c && Array.isArray(c.missing) ? c.missing.map(Number).sort((a, b) => a - b) : null;
  };
  const offer = (v: PlanVolume, missing: number[], incomplete: boolean): NextVolume => {
    const n = Number(v.n);
    return { volume: v, n, label: `Vol. ${n}`, incomplete, missing };
  };
  const at = vols.findIndex((v) => volume !== null && Math.abs(Number(v.n) - volume) < SAME);
  if (at >= 0) {
    const own = gaps(vols[at]!);
    if (own && own.length > 0) return offer(vols[at]!, own, true);
    for (const v of vols.slice(at + 1)) {
      const missing = gaps(v);
      if (missing && missing.length === 0) continue;
      const some = Number(held(v)?.present) > 0;
      return offer(v, missing ?? numbers(v).sort((a, b) => a - b), some);
    }
    return null;
  }
  const reached = chapterIndex + 1;
  for (const v of vols) {
    const list = numbers(v);
    if (Math.max(...list) <= reached) continue;
    const missing = gaps(v);
    if (missing && missing.length === 0) continue;
    if (missing) return offer(v, missing, Number(held(v)?.present) > 0);
    return offer(
      v,
      list.filter((c) => c > reached).sort((a, b) => a - b),
      Math.min(...list) <= reached,
    );
  }
  return null;
}

/** Where the volume's download stands, from the queue. */
export function endState(
  items: readonly QueueItem[],
  seriesTitle: string,
  volume: number,
  { requested, preparing }: { requested: boolean; preparing: boolean },
): EndState {
  const key = titleKey(seriesTitle);
  const mine = items.filter(
    (i) =>
      ["queued", "active", "paused", "done"].includes(i.status) &&
      titleKey(i.series?.title ?? i.title) === key &&
      (i.plan ?? []).some((v) => Number(v.n) === volume),
  );
  let state: EndState = "idle";
  if (mine.some((i) => i.status === "active")) state = "downloading";
  else if (mine.some((i) => i.status === "queued" || i.status === "paused")) state = "queued";
  else if (mine.length > 0) state = requested ? "done" : "idle";
  return state === "idle" && preparing ? "queued" : state;
}

export interface EndTexts {
  heading: string;
  title: string;
  missingLine: string;
  missingList: string;
  button: string;
}

export function endTexts(next: NextVolume, state: EndState): EndTexts {
  const count = next.missing.length;
  const shown = next.missing.slice(0, 10).join(", ");
  const what = next.incomplete ? "missing chapters" : next.label;
  const buttons: Record<EndState, string> = {
    idle: next.incomplete ? "Download missing chapters" : "Download the next volume",
    queued: "Queued…",
    downloading: `Downloading ${what}…`,
    done: "Continue reading →",
  };
  return {
    heading: next.incomplete ? "This volume is incomplete" : "End of what you downloaded",
    title:
      state === "done"
        ? `${next.label} is ready`
        : next.incomplete
          ? `${next.label} is missing chapters`
          : `Next up: ${next.label}`,
    missingLine: next.incomplete ? `Missing ${count === 1 ? "chapter" : "chapters"} (${count})` : "",
    missingList: next.incomplete ? `Ch. ${shown}${count > 10 ? ` +${count - 10} more` : ""}` : "",
    button: buttons[state],
  };
}

/**
 * Where "Continue reading →" opens after the rescan: the first chapter the listing did not have
 * before. A volume can land between loose chapters older and newer than it, so the old chapter
 * count is only the answer when no chapter is told apart.
 */
export function firstNewChapter(before: readonly string[], after: readonly string[]): number {
  const left = new Map<string, number>();
  for (const label of before) left.set(label, (left.get(label) ?? 0) + 1);
  for (let i = 0; i < after.length; i++) {
    const n = left.get(after[i]!) ?? 0;
    if (n === 0) return i;
    left.set(after[i]!, n - 1);
  }
  return before.length;
}
