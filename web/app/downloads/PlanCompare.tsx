// The comparison details of one source against the volume plan: which volumes come out
// incomplete here, where else they can be had, and the chapters the plan does not hold.
import { useState, type ReactNode } from "react";

import type { PlanVolume } from "../bridge/toolCommands";
import { countOf, plural } from "../pieces/format";
import {
  compareWithPlan,
  numberingMismatch,
  setVolumeSources,
  sourceLabel,
  volumeSources,
  type MatchSeries,
  type Source,
  type SourceEntries,
} from "../sources/matching";
import { addChapterToVolume, dropChapters, formatChapterRangesDisplay, planSeriesId } from "../plan/plan";
import { PlanPopover } from "../plan/PlanPopover";
import {
  alternativesFor,
  chapterList,
  countText,
  coversAllAbsent,
  extrasOf,
  incompleteSummary,
  incompleteVolumes,
  mismatchText,
  presetVolume,
  otherMatches,
  two,
  type OtherSource,
  type SourceCheck,
} from "./sourceFit";
import { usePlanRound } from "./useSourceChecks";
import "./sources.css";

const BY_VOLUME_NOTE =
  "This source lists the series as whole volumes, not chapters. Each one downloads as that volume.";

export interface PlanCompareProps {
  /** The series with the plan in force. */
  series: MatchSeries;
  source: Source;
  /** Every source checked, so volumes this one lacks can come from another. */
  sources: readonly Source[];
  checks: Record<string, SourceCheck>;
  anchor?: HTMLElement | null;
  /** Buttons under the details ("Download from …"). */
  actions?: ReactNode;
  onClose: () => void;
}

export function PlanCompare({ series, source, sources, checks, anchor, actions, onClose }: PlanCompareProps) {
  const check = checks[source.id];
  if (check?.state !== "matched") return null;
  const { match, entries } = check;
  const others = otherMatches(sources, checks, source.id);
  return (
    <PlanPopover
      eyebrow="Against the volume plan"
      title={sourceLabel(source)}
      subtitle={`${countText(entries)} · “${match.matchTitle}”`}
      anchor={anchor}
      onClose={onClose}
      actions={actions}
    >
      <PlanCompareBody series={series} entries={entries} others={others} />
    </PlanPopover>
  );
}

const pickOf = (o: OtherSource) => ({
  sourceId: o.source.id,
  sourceName: sourceLabel(o.source),
  mangaId: o.match.mangaId,
  matchTitle: o.match.matchTitle,
});

