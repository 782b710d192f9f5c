// The panel at the end of the last chapter of a catalogue series: the next plan volume, whether the
// disk already holds part of it, and where its download stands.
import { titleKey } from "../app/catalog/match";
import type { PlanVolume } from "../app/commands";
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

/** The first plan volume with a chapter beyond the current one (chapter index + 1). */
export function nextVolume(
  plan: readonly PlanVolume[] | null | undefined,
  chapterIndex: number,
): NextVolume | null {
  const at = chapterIndex + 1;
  for (const v of Array.isArray(plan) ? plan : []) {
    const list = numbers(v);
    if (list.length === 0 || Math.max(...list) <= at) continue;
    const n = Number(v.n);
    return {
      volume: v,
      n,
      label: `Vol. ${n}`,
      incomplete: Math.min(...list) <= at,
      missing: list.filter((c) => c > at).sort((a, b) => a - b),
    };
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
