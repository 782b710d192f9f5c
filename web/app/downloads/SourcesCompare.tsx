// The Sources tab of a catalogue series: every installed source against the volume plan, with
// its match, the details, other entries to choose from, and the pin.
import { useEffect, useRef, useState } from "react";

import {
  entriesOf,
  seriesPin,
  setSeriesPin,
  sourceLabel,
  type MatchSeries,
  type Source,
  type SourceEntries,
} from "../sources/matching";
import { openOnSource, rankedSourceHits, searchSourceByName, sourceEntries } from "../sources/sourceSearch";
import { planSeriesId } from "../plan/plan";
import type { SearchHit } from "../sources/suwayomi";
import { FitBadge } from "./FitBadge";
import { PlanCompare } from "./PlanCompare";
import { countText, differsFromPlan, type SourceCheck } from "./sourceFit";
import { SourceIcon } from "./SourceIcon";
import { usePlanInForce, usePlanRound, useSourceChecks } from "./useSourceChecks";
import "./sources.css";

const WHOLE_VOLUMES =
  "This source lists the series as whole volumes, not chapters. Each one downloads as that volume.";

export interface SourcesCompareProps {
  series: MatchSeries;
  /** The installed sources, in the order to show them. */
  sources: readonly Source[];
  /** Opens the Plug-ins page at the sources. */
  onAddSources: () => void;
}

export function SourcesCompare({ series: given, sources, onAddSources }: SourcesCompareProps) {
  const series = usePlanInForce(given);
  usePlanRound();
  const id = planSeriesId(series);
  const { checks, recheck } = useSourceChecks(sources, series);
  const [details, setDetails] = useState<{ source: Source; anchor: HTMLElement } | null>(null);
  const [searching, setSearching] = useState<string | null>(null);
  const plan = series.volumePlan ?? [];
  const pin = seriesPin(id);
  const pinned = pin ? sources.find((s) => s.id === String(pin.sourceId)) : undefined;

  if (sources.length === 0)
    return (
      <div className="src-compare">
        <p className="src-picker-note">
          No sources installed in Suwayomi yet. Add one in Plugins to compare them here.
        </p>
        <button type="button" className="kav-btn" onClick={onAddSources}>
          Add more sources
        </button>
      </div>
    );

  const use = (source: Source, hit: { mangaId: number; matchTitle: string; url: string }) =>
    setSeriesPin(id, { sourceId: source.id, sourceName: sourceLabel(source), ...hit });

  return (
    <div className="src-compare">
      <div className="src-compare-head">
        <span>
          {sources.length} {sources.length === 1 ? "source" : "sources"}
          {pinned ? ` · pinned to ${sourceLabel(pinned)}` : ""}
        </span>
        {pin && (
          <button type="button" className="kav-link" onClick={() => setSeriesPin(id, null)}>
            Unpin
          </button>
        )}
        <button type="button" className="kav-btn small" title="Check the sources again" onClick={recheck}>
          Refresh
        </button>
      </div>
      {sources.map((s) => {
        const check: SourceCheck = checks[s.id] ?? { state: "checking" };
        const isPinned = pinned?.id === s.id;
        const matched = check.state === "matched" ? check : null;
        return (
          <div key={s.id} className={"src-card" + (isPinned ? " pinned" : "")}>
            <div className="src-card-line">
              <SourceIcon source={s} size={22} />
              <span className="src-card-name">{sourceLabel(s)}</span>
              {isPinned && <span className="src-pill">Pinned</span>}
              {matched?.entries.byVolume && (
                <span className="src-pill" title={WHOLE_VOLUMES}>
                  Whole volumes
                </span>
              )}
              <FitBadge check={check} plan={plan} />
            </div>
            {matched && (
              <div className="src-card-meta">
                {countText(matched.entries)} · “{matched.match.matchTitle}”
              </div>
            )}
            <div className="src-card-buttons">
              <button type="button" className="kav-btn small" onClick={() => void openOnSource(series, s)}>
                View ↗
              </button>
              {differsFromPlan(check, plan) && (
                <button
                  type="button"
                  className="kav-btn small"
                  onClick={(e) => setDetails({ source: s, anchor: e.currentTarget })}
                >
                  Details
                </button>
              )}
              {check.state !== "checking" && (
                <button
                  type="button"
                  className="kav-btn small"
                  aria-expanded={searching === s.id}
                  onClick={() => setSearching((x) => (x === s.id ? null : s.id))}
                >
                  {matched ? "Other matches" : "Search by name"}
                </button>
              )}
              {matched && !isPinned && (
                <button
                  type="button"
                  className="kav-btn small accent-solid"
                  onClick={() => use(s, matched.match)}
                >
                  Use this source
                </button>
              )}
            </div>
            {searching === s.id && (
              <SearchPanel
                series={series}
                source={s}
                current={matched?.match.mangaId ?? null}
                pinnedCurrent={isPinned}
                onUse={(hit) => use(s, { mangaId: hit.id, matchTitle: hit.title, url: hit.url })}
              />
            )}
          </div>
        );
      })}
      <button type="button" className="kav-link" onClick={onAddSources}>
        Add more sources
      </button>
      {details && (
        <PlanCompare
          series={series}
          source={details.source}
          sources={sources}
          checks={checks}
          anchor={details.anchor}
          onClose={() => setDetails(null)}
        />
      )}
    </div>
  );
}