export function PlanCompareBody({
  series,
  entries,
  others,
}: {
  series: MatchSeries;
  entries: SourceEntries;
  others: readonly OtherSource[];
}) {
  usePlanRound();
  const [showAll, setShowAll] = useState(false);
  const [open, setOpen] = useState<Set<number>>(new Set());
  const [adding, setAdding] = useState(false);
  const id = planSeriesId(series);
  const plan: PlanVolume[] = (series.volumePlan ?? []).filter((v) => (v.chapters ?? []).length > 0);
  const comparison = compareWithPlan(entries, plan);
  const mismatch = numberingMismatch(comparison);
  const list = incompleteVolumes(plan, entries, volumeSources(id));
  const shown = showAll ? list : list.slice(0, 5);
  const all = coversAllAbsent(list, plan, others);
  const absent = list.filter((v) => v.kind === "absent");
  const anyAlternative = list.some((v) => alternativesFor(v, plan, others).length > 0);
  const extras = mismatch
    ? { inside: [], newer: extrasOf(comparison, plan).newer }
    : extrasOf(comparison, plan);

  const toggle = (n: number) =>
    setOpen((s) => {
      const next = new Set(s);
      if (next.has(n)) next.delete(n);
      else next.add(n);
      return next;
    });

  return (
    <div className="src-cmp">
      <p className="src-cmp-summary">{incompleteSummary(plan.length, list)}</p>
      {entries.byVolume && <p className="src-cmp-note">{BY_VOLUME_NOTE}</p>}
      {mismatch && (
        <div className="src-cmp-mismatch" role="note">
          <b>Numbered differently.</b> {mismatchText(mismatch)} So most of the “missing” chapters are probably
          here under another number. Volumes from this source would still come out incomplete, so pick a
          source that matches the plan, or report the plan with Suggest fix.
        </div>
      )}
      {list.length > 0 && (
        <ul className="src-cmp-vols">
          {shown.map((v) => {
            const alternative = v.kind === "other" ? undefined : alternativesFor(v, plan, others)[0];
            const label = `Vol. ${two(v.n)}`;
            return (
              <li key={v.n} className="src-cmp-vol">
                <div className="src-cmp-vol-line">
                  <button
                    type="button"
                    className="src-cmp-vol-toggle"
                    aria-expanded={open.has(v.n)}
                    onClick={() => toggle(v.n)}
                  >
                    <span className="src-cmp-vol-n">{label}</span>
                    <span className="src-cmp-vol-state">
                      {v.kind === "other"
                        ? `From ${v.pick?.sourceName || "another source"}`
                        : v.kind === "absent"
                          ? "Not on this source"
                          : `${v.missing.length} of ${countOf(v.total, "chapter")} missing`}
                    </span>
                  </button>
                  {v.kind === "other" && (
                    <button
                      type="button"
                      className="kav-link"
                      onClick={() => setVolumeSources(id, [v.n], null)}
                    >
                      Undo
                    </button>
                  )}
                  {alternative && (
                    <button
                      type="button"
                      className="kav-btn small"
                      title={`Download ${label} from ${sourceLabel(alternative.source)}, into the same series folder`}
                      onClick={() => setVolumeSources(id, [v.n], pickOf(alternative))}
                    >
                      Get from {sourceLabel(alternative.source)}
                    </button>
                  )}
                  {v.kind === "incomplete" && !mismatch && (
                    <button
                      type="button"
                      className="kav-btn small"
                      title={`Leave these chapters out of the plan, so ${label} counts as complete without them`}
                      onClick={() => dropChapters(id, v.missing)}
                    >
                      Ignore
                    </button>
                  )}
                </div>
                {open.has(v.n) && (
                  <div className="src-cmp-vol-missing">
                    Missing ch. {formatChapterRangesDisplay(v.missing)}
                  </div>
                )}
              </li>
            );
          })}
        </ul>
      )}
      {list.length > 5 && (
        <button type="button" className="kav-link" onClick={() => setShowAll((s) => !s)}>
          {showAll ? "Show less" : `Show all ${list.length} volumes`}
        </button>
      )}
      {all && (
        <button
          type="button"
          className="kav-btn"
          onClick={() => setVolumeSources(id, all.volumes, pickOf(all.source))}
        >
          Get all {all.volumes.length} missing volumes from {sourceLabel(all.source.source)}
        </button>
      )}
      {list.length > 0 && (
        <p className="src-cmp-foot">
          {absent.length > 0 &&
            (absent.length === 1 ? "A volume" : "Volumes") +
              " not on this source won't be downloaded" +
              (anyAlternative ? " unless you get them from another source" : "") +
              ". "}
          {list.some((v) => v.kind === "incomplete") && "Incomplete ones are packed with what's there."}
        </p>
      )}
      {extras.inside.length > 0 && (
        <div className="src-cmp-extra">
          <div className="src-cmp-extra-head">Not in the plan · {extras.inside.length}</div>
          <p>
            {chapterList(extras.inside)}. They aren&apos;t packed into a volume unless you add them to one;
            you can also grab them loose from the Chapters tab.
          </p>
          {adding ? (
            <AddToVolume seriesId={id} chapters={extras.inside} plan={plan} />
          ) : (
            <button type="button" className="kav-btn small" onClick={() => setAdding(true)}>
              Add to a volume…
            </button>
          )}
        </div>
      )}
      {extras.newer.length > 0 && (
        <div className="src-cmp-extra">
          <div className="src-cmp-extra-head">Newer than the plan · {extras.newer.length}</div>
          <p>
            {chapterList(extras.newer)}. Not in a volume yet; grab them loose from the Chapters tab, or let
            auto-download pick them up.
          </p>
        </div>
      )}
    </div>
  );
}

function AddToVolume({
  seriesId,
  chapters,
  plan,
}: {
  seriesId: string;
  chapters: readonly number[];
  plan: readonly PlanVolume[];
}) {
  const [showAll, setShowAll] = useState(false);
  const volumes = [...new Set(plan.map((v) => Number(v.n)).filter(Number.isFinite))].sort((a, b) => a - b);
  const next = (volumes[volumes.length - 1] ?? 0) + 1;
  const [chosen, setChosen] = useState<Record<number, number>>({});
  const shown = showAll ? chapters : chapters.slice(0, 8);
  return (
    <div className="src-cmp-add">
      {shown.map((c) => {
        const value = chosen[c] ?? presetVolume(c, plan);
        return (
          <div key={c} className="src-cmp-add-row">
            <span>ch. {formatChapterRangesDisplay([c])}</span>
            <select
              className="kav-input src-cmp-add-select"
              aria-label={`Volume for ch. ${formatChapterRangesDisplay([c])}`}
              value={value}
              onChange={(e) => setChosen((m) => ({ ...m, [c]: Number(e.target.value) }))}
            >
              {volumes.map((n) => (
                <option key={n} value={n}>
                  Vol. {two(n)}
                </option>
              ))}
              <option value={next}>New Vol. {two(next)}</option>
            </select>
            <button
              type="button"
              className="kav-btn small"
              onClick={() => addChapterToVolume(seriesId, c, value)}
            >
              Add
            </button>
          </div>
        );
      })}
      {chapters.length > 8 && !showAll && (
        <button type="button" className="kav-link" onClick={() => setShowAll(true)}>
          Show all {chapters.length} {plural(chapters.length, "chapter")}
        </button>
      )}
    </div>
  );
}
