// The reader's bottom bar: previous/next volume and chapter, and the page scrubber between them.
import { controller } from "./instance";
import { shortLabel, vol } from "./readerLabels";
import { Scrubber } from "./Scrubber";

export function ReaderProgress(p: {
  hasVolumes: boolean;
  prevVol: { n: number } | null;
  nextVol: { n: number } | null;
  /** The neighbouring chapters' labels; null where there is none. */
  prevChapter: string | null;
  nextChapter: string | null;
  scrub: { current: number; total: number; ticks: number[]; labels: string[] } | null;
  pageLabel: string;
  onSeek(f: number): void;
  onEnter(): void;
}) {
  return (
    <div className="reader-progress" onPointerEnter={p.onEnter}>
      {p.hasVolumes && (
        <button
          type="button"
          className="reader-btn"
          disabled={!p.prevVol}
          title={p.prevVol ? `Previous volume — ${vol(p.prevVol.n)}` : "No previous volume"}
          onClick={() => p.prevVol && void controller.chooseVolume(p.prevVol.n)}
        >
          ⟪ {p.prevVol ? vol(p.prevVol.n) : ""}
        </button>
      )}
      <button
        type="button"
        className="reader-btn"
        disabled={p.prevChapter === null}
        title={p.prevChapter !== null ? `Previous chapter — ${p.prevChapter}` : "No previous chapter"}
        onClick={() => void controller.prevChapter()}
      >
        ‹ {p.prevChapter !== null ? shortLabel(p.prevChapter) : ""}
      </button>
      {p.scrub && (
        <Scrubber
          current={p.scrub.current}
          total={p.scrub.total}
          ticks={p.scrub.ticks}
          labels={p.scrub.labels}
          label={p.pageLabel}
          onSeek={p.onSeek}
        />
      )}
      <button
        type="button"
        className="reader-btn"
        disabled={p.nextChapter === null}
        title={p.nextChapter !== null ? `Next chapter — ${p.nextChapter}` : "No next chapter"}
        onClick={() => void controller.nextChapter()}
      >
        {p.nextChapter !== null ? shortLabel(p.nextChapter) : ""} ›
      </button>
      {p.hasVolumes && (
        <button
          type="button"
          className="reader-btn"
          disabled={!p.nextVol}
          title={p.nextVol ? `Next volume — ${vol(p.nextVol.n)}` : "No next volume"}
          onClick={() => p.nextVol && void controller.chooseVolume(p.nextVol.n)}
        >
          {p.nextVol ? vol(p.nextVol.n) : ""} ⟫
        </button>
      )}
    </div>
  );
}
