// The reader's auto-turn control: the on/off button and its time-per-page popup.
import { controller } from "./instance";
import { AutoTurnChooser, secsLabel } from "./ReaderSettings";

export function AutoTurnSplit(p: {
  on: boolean;
  secs: number;
  open: boolean;
  onToggle(): void;
  onClose(): void;
}) {
  return (
    <div className="reader-split">
      <button
        type="button"
        className={"reader-btn" + (p.on ? " on" : "")}
        title={
          p.on ? `Auto-turning every ${p.secs}s — click to stop (P)` : `Auto-turn pages every ${p.secs}s (P)`
        }
        onClick={() => controller.setAutoTurn(!p.on)}
      >
        ⏵ {secsLabel(p.secs)}
      </button>
      <button
        type="button"
        className="reader-btn"
        aria-label="Auto-turn · time per page"
        aria-expanded={p.open}
        onClick={p.onToggle}
      >
        ▾
      </button>
      {p.open && (
        <div className="reader-popup" role="dialog" aria-label="Auto-turn · time per page">
          <AutoTurnChooser secs={p.secs} />
          <button
            type="button"
            className="kav-btn accent-solid"
            onClick={() => {
              controller.setAutoTurn(!p.on);
              p.onClose();
            }}
          >
            {p.on ? "Stop auto-turn" : `Start · every ${p.secs}s`}
          </button>
        </div>
      )}
    </div>
  );
}
