// The progress of a running duplicates scan.
import type { Progress } from "../../app/bridge/jobs";
import { percentOf } from "./model";

export function ScanProgress({ title, progress }: { title: string; progress: Progress | null }) {
  const done = progress?.done ?? 0;
  const total = progress?.total ?? 0;
  const pct = percentOf(done, total);
  return (
    <div className="kav-dup-progress">
      <h3>Scanning {title}…</h3>
      <div
        className="kav-dup-bar"
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={pct}
      >
        <span style={{ width: `${pct}%` }} />
      </div>
      <p className="kav-dup-dim">
        {pct}% · {progress?.label || "Working…"} · {done} / {total}
      </p>
    </div>
  );
}
