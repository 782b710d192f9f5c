// The current run: its state, the controls that fit it, the progress bar and the latest log lines.
import type { FlowEngine } from "../../app/flows/engine";
import type { RunRecord } from "../../app/flows/model";

const LOG_SHOWN = 100;

function statusText(run: RunRecord): string {
  if (run.status === "done") return "Completed";
  if (run.status === "stopped") return "Stopped";
  if (run.status === "paused") return "Paused";
  const i = Math.min(run.targetIndex, run.targets.length - 1);
  return `Series ${i + 1}/${run.targets.length} · ${run.targets[i]?.title ?? ""}`;
}

export function RunPanel({ run, engine }: { run: RunRecord; engine: FlowEngine }) {
  const live = run.status === "running" || run.status === "waiting" || run.status === "resuming";
  const p = run.progress;
  const pct = p && p.total > 0 ? Math.round((Math.min(p.done, p.total) / p.total) * 100) : null;
  const label = p ? p.label || p.blockType || "" : "";
  return (
    <section className="fl-run" aria-label="Flow run">
      <div className="fl-run-head">
        <span className={"fl-run-dot" + (live ? " live" : "")} aria-hidden="true" />
        <strong className="fl-run-name">{run.flowName || "Untitled flow"}</strong>
        <span className="fl-run-status">{statusText(run)}</span>
        <span className="fl-run-buttons">
          {(run.status === "running" || run.status === "waiting") && (
            <button type="button" className="kav-btn" onClick={() => engine.pause()}>
              Pause
            </button>
          )}
          {run.status === "paused" && (
            <button type="button" className="kav-btn" onClick={() => engine.resume()}>
              Resume
            </button>
          )}
          {(run.status === "running" || run.status === "waiting" || run.status === "paused") && (
            <button type="button" className="kav-btn" onClick={() => engine.stop()}>
              Stop
            </button>
          )}
          {(run.status === "done" || run.status === "stopped") && (
            <button type="button" className="kav-btn" onClick={() => engine.clearRun()}>
              Close
            </button>
          )}
        </span>
      </div>
      <div className="fl-run-progress">
        <span className="fl-run-label">
          {label}
          {pct !== null && ` · ${pct}%`}
        </span>
        <div
          className={"fl-run-bar" + (pct === null ? " faint" : "")}
          role="progressbar"
          aria-label="Run progress"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={pct ?? undefined}
        >
          <span style={{ width: `${pct ?? 100}%` }} />
        </div>
      </div>
      <ol className="fl-run-log" aria-live="polite" aria-label="Run log">
        {run.log.slice(-LOG_SHOWN).map((e, i) => (
          <li key={`${e.at}-${i}`} className={`fl-log-${e.level}`}>
            {e.text}
          </li>
        ))}
      </ol>
    </section>
  );
}
