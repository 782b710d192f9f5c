// What an Optimize run did: one series' result with its undo, and a batch's totals.
import { inDesktop } from "../../app/bridge/bridge";
import { openFolder } from "../../app/bridge/commands";
import { baseName, countOf, plural } from "../../app/pieces/format";
import { InlineConfirm } from "../organize/pieces";
import { undoLastOptimize, type OptimizeState } from "./controller";
import { changePct, changeText, savedPct, sizeText, etaText } from "./logic";

/** What the last run did, with its folder and its undo. */
export function RunResult({
  r,
  askUndo,
  setAskUndo,
}: {
  r: NonNullable<OptimizeState["optResult"]>;
  askUndo: boolean;
  setAskUndo(on: boolean): void;
}) {
  return (
    <div className="tool-results" data-testid="opt-result">
      <div>
        <strong>
          {`${r.cancelled ? "Stopped · " : ""}${r.files} ${r.volumes.length > 0 ? plural(r.files, "volume") : plural(r.files, "image")} optimized${r.cancelled ? " so far" : ""}`}
        </strong>
        {!r.cancelled && (
          <span className="tool-dim">
            {" · "}
            {changeText(r.input_bytes > 0 ? Math.round((1 - r.output_bytes / r.input_bytes) * 100) : 0)}
          </span>
        )}
        {r.volumes.length > 0 && (
          <span className="tool-dim">
            {" · "}
            {r.images} {plural(r.images, "page")} re-encoded
          </span>
        )}
        {r.skipped > 0 && <span className="tool-dim"> · {r.skipped} already done</span>}
      </div>
      <div className="tool-source-path">
        {r.cancelled ? "Press Optimize to resume where it stopped." : r.output_dir}
      </div>
      {r.volumes.length > 0 && (
        <ul className="tool-plain-list opt-volumes">
          {r.volumes.map((v) => (
            <li key={v.name}>
              <span>
                {v.skipped ? "· " : ""}
                {v.name}
              </span>
              <span className="tool-dim">
                {sizeText(v.input_bytes)} → {sizeText(v.output_bytes)}
              </span>
              <span>{changePct(v.input_bytes, v.output_bytes)}</span>
            </li>
          ))}
        </ul>
      )}
      <div className="opt-line">
        {inDesktop() && r.output_dir && (
          <button type="button" className="kav-btn" onClick={() => void openFolder(r.output_dir)}>
            Open folder
          </button>
        )}
        {!r.cancelled && r.output_dir && !askUndo && (
          <button type="button" className="kav-btn" onClick={() => setAskUndo(true)}>
            Undo (delete output)
          </button>
        )}
      </div>
      {askUndo && (
        <InlineConfirm
          text={`Delete the “${baseName(r.output_dir)}” folder? Originals stay untouched.`}
          okLabel="Yes, delete"
          onCancel={() => setAskUndo(false)}
          onConfirm={() => {
            setAskUndo(false);
            void undoLastOptimize();
          }}
        />
      )}
    </div>
  );
}

/** The totals of a run over several series. */
export function BatchSummary({ batch }: { batch: NonNullable<OptimizeState["optBatchResult"]> }) {
  return (
    <div className="tool-results" data-testid="opt-batch">
      <strong>Batch summary{batch.cancelled ? " · cancelled" : ""}</strong>
      <span>
        {batch.series} series · {countOf(batch.files, "file")} · {countOf(batch.images, "image")}
      </span>
      <span>
        {sizeText(batch.inputBytes)} → {sizeText(batch.outputBytes)}{" "}
        {batch.outputBytes < batch.inputBytes
          ? `−${savedPct(batch.inputBytes, batch.outputBytes)}% · ${sizeText(batch.inputBytes - batch.outputBytes)} saved`
          : "no change"}
      </span>
      <span className="tool-dim">
        {etaText(batch.elapsedMs)} total
        {batch.failed > 0 ? ` · ${batch.failed} ${plural(batch.failed, "page")} kept as-is` : ""}
      </span>
    </div>
  );
}
