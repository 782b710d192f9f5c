// The drawer's automatic source match and the one way its downloads reach the queue.
import { onAppEvent } from "../../../app/bridge/appEvents";
import type { PlanVolume } from "../../../app/bridge/toolCommands";
import type { DownloadAsk } from "../../../app/downloads/SourceSearchDialog";
import type { DownloadSeriesRecord, EnqueueRequest } from "../../../app/downloads/queue";
import { countOf } from "../../../app/pieces/format";
import {
  orderSources,
  pinnedSource,
  preferredSources,
  type MatchFound,
  type MatchSeries,
  type Source,
} from "../../../app/sources/matching";
import { matchOnSource } from "../../../app/sources/sourceSearch";
import { planSeriesId } from "../../../app/plan/plan";
import { listSources, pingSuwayomi } from "../../../app/sources/suwayomi";

export interface DrawerMatch extends MatchFound {
  strictOk: boolean;
}

const isWeebCentral = (s: Partial<Source>) =>
  /weeb\s*central/i.test(`${s.name ?? ""} ${s.display_name ?? ""}`);

const matches = new Map<string, Promise<DrawerMatch | null>>();
// A pin set or cleared for a series makes its next download look again.
onAppEvent("kavrel:sourcepin", (detail) => {
  const id = (detail as { id?: unknown } | undefined)?.id;
  if (id === undefined) matches.clear();
  else matches.delete(String(id));
});

async function findMatch(series: MatchSeries): Promise<DrawerMatch | null> {
  if (!(await pingSuwayomi()).connected) return null;
  const sources: Source[] = await listSources().catch((): Source[] => []);
  if (sources.length === 0) return null;
  const pinned = pinnedSource(planSeriesId(series), sources);
  if (pinned)
    return { mangaId: pinned.mangaId, matchTitle: pinned.matchTitle, url: pinned.url, strictOk: true };
  let first: DrawerMatch | null = null;
  for (const src of orderSources(sources, preferredSources())) {
    const m = await matchOnSource(src, series, true).catch(() => null);
    if (!m) continue;
    // Weeb Central is taken over any other source's match when it has the series.
    if (isWeebCentral(src)) return { ...m, strictOk: true };
    first ??= { ...m, strictOk: true };
  }
  return first;
}

/** The drawer's match for a series, kept per series until its pin changes; a miss is asked again. */
export function drawerMatch(series: MatchSeries): Promise<DrawerMatch | null> {
  const key = planSeriesId(series);
  const known = key ? matches.get(key) : undefined;
  if (known) return known;
  const p = findMatch(series);
  if (key) {
    matches.set(key, p);
    p.then(
      (m) => m || matches.delete(key),
      () => matches.delete(key),
    );
  }
  return p;
}

export type DownloadOutcome = "queued" | "cancelled" | "fallback";

export interface DiscoverDownloadDeps {
  confirmDownloadAll?: (
    series: DownloadSeriesRecord,
  ) => Promise<false | { manual: true } | { volumes: number[] } | { all: true }>;
  libraryRoot(): string;
  format(): string;
  nameTemplate(): string | null;
  match(series: MatchSeries): Promise<DrawerMatch | null>;
  enqueue(request: EnqueueRequest): unknown;
  /** Closes the drawer and opens "Download with Suwayomi" with the request. */
  openDialog(request: DownloadAsk): void;
}

/** Queues a download from the drawer, or hands it to the dialog when it needs the user. */
export async function downloadFromDiscover(
  series: DownloadSeriesRecord,
  ask: DownloadAsk,
  deps: DiscoverDownloadDeps,
): Promise<DownloadOutcome> {
  let plan: PlanVolume[] | null = ask.plan ?? null;
  let label = ask.label ?? "";
  const raw = !!ask.raw;
  const force = !!ask.force;
  if (!plan && !raw && deps.confirmDownloadAll) {
    const answer = await deps.confirmDownloadAll(series);
    if (!answer) return "cancelled";
    if ("manual" in answer) {
      deps.openDialog({ plan: null, label: "", raw, force });
      return "fallback";
    }
    if ("volumes" in answer) {
      const wanted = new Set(answer.volumes.map(Number));
      plan = (series.volumePlan ?? [])
        .filter((v) => wanted.has(Number(v.n)))
        .sort((a, b) => Number(a.n) - Number(b.n));
      label = countOf(plan.length, "volume");
    }
  }
  const request: DownloadAsk = { plan, label, raw, force };
  const libraryRoot = deps.libraryRoot();
  if (!libraryRoot) {
    deps.openDialog(request);
    return "fallback";
  }
  const match = await deps.match(series).catch(() => null);
  if (!match) {
    deps.openDialog(request);
    return "fallback";
  }
  const title = series.title ?? "";
  deps.enqueue({
    series,
    mangaId: match.mangaId,
    seriesTitle: label ? `${title} · ${label}` : title,
    matchTitle: match.matchTitle,
    libraryRoot,
    format: deps.format(),
    nameTemplate: deps.nameTemplate(),
    plan,
    raw,
    force,
  });
  return "queued";
}
