// What the series drawer decides without drawing anything: queue states of volumes and chapters,
// the chapter list, the already-downloaded question and how each download request is built.
import type { ConfirmAnswer, ConfirmRequest } from "../../../app/pieces/dialogs";
import type { PlanVolume } from "../../../app/bridge/toolCommands";
import type { DownloadAsk } from "../../../app/downloads/SourceSearchDialog";
import type { QueueItem } from "../../../app/downloads/queue";
import { countOf } from "../../../app/pieces/format";
import { cardLabel } from "../../../app/model/volumeCards";

const SAME = 0.000001;
const same = (a: unknown, b: unknown) => Math.abs(Number(a) - Number(b)) < SAME;

export type QueueState = "active" | "queued" | "done" | null;
export type ChapterState = QueueState | "owned";

const ofSeries = (items: readonly QueueItem[], seriesId: string) =>
  items.filter((i) => i.series && String(i.series.id ?? "") === seriesId);

function stateOf(items: readonly QueueItem[]): QueueState {
  if (items.some((i) => i.status === "active")) return "active";
  if (items.some((i) => i.status === "queued")) return "queued";
  if (items.some((i) => i.status === "done")) return "done";
  return null;
}

/** A volume's state in the queue, from this series' whole-volume downloads that cover it. */
export function volumeQueueState(items: readonly QueueItem[], seriesId: string, n: number): QueueState {
  return stateOf(
    ofSeries(items, seriesId).filter((i) => !i.chapterPull && (!i.plan || i.plan.some((v) => same(v.n, n)))),
  );
}

/** A chapter's state: its chapter downloads first, then whether the library holds it. */
export function chapterQueueState(
  items: readonly QueueItem[],
  seriesId: string,
  n: number,
  owned: ReadonlySet<number> | readonly number[],
): ChapterState {
  const state = stateOf(
    ofSeries(items, seriesId).filter(
      (i) => i.chapterPull && (i.plan ?? []).some((v) => (v.chapters ?? []).some((c) => same(c, n))),
    ),
  );
  if (state) return state;
  const list = owned instanceof Set ? [...owned] : (owned as readonly number[]);
  return list.some((c) => same(c, n)) ? "owned" : null;
}

export interface ChapterEntry {
  n: number;
  /** The plan volume holding it; 0 for a chapter no volume holds yet. */
  vol: number;
}

/** Every plan chapter with its volume, and the new chapters without one, by number. */
export function chapterList(plan: readonly PlanVolume[], newChapters: readonly number[]): ChapterEntry[] {
  const out: ChapterEntry[] = [];
  const seen: number[] = [];
  const add = (n: number, vol: number) => {
    if (!Number.isFinite(n) || seen.some((s) => same(s, n))) return;
    seen.push(n);
    out.push({ n, vol });
  };
  for (const v of plan) for (const c of v.chapters ?? []) add(Number(c), Number(v.n) || 0);
  for (const c of newChapters) add(Number(c), 0);
  return out.sort((a, b) => a.n - b.n);
}

/** Chapters grouped by volume (0 for none), each group's chapters ascending. */
export function groupByVolume(
  entries: readonly ChapterEntry[],
): { n: number; chapters: number[]; count: number }[] {
  const groups = new Map<number, number[]>();
  for (const e of entries) groups.set(e.vol || 0, [...(groups.get(e.vol || 0) ?? []), e.n]);
  return [...groups]
    .sort((a, b) => a[0] - b[0])
    .map(([n, chapters]) => {
      const sorted = [...chapters].sort((a, b) => a - b);
      return { n, chapters: sorted, count: sorted.length };
    });
}

// ---------------------------------------------------------------------------------------------
// Already downloaded

export type CopiesAnswer = "all" | "missing" | null;

export interface CopiesQuestion {
  owned: number;
  total: number;
  unit: "volume" | "chapter";
  /** The one item's name ("Ch. 12", "Vol. 03"). */
  what: string;
  ownedNums: readonly number[];
}

export interface CopiesDeps {
  askConfirm(request: ConfirmRequest): Promise<ConfirmAnswer>;
  /** The names new copies of these owned volumes or chapters would get. */
  previewNames(unit: "volume" | "chapter", nums: readonly number[]): Promise<string[]>;
}

const units = (n: number, unit: string) => countOf(n, unit);

/** Asks before downloading what the library already has; "all", "missing" or null (cancelled). */
export async function confirmCopies(q: CopiesQuestion, deps: CopiesDeps): Promise<CopiesAnswer> {
  if (q.owned <= 0) return "all";
  const names = await deps.previewNames(q.unit, q.ownedNums).catch((): string[] => []);
  const detail =
    names.length > 0
      ? [
          "Saved as a copy — the one you have is kept:",
          ...names.slice(0, 4),
          ...(names.length > 4 ? [`…and ${names.length - 4} more`] : []),
        ].join("\n")
      : undefined;
  if (q.owned >= q.total) {
    const one = q.total === 1;
    const answer = await deps.askConfirm({
      eyebrow: "Already downloaded",
      title: one ? `You already have ${q.what}` : `You already have all ${units(q.total, q.unit)}`,
      body: one
        ? "It's already in your library. Download it again as a separate copy?"
        : "They're already in your library. Download them again as a separate copy?",
      detail,
      okLabel: "Download copy",
    });
    return answer === true ||
      (typeof answer === "object" && answer !== null && "confirmed" in answer && answer.confirmed === true)
      ? "all"
      : null;
  }
  const answer = await deps.askConfirm({
    eyebrow: "Already downloaded",
    title: `You already have ${q.owned} of these ${units(q.total, q.unit)}`,
    body: `Only the ${units(q.total - q.owned, q.unit)} you're missing will be downloaded, unless you tick the box below.`,
    detail,
    checkbox: {
      label: `Also download the ${units(q.owned, q.unit)} I already have, as copies`,
      defaultChecked: false,
    },
    okLabel: "Download",
  });
  if (!answer || typeof answer !== "object") return answer === true ? "missing" : null;
  const a = answer as { confirmed?: boolean; checked?: boolean };
  if (!a.confirmed) return null;
  return a.checked ? "all" : "missing";
}

