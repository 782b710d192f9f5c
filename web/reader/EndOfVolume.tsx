// Shown over the stage at the last page of the last chapter of a catalogue series: the next plan
// volume and its download, from idle through queued and downloading to ready.
import { useEffect, useState } from "react";

import { readerChapters } from "../app/bridge/commands";
import { planCompleteness, type Completeness, type PlanVolume } from "../app/bridge/toolCommands";
import { useDownloadQueue } from "../app/downloads/store";
import { useFrame, type SeriesCard } from "../app/Frame";
import { rescanOneSeries } from "../app/roots/roots";
import { endState, endTexts, firstNewChapter, nextVolume } from "./endOfVolume";

export function EndOfVolume({
  series,
  chapterIndex,
  chapterLabels,
  volume,
  atEnd,
  onContinue,
}: {
  series: SeriesCard | null;
  chapterIndex: number;
  /** The labels of the series' chapters, in listing order. */
  chapterLabels: readonly string[];
  /** The reader's current volume, when the series has volume ranges. */
  volume: number | null;
  atEnd: boolean;
  /** Opens the first new chapter, once the series was rescanned. */
  onContinue: (firstNew: number) => void;
}) {
  const frame = useFrame();
  const chapterCount = chapterLabels.length;
  const { items } = useDownloadQueue();
  // The volumes asked for here since the reader opened this series.
  const [requested, setRequested] = useState<{ path: string; volumes: number[] }>({ path: "", volumes: [] });
  const [preparing, setPreparing] = useState(false);
  const path = series?.path ?? "";
  const plan = (series?.volumePlan ?? null) as PlanVolume[] | null;
  const matched = !!series && series.matched !== false && Array.isArray(plan) && plan.length > 0;
  const last = chapterCount > 0 && chapterIndex === chapterCount - 1;
  // What the disk holds of each plan volume, asked once the last chapter shows (and again when the
  // chapters or the plan change).
  const [held, setHeld] = useState<{ key: string; list: Completeness[] } | null>(null);
  const heldKey = JSON.stringify([path, chapterCount, matched ? plan : null]);
  useEffect(() => {
    if (!matched || !last || !path) return;
    let wanted = true;
    void planCompleteness(path, plan!).then((list) => wanted && setHeld({ key: heldKey, list }));
    return () => {
      wanted = false;
    };
    // The key stands for the path, the chapter count and the plan's content.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [heldKey, last]);
  if (!series || !matched || !atEnd || !last) return null;
  if (!held || held.key !== heldKey) return null;
  const next = nextVolume(plan, chapterIndex, { volume, completeness: held.list });
  if (!next) return null;
  const asked = requested.path === path && requested.volumes.includes(next.n);
  const state = endState(items, series.title, next.n, { requested: asked, preparing });
  const texts = endTexts(next, state);
  const download = async () => {
    setRequested({ path, volumes: [...(requested.path === path ? requested.volumes : []), next.n] });
    setPreparing(true);
    try {
      await frame.downloads.downloadNextVolume(
        { id: series.catalogId ?? series.id, title: series.title, volumePlan: plan! },
        next.volume,
      );
    } finally {
      setPreparing(false);
    }
  };
  const continueReading = async () => {
    const before = [...chapterLabels];
    await rescanOneSeries(series, true);
    const after = await readerChapters(path).catch(() => null);
    onContinue(
      after
        ? firstNewChapter(
            before,
            after.map((c) => c.label),
          )
        : before.length,
    );
  };
  return (
    <div className="reader-endvol" role="region" aria-label={texts.heading} data-state={state}>
      <div className="reader-endvol-eyebrow">{texts.heading}</div>
      <div className="reader-endvol-title">{texts.title}</div>
      <div className="reader-endvol-series">{series.title}</div>
      {texts.missingLine && (
        <div className="reader-endvol-missing">
          <strong>{texts.missingLine}</strong>
          <span>{texts.missingList}</span>
        </div>
      )}
      <div className="reader-endvol-buttons">
        {state === "idle" && (
          <button type="button" className="kav-btn accent-solid" onClick={() => void download()}>
            {texts.button}
          </button>
        )}
        {(state === "queued" || state === "downloading") && (
          <>
            <span className="reader-endvol-status">{texts.button}</span>
            <button type="button" className="kav-btn" onClick={frame.goDownloads}>
              View in Downloads
            </button>
          </>
        )}
        {state === "done" && (
          <button type="button" className="kav-btn accent-solid" onClick={() => void continueReading()}>
            {texts.button}
          </button>
        )}
      </div>
    </div>
  );
}
