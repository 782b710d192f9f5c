// "Download from": inside the download-all confirmation, the automatic order or one pinned
// source, each source with its fit to the plan. It holds the confirmation back while the
// sources are checked, and when none of them has the series.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";

import type { ConfirmExtraApi } from "../pieces/dialogs";
import {
  dedupeSources,
  orderSources,
  preferredSources,
  seriesPin,
  setSeriesPin,
  sourceLabel,
  type MatchSeries,
  type Source,
} from "../sources/matching";
import { planSeriesId } from "../plan/plan";
import { PlanEditor } from "../plan/PlanEditor";
import { listSources } from "../sources/suwayomi";
import { PlanChanges } from "./PlanChanges";
import { PlanCompare } from "./PlanCompare";
import { differsFromPlan, pickerFitLine, type SourceCheck } from "./sourceFit";
import { SourceIcon } from "./SourceIcon";
import { usePlanInForce, usePlanRound, useSourceChecks } from "./useSourceChecks";
import "./sources.css";

export interface SourcePickerProps {
  /** The catalogue series to download. */
  series: MatchSeries;
  /** The confirmation's hold, its manual answer and its cancel. */
  api: ConfirmExtraApi;
  /** Opens the Plug-ins page at the sources (after the dialog closes). */
  onPlugins: () => void;
  /** Opens the setting of the preferred source order (after the dialog closes). */
  onEditOrder: () => void;
}

type Row = { kind: "auto" } | { kind: "source"; source: Source; check: SourceCheck };

const AUTO = "auto";

/** The blocked state's texts; null when the dialog may be confirmed. */
export function blockedTexts(
  sources: readonly Source[],
  checks: Record<string, SourceCheck>,
): { title: string; reason: string } | "loading" | "empty" | null {
  if (sources.length === 0) return "empty";
  const all = sources.map((s) => checks[s.id] ?? { state: "checking" });
  if (all.some((c) => c.state === "checking")) return "loading";
  if (all.some((c) => c.state === "matched")) return null;
  const failed = all.some((c) => c.state === "failed");
  return {
    title: failed
      ? "Couldn't find it on your sources"
      : sources.length === 1
        ? "Not found on your source"
        : "Not found on any of your sources",
    reason: failed
      ? "A source didn't answer, so this can't download right now. "
      : "A search for its titles came back empty, so there's nothing to download yet. ",
  };
}