function SearchPanel({
  series,
  source,
  current,
  pinnedCurrent,
  onUse,
}: {
  series: MatchSeries;
  source: Source;
  current: number | null;
  pinnedCurrent: boolean;
  onUse: (hit: SearchHit) => void;
}) {
  const [query, setQuery] = useState("");
  const [hits, setHits] = useState<SearchHit[] | null>(null);
  const [counts, setCounts] = useState<Record<number, SourceEntries>>({});
  const generation = useRef(0);

  const show = (mine: number, list: SearchHit[]) => {
    if (mine !== generation.current) return;
    setHits(list);
    // Each hit is compared with the plan as its list arrives.
    for (const h of list)
      void sourceEntries(h.id).then(
        (e) => mine === generation.current && setCounts((c) => ({ ...c, [h.id]: e })),
      );
  };
  useEffect(() => {
    const counter = generation;
    const mine = ++counter.current;
    void rankedSourceHits(source, series).then((list) => show(mine, list));
    return () => {
      counter.current++;
    };
    // Ranked once when the panel opens; a typed search replaces them.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [source.id]);

  const search = () => {
    const mine = ++generation.current;
    setHits(null);
    void searchSourceByName(source, query).then((list) => show(mine, list));
  };

  return (
    <div className="src-search">
      <p>
        {current !== null
          ? `Wrong series? Pick the right entry on ${sourceLabel(source)}, or search it by another name.`
          : `Search ${sourceLabel(source)} by another name: the Japanese or romaji title, or a shorter one.`}
      </p>
      <form
        className="src-dialog-form"
        onSubmit={(e) => {
          e.preventDefault();
          search();
        }}
      >
        <input
          className="kav-input"
          aria-label="Series name"
          placeholder="Series name"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        <button type="submit" className="kav-btn small">
          Search
        </button>
      </form>
      {hits === null ? (
        <p className="src-picker-note">Searching…</p>
      ) : hits.length === 0 ? (
        <p className="src-picker-note">Nothing found. Try another name.</p>
      ) : (
        <ul className="src-search-hits">
          {hits.map((h) => {
            const entries = counts[h.id] ?? entriesOf([]);
            const isCurrent = h.id === current;
            return (
              <li key={h.id}>
                <span className="src-hit-title">{h.title}</span>
                <span className="src-card-meta">
                  {counts[h.id] ? countText(entries) : ""}
                  {isCurrent ? " · current match" : ""}
                </span>
                {!(isCurrent && pinnedCurrent) && (
                  <button type="button" className="kav-btn small" onClick={() => onUse(h)}>
                    Use this one
                  </button>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
