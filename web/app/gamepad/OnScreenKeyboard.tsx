// The on-screen keyboard: the field's text with its caret, five rows of keys and the legend.
import { useSyncExternalStore } from "react";

import { oskRows } from "./keyboard";
import { oskState, pressOskKey, selectOskKey, subscribeOsk } from "./osk";

const LEGEND: readonly [string, string][] = [
  ["A", "Type"],
  ["X", "Delete"],
  ["Y", "Space"],
  ["LB RB", "Cursor"],
  ["LT", "Shift"],
  ["RT", "Symbols"],
  ["Start", "Done"],
  ["B", "Close"],
];

export function OnScreenKeyboard() {
  const s = useSyncExternalStore(subscribeOsk, oskState);
  const field = s.field;
  if (!field) return null;
  const rows = oskRows(s.set);
  const value = field.value;
  const at = field.selectionStart ?? value.length;
  return (
    <div
      className="gp-osk"
      data-gamepad-osk=""
      role="group"
      aria-label="On-screen keyboard"
      // Pressing on the keyboard leaves the focus in the field.
      onPointerDown={(e) => e.preventDefault()}
      onMouseDown={(e) => e.preventDefault()}
    >
      <div className="gp-osk-text">
        {value === "" ? (
          <>
            <span className="gp-osk-caret" />
            <span className="gp-osk-placeholder">{field.placeholder || "Type…"}</span>
          </>
        ) : (
          <>
            <span>{value.slice(0, at)}</span>
            <span className="gp-osk-caret" />
            <span>{value.slice(at)}</span>
          </>
        )}
      </div>
      <div className="gp-osk-keys">
        {rows.map((row, r) => (
          <div key={r} className="gp-osk-row">
            {row.map((k, i) => {
              const on = s.pos.row === r && s.pos.key === i;
              return (
                <button
                  key={`${r}-${i}`}
                  type="button"
                  tabIndex={-1}
                  className={"gp-osk-key" + (on ? " on" : "") + (k.value.length > 1 ? " wide" : "")}
                  style={{ gridColumn: `${k.col + 1} / span ${k.span}` }}
                  data-key={k.value}
                  aria-pressed={k.value === "shift" ? s.set === "upper" : undefined}
                  onPointerEnter={() => selectOskKey({ row: r, key: i })}
                  onClick={() => pressOskKey(k.value)}
                >
                  {k.label}
                </button>
              );
            })}
          </div>
        ))}
      </div>
      <div className="gp-osk-legend">
        {LEGEND.map(([b, label]) => (
          <span key={label} className="gp-hint">
            <kbd className="gp-cap">{b}</kbd>
            <span className="gp-hint-label">{label}</span>
          </span>
        ))}
      </div>
    </div>
  );
}
