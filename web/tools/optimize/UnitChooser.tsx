// The Optimize page's choice of the whole series or only some of its volumes or chapters.
import { countOf } from "../../app/pieces/format";
import { setOptOnly, type OptimizeState } from "./controller";
import { sizeText } from "./logic";

/** The whole series or only some of its volumes or chapters. */
export function UnitChooser({
  st,
  choosing,
  setChoosing,
  running,
  unitsKind,
  chosenBytes,
}: {
  st: OptimizeState;
  choosing: boolean;
  setChoosing(on: boolean): void;
  running: boolean;
  unitsKind: string;
  chosenBytes: number;
}) {
  return (
    <div className="tool-field">
      <span className="tool-label">What to optimize</span>
      <div className="tool-choices small" role="group" aria-label="What to optimize">
        <button
          type="button"
          className={"tool-chip" + (!choosing ? " active" : "")}
          aria-pressed={!choosing}
          disabled={running}
          onClick={() => {
            setChoosing(false);
            setOptOnly([]);
          }}
        >
          Whole series
        </button>
        <button
          type="button"
          className={"tool-chip" + (choosing ? " active" : "")}
          aria-pressed={choosing}
          disabled={running}
          onClick={() => setChoosing(true)}
        >
          Choose {unitsKind}
        </button>
      </div>
      <span className="tool-dim">
        {st.optUnitsLoading
          ? `Reading ${unitsKind}…`
          : choosing && st.optOnly.length > 0
            ? `Only ${st.optOnly.length} of ${st.optUnits.length} ${unitsKind} · ${sizeText(chosenBytes)}`
            : choosing
              ? `Tick the ${unitsKind} to optimize.`
              : `All ${st.optUnits.length} ${unitsKind} will be optimized.`}
      </span>
      {choosing && !st.optUnitsLoading && (
        <>
          <div className="opt-line">
            <button
              type="button"
              className="kav-link"
              onClick={() => setOptOnly(st.optUnits.map((u) => u.key))}
            >
              Select all
            </button>
            {st.optUnits.some((u) => u.optimized) && st.optUnits.some((u) => !u.optimized) && (
              <button
                type="button"
                className="kav-link"
                onClick={() => setOptOnly(st.optUnits.filter((u) => !u.optimized).map((u) => u.key))}
              >
                Not optimized yet
              </button>
            )}
            <button type="button" className="kav-link" onClick={() => setOptOnly([])}>
              Clear
            </button>
          </div>
          <ul className="tool-plain-list opt-units">
            {st.optUnits.map((u) => (
              <li key={u.key}>
                <label>
                  <input
                    type="checkbox"
                    checked={st.optOnly.includes(u.key)}
                    disabled={running}
                    onChange={() =>
                      setOptOnly(
                        st.optOnly.includes(u.key)
                          ? st.optOnly.filter((k) => k !== u.key)
                          : [...st.optOnly, u.key],
                      )
                    }
                  />
                  <span>{u.label}</span>
                  <span className="tool-dim">
                    {u.kind === "folder" ? `${countOf(u.files, "page")} · ` : ""}
                    {sizeText(u.bytes)}
                  </span>
                  {u.optimized && <span className="tool-tag good">optimized</span>}
                </label>
              </li>
            ))}
          </ul>
        </>
      )}
    </div>
  );
}