export function SourcePicker({ series: given, api, onPlugins, onEditOrder }: SourcePickerProps) {
  const series = usePlanInForce(given);
  usePlanRound();
  const id = planSeriesId(series);
  const [sources, setSources] = useState<Source[] | null>(null);
  const [hidden, setHidden] = useState(false);
  const [details, setDetails] = useState<{ source: Source; anchor: HTMLElement } | null>(null);
  const [editing, setEditing] = useState<HTMLElement | null>(null);
  const rowRefs = useRef(new Map<string, HTMLDivElement>());

  useEffect(() => {
    let wanted = true;
    listSources().then(
      (list) => wanted && setSources(dedupeSources(orderSources(list, preferredSources()))),
      () => wanted && setHidden(true),
    );
    return () => {
      wanted = false;
    };
  }, []);

  const { checks } = useSourceChecks(sources, series);
  const blocked = hidden ? null : sources === null ? "loading" : blockedTexts(sources, checks);
  const { setBlocked } = api;
  useEffect(() => {
    setBlocked(blocked !== null);
  }, [blocked, setBlocked]);
  // Unmounted (the dialog went on without it): nothing is held back any more.
  useEffect(() => () => setBlocked(false), [setBlocked]);

  if (hidden) return null;

  const plan = series.volumePlan ?? [];
  const pin = seriesPin(id);
  const list = sources ?? [];
  const pinnedId = pin && list.some((s) => s.id === String(pin.sourceId)) ? String(pin.sourceId) : AUTO;
  const rows: Row[] = [
    { kind: "auto" },
    ...list.map((s) => ({
      kind: "source" as const,
      source: s,
      check: checks[s.id] ?? { state: "checking" as const },
    })),
  ];
  const rowId = (r: Row) => (r.kind === "auto" ? AUTO : r.source.id);
  const choosable = (r: Row) => r.kind === "auto" || r.check.state === "matched";

  const choose = (r: Row) => {
    if (r.kind === "auto") {
      if (pin) setSeriesPin(id, null);
      return;
    }
    if (r.check.state !== "matched") return;
    const m = r.check.match;
    setSeriesPin(id, {
      sourceId: r.source.id,
      sourceName: sourceLabel(r.source),
      mangaId: m.mangaId,
      matchTitle: m.matchTitle,
      url: m.url,
    });
  };

  const onKeyDown = (e: KeyboardEvent) => {
    const step =
      e.key === "ArrowDown" || e.key === "ArrowRight"
        ? 1
        : e.key === "ArrowUp" || e.key === "ArrowLeft"
          ? -1
          : 0;
    if (step === 0) return;
    e.preventDefault();
    const usable = rows.filter(choosable);
    const at = usable.findIndex((r) => rowId(r) === pinnedId);
    const next = usable[(at + step + usable.length) % usable.length];
    if (!next) return;
    choose(next);
    rowRefs.current.get(rowId(next))?.focus();
  };

  return (
    <div className="src-picker">
      <div className="src-picker-head">
        <span className="src-picker-title">Download from</span>
        <button
          type="button"
          className={"kav-link src-picker-plan" + (series.unverified ? " flagged" : "")}
          onClick={(e) => setEditing(e.currentTarget)}
        >
          Edit volume plan
        </button>
      </div>
      {blocked === "empty" ? (
        <p className="src-picker-note">
          No sources are installed in Suwayomi yet. Add one in Plugins, then try again.
        </p>
      ) : (
        <div role="radiogroup" aria-label="Download from" className="src-picker-rows" onKeyDown={onKeyDown}>
          {rows.map((r) => {
            const rid = rowId(r);
            const selected = rid === pinnedId;
            const usable = choosable(r);
            return (
              <div
                key={rid}
                ref={(el) => {
                  if (el) rowRefs.current.set(rid, el);
                  else rowRefs.current.delete(rid);
                }}
                role="radio"
                aria-checked={selected}
                aria-disabled={!usable || undefined}
                tabIndex={selected ? 0 : -1}
                className={"src-picker-row" + (selected ? " selected" : "") + (usable ? "" : " disabled")}
                onClick={() => usable && choose(r)}
              >
                <span className="src-radio" aria-hidden="true" />
                {r.kind === "auto" ? (
                  <>
                    <span className="src-picker-label">Automatic</span>
                    <span className="src-picker-fit">your preferred order</span>
                    <button
                      type="button"
                      className="kav-link src-picker-edit"
                      tabIndex={-1}
                      onClick={(e) => {
                        e.stopPropagation();
                        api.cancel();
                        onEditOrder();
                      }}
                    >
                      Edit
                    </button>
                  </>
                ) : (
                  <>
                    <SourceIcon source={r.source} size={18} />
                    <span className="src-picker-label">{sourceLabel(r.source)}</span>
                    <span className={"src-picker-fit" + (r.check.state === "failed" ? " red" : "")}>
                      {pickerFitLine(r.check, plan)}
                    </span>
                    {differsFromPlan(r.check, plan) && (
                      <button
                        type="button"
                        className="kav-link src-picker-details"
                        tabIndex={-1}
                        onClick={(e) => {
                          e.stopPropagation();
                          setDetails({ source: r.source, anchor: e.currentTarget });
                        }}
                      >
                        Details
                      </button>
                    )}
                  </>
                )}
              </div>
            );
          })}
        </div>
      )}
      {blocked === "loading" && <p className="src-picker-note">Checking your sources…</p>}
      {blocked !== null && typeof blocked === "object" && (
        <div className="src-picker-blocked" role="alert">
          <b>{blocked.title}</b>
          <p>
            {blocked.reason}The source may list it under another name: search it by hand, or add another
            source in{" "}
            <button
              type="button"
              className="kav-link"
              onClick={() => {
                api.cancel();
                onPlugins();
              }}
            >
              Plugins
            </button>
            .
          </p>
          <button type="button" className="kav-btn" onClick={() => api.confirmWith({ manual: true })}>
            Search by hand
          </button>
        </div>
      )}
      <PlanChanges seriesId={id} title={series.title} />
      {details && (
        <PlanCompare
          series={series}
          source={details.source}
          sources={list}
          checks={checks}
          anchor={details.anchor}
          onClose={() => setDetails(null)}
          actions={
            pinnedId !== details.source.id ? (
              <button
                type="button"
                className="kav-btn accent-solid"
                onClick={() => {
                  choose({ kind: "source", source: details.source, check: checks[details.source.id]! });
                  setDetails(null);
                }}
              >
                Download from {sourceLabel(details.source)}
              </button>
            ) : undefined
          }
        />
      )}
      {editing && <PlanEditor series={series} anchor={editing} onClose={() => setEditing(null)} />}
    </div>
  );
}
