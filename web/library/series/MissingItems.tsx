// The series view's card for what is missing, and its dialog of volumes or chapters to fetch.
import { useEffect, useState } from "react";

import { inDesktop } from "../../app/bridge/bridge";
import { planCompleteness, type Completeness, type PlanVolume } from "../../app/bridge/toolCommands";
import { useModalDialog } from "../../app/pieces/dialogs";
import { useFrame, type SeriesCard } from "../../app/Frame";
import type { MissingChapter } from "../../app/downloads/requests";
import type { VolumeCard } from "../../app/model/volumeCards";
import {
  chapterSpan,
  missingSummary,
  missingTitle,
  pickedLabel,
  planVolumes,
  type MissingSummary,
} from "./missing";

const two = (n: number) => String(n).padStart(2, "0");

export function MissingItems({
  series,
  cards,
  list,
}: {
  series: SeriesCard;
  cards: VolumeCard[];
  list: boolean;
}) {
  const frame = useFrame();
  const plan = (series.volumePlan ?? null) as PlanVolume[] | null;
  const [completeness, setCompleteness] = useState<Completeness[] | null>(null);
  const [open, setOpen] = useState(false);
  const path = series.path ?? "";
  const planKey = JSON.stringify(planVolumes(plan).map((v) => [v.n, v.chapters]));
  useEffect(() => {
    if (!inDesktop() || !path || planKey === "[]") return;
    let wanted = true;
    planCompleteness(path, planVolumes(plan)).then(
      (c) => wanted && setCompleteness(c),
      () => {},
    );
    return () => {
      wanted = false;
    };
    // The plan's content decides, not its identity.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [path, planKey, cards.length]);
  const summary = missingSummary(plan, cards, completeness, Number(series.catalogChaps) || 0);
  if (!summary) return null;
  const ops = frame.downloads;
  const click = () => {
    if (summary.kind === "volumes" && summary.count <= 1)
      void ops.downloadMissingVolumes(series, path, [summary.volumes[0]!.n]);
    else setOpen(true);
  };
  const label = summary.kind === "volumes" ? "Download missing volumes" : "Download missing chapters";
  return (
    <>
      {list ? (
        <button type="button" className="ser-missing-row" title={missingTitle(summary)} onClick={click}>
          <span className="ser-missing-plus" aria-hidden="true">
            +
          </span>
          <span className="ser-missing-text">
            {label} ({summary.count})
            {summary.detail && <span className="ser-missing-detail">{summary.detail}</span>}
          </span>
        </button>
      ) : (
        <button type="button" className="ser-missing-card" title={missingTitle(summary)} onClick={click}>
          <span className="ser-missing-plus" aria-hidden="true">
            +
          </span>
          <span className="ser-missing-count">{summary.count} missing</span>
          {summary.detail && <span className="ser-missing-detail">{summary.detail}</span>}
          <span className="ser-missing-action">{label}</span>
        </button>
      )}
      {open && <MissingDialog series={series} path={path} summary={summary} onClose={() => setOpen(false)} />}
    </>
  );
}

interface Row {
  n: number;
  label: string;
  sub: string;
}

function MissingDialog({
  series,
  path,
  summary,
  onClose,
}: {
  series: SeriesCard;
  path: string;
  summary: MissingSummary;
  onClose: () => void;
}) {
  const frame = useFrame();
  const ops = frame.downloads;
  const { headingId, props } = useModalDialog();
  const volumes = summary.kind === "volumes";
  const [chapters, setChapters] = useState<{ items: MissingChapter[]; source: string } | null>(null);
  const [picked, setPicked] = useState<Set<number>>(new Set());
  useEffect(() => {
    if (volumes) return;
    let wanted = true;
    void ops.listMissingChapters(series, path, summary.onDisk).then((answer) => {
      if (!wanted) return;
      if (answer) setChapters(answer);
      else onClose();
    });
    return () => {
      wanted = false;
    };
    // Asked once when the dialog opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const rows: Row[] = volumes
    ? summary.volumes.map((v) => ({ n: v.n, label: `Vol. ${two(v.n)}`, sub: chapterSpan(v.chapters) }))
    : (chapters?.items ?? []).map((c) => ({
        n: c.n,
        label: `Ch. ${c.n}`,
        sub: c.planned ? `Vol. ${two(c.vol)}` : "no volume yet",
      }));
  const loading = !volumes && chapters === null;
  const total = rows.length;
  const line = volumes
    ? `${summary.count} missing${summary.detail ? ` · ${summary.detail}` : ""}`
    : loading
      ? "Checking your sources…"
      : `${total} missing on ${chapters?.source || "the source"} · kept as chapters`;
  const download = (numbers: number[]) => {
    if (numbers.length === 0) return;
    if (volumes) void ops.downloadMissingVolumes(series, path, numbers);
    else void ops.downloadMissingChapters(series, path, numbers);
    onClose();
  };
  const toggle = (n: number) =>
    setPicked((s) => {
      const next = new Set(s);
      if (next.has(n)) next.delete(n);
      else next.add(n);
      return next;
    });
  return (
    <div className="kav-dim" onPointerDown={(e) => e.target === e.currentTarget && onClose()}>
      <div
        {...props}
        className="kav-confirm kav-pop ser-missing-dialog"
        data-state="open"
        onKeyDown={(e) => e.key === "Escape" && onClose()}
      >
        <button type="button" className="kav-icon-btn ser-missing-close" aria-label="Close" onClick={onClose}>
          ×
        </button>
        <h2 id={headingId} className="kav-confirm-title">
          {volumes ? "Download missing volumes" : "Download missing chapters"}
        </h2>
        <p className="kav-confirm-body">{line}</p>
        {loading ? (
          <p className="ser-missing-loading">Looking up the chapters on your sources…</p>
        ) : total === 0 ? (
          <p className="ser-missing-loading">You already have every chapter the source has.</p>
        ) : (
          <>
            <div className="kav-vol-head">
              <span>
                {picked.size} of {total} selected
              </span>
              {picked.size === total ? (
                <button type="button" className="kav-link" onClick={() => setPicked(new Set())}>
                  Clear
                </button>
              ) : (
                <button
                  type="button"
                  className="kav-link"
                  onClick={() => setPicked(new Set(rows.map((r) => r.n)))}
                >
                  Select all
                </button>
              )}
            </div>
            <div className="kav-vol-list ser-missing-list">
              {rows.map((r) => (
                <label key={r.n} className="ser-missing-item">
                  <input type="checkbox" checked={picked.has(r.n)} onChange={() => toggle(r.n)} />
                  <span className="ser-missing-label">{r.label}</span>
                  <span className="ser-missing-sub">{r.sub}</span>
                </label>
              ))}
            </div>
          </>
        )}
        <div className="kav-confirm-buttons">
          {total > 0 && (
            <button type="button" className="kav-btn" onClick={() => download(rows.map((r) => r.n))}>
              Download all {total}
            </button>
          )}
          {picked.size > 0 && (
            <button type="button" className="kav-btn accent-solid" onClick={() => download([...picked])}>
              {pickedLabel(picked.size, volumes ? "volumes" : "chapters")}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
