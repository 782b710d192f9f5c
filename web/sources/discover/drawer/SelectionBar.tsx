// The bar under a drawer list while some of its items are chosen.
import { countOf } from "../../../app/pieces/format";

/** The bar under a list while some of its items are chosen: how many, clear, download them. */
export function SelectionBar(props: { count: number; noun: string; onClear(): void; onDownload(): void }) {
  return (
    <div className="dd-selbar" role="region" aria-label="Selection">
      <span>{countOf(props.count, props.noun)} selected</span>
      <button type="button" className="kav-btn small" onClick={props.onClear}>
        Clear
      </button>
      <button type="button" className="kav-btn small accent-solid" onClick={props.onDownload}>
        Download {props.count}
      </button>
    </div>
  );
}