// ---------------------------------------------------------------------------------------------
// Requests

export const volumeName = (n: number | string) => `Vol. ${cardLabel(Number(n))}`;
const plain = (n: number) => String(Number(n));

/** One chapter from the chapter list; an owned or downloaded one is fetched again as a copy. */
export async function chapterRequest(
  entry: ChapterEntry,
  owned: boolean,
  deps: CopiesDeps,
): Promise<DownloadAsk | null> {
  const what = `Ch. ${plain(entry.n)}`;
  if (owned) {
    const answer = await confirmCopies(
      { owned: 1, total: 1, unit: "chapter", what, ownedNums: [entry.n] },
      deps,
    );
    if (!answer) return null;
  }
  return {
    plan: [{ n: entry.vol || 0, chapters: [entry.n], count: 1 }],
    label: what,
    raw: true,
    force: owned,
  };
}

/** Chosen chapters, grouped by volume; `ask` false when the caller has asked already. */
export async function selectedChaptersRequest(
  entries: readonly ChapterEntry[],
  isOwned: (n: number) => boolean,
  deps: CopiesDeps,
  ask = true,
): Promise<DownloadAsk | null> {
  let chosen = [...entries].sort((a, b) => a.n - b.n);
  if (chosen.length === 0) return null;
  const owned = chosen.filter((e) => isOwned(e.n));
  if (ask) {
    const answer = await confirmCopies(
      {
        owned: owned.length,
        total: chosen.length,
        unit: "chapter",
        what: `Ch. ${plain(chosen[0]!.n)}`,
        ownedNums: owned.map((e) => e.n),
      },
      deps,
    );
    if (!answer) return null;
    if (answer === "missing") chosen = chosen.filter((e) => !isOwned(e.n));
  }
  if (chosen.length === 0) return null;
  return {
    plan: groupByVolume(chosen),
    label: countOf(chosen.length, "chapter"),
    raw: true,
    force: chosen.some((e) => isOwned(e.n)),
  };
}

/** "Download all" of the chapter list: everything, or only what is missing as a selection. */
export async function allChaptersRequest(
  entries: readonly ChapterEntry[],
  isOwned: (n: number) => boolean,
  deps: CopiesDeps,
): Promise<DownloadAsk | null> {
  const owned = entries.filter((e) => isOwned(e.n));
  const first = [...entries].sort((a, b) => a.n - b.n)[0];
  const answer = await confirmCopies(
    {
      owned: owned.length,
      total: entries.length,
      unit: "chapter",
      what: first ? `Ch. ${plain(first.n)}` : "",
      ownedNums: owned.map((e) => e.n),
    },
    deps,
  );
  if (!answer) return null;
  if (answer === "missing")
    return selectedChaptersRequest(
      entries.filter((e) => !isOwned(e.n)),
      isOwned,
      deps,
      false,
    );
  return { plan: null, label: "all chapters", raw: true, force: owned.length > 0 };
}

/** One volume; an owned or downloaded one is fetched again as a copy. */
export async function volumeRequest(
  volume: PlanVolume,
  owned: boolean,
  deps: CopiesDeps,
): Promise<DownloadAsk | null> {
  const what = volumeName(volume.n);
  if (owned) {
    const answer = await confirmCopies(
      { owned: 1, total: 1, unit: "volume", what, ownedNums: [Number(volume.n)] },
      deps,
    );
    if (!answer) return null;
  }
  return { plan: [volume], label: what, force: owned };
}

/** Chosen volumes by number; "missing" leaves the owned ones out. */
export async function selectedVolumesRequest(
  volumes: readonly PlanVolume[],
  isOwned: (n: number) => boolean,
  deps: CopiesDeps,
): Promise<DownloadAsk | null> {
  let chosen = [...volumes].sort((a, b) => Number(a.n) - Number(b.n));
  if (chosen.length === 0) return null;
  const owned = chosen.filter((v) => isOwned(Number(v.n)));
  const answer = await confirmCopies(
    {
      owned: owned.length,
      total: chosen.length,
      unit: "volume",
      what: volumeName(chosen[0]!.n),
      ownedNums: owned.map((v) => Number(v.n)),
    },
    deps,
  );
  if (!answer) return null;
  if (answer === "missing") chosen = chosen.filter((v) => !isOwned(Number(v.n)));
  if (chosen.length === 0) return null;
  return {
    plan: chosen,
    label: countOf(chosen.length, "volume"),
    force: chosen.some((v) => isOwned(Number(v.n))),
  };
}
