// The Game controller section: connected controllers, a live drawing of one, the buttons for
// moving around the app, and the reader's bindings with capture of a new button.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";

import {
  actionLabel,
  actionOf,
  assignButton,
  readBindings,
  READER_ACTIONS,
  resetBindings,
  saveBindings,
  subscribeBindings,
  unassignButton,
  type ReaderAction,
} from "../app/gamepad/bindings";
import {
  appAction,
  BTN,
  buttonColour,
  ButtonCapture,
  buttonName,
  connectedPads,
  liveValues,
  NAV_HELP,
  type PadKind,
} from "../app/gamepad/buttons";
import { holdCapture, padState, subscribePadState } from "../app/gamepad/state";
import { SettingsSection } from "./rows";

interface Live {
  values: number[];
  axes: number[];
  held: number[];
}
const NOTHING: Live = { values: [], axes: [], held: [] };

/** The first connected pad's live values, every frame while `on`. */
function useLive(on: boolean, onFrame: (held: ReadonlySet<number>) => void): Live {
  const [live, setLive] = useState<Live>(NOTHING);
  const cb = useRef(onFrame);
  useEffect(() => {
    cb.current = onFrame;
  });
  useEffect(() => {
    if (!on) return;
    let id = 0;
    let last = "";
    const tick = () => {
      const pad = connectedPads()[0];
      const next = pad ? liveValues(pad) : NOTHING;
      const key = JSON.stringify(next);
      if (key !== last) {
        last = key;
        setLive(next);
      }
      cb.current(new Set(next.held));
      id = requestAnimationFrame(tick);
    };
    id = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(id);
  }, [on]);
  return on ? live : NOTHING;
}

export function ControllerSection() {
  const { pads } = useSyncExternalStore(subscribePadState, padState);
  const [bindings, setBindings] = useState(readBindings);
  const [testing, setTesting] = useState(false);
  const [capturing, setCapturing] = useState<ReaderAction | null>(null);
  const [hover, setHover] = useState<number | null>(null);
  const capture = useRef<ButtonCapture | null>(null);
  const kind: PadKind = pads[0]?.kind ?? "xbox";
  const hasPad = pads.length > 0;

  useEffect(() => subscribeBindings(setBindings), []);
  // While capturing or testing the controller stays on this page; leaving it lets go.
  useEffect(() => (testing ? holdCapture("settings-test") : undefined), [testing]);
  useEffect(() => (capturing ? holdCapture("settings-capture") : undefined), [capturing]);
  // A controller that goes away ends testing and capture.
  if (!hasPad && (testing || capturing)) {
    setTesting(false);
    setCapturing(null);
  }
  useEffect(() => {
    if (!capturing) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      setCapturing(null);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [capturing]);

  const live = useLive(hasPad, (held) => {
    if (!capturing || !capture.current) return;
    const b = capture.current.step(held);
    if (b === null) return;
    capture.current = null;
    setCapturing(null);
    saveBindings(assignButton(readBindings(), capturing, b));
  });

  const startCapture = (action: ReaderAction) => {
    capture.current = new ButtonCapture(liveHeld());
    setCapturing(action);
  };

  const shown = hover ?? live.held[0] ?? null;
  const readerAction = shown === null ? null : actionOf(bindings, shown);

  return (
    <SettingsSection anchor="controller" title="Game controller">
      <div className="gp-set-pads">
        {pads.length === 0 ? (
          <div className="gp-set-pad">
            <strong>No controller detected</strong>
            <small>
              Pair it over Bluetooth (or plug it in), then press any button — the system only shows a
              controller to apps after its first button press.
            </small>
          </div>
        ) : (
          pads.map((p) => (
            <div key={`${p.index}-${p.id}`} className="gp-set-pad">
              <strong>{p.name}</strong>
              <small>
                Connected · {p.kindLabel}
                {!p.standard &&
                  " · non-standard layout — buttons may not match their names; remap them below"}
              </small>
            </div>
          ))
        )}
      </div>

      <div className="gp-set-drawing-row">
        <PadDrawing kind={kind} live={live} onHover={setHover} />
        <div className="gp-set-info" aria-live="polite">
          {shown === null ? (
            <small>Point at a button, or press one, to see what it does.</small>
          ) : (
            <>
              <strong>{buttonName(kind, shown)}</strong>
              <small>In the reader: {readerAction ? actionLabel(readerAction) : "—"}</small>
              <small>Around the app: {appAction(shown) ?? "—"}</small>
            </>
          )}
          <button
            type="button"
            className="kav-btn"
            disabled={!hasPad}
            aria-pressed={testing}
            onClick={() => setTesting((t) => !t)}
          >
            {testing ? "Stop testing" : "Test buttons"}
          </button>
        </div>
      </div>

      <h3 className="gp-set-head">Moving around the app</h3>
      <dl className="gp-set-help">
        {NAV_HELP.map((h) => (
          <div key={h.buttons}>
            <dt>{h.buttons}</dt>
            <dd>{h.text}</dd>
          </div>
        ))}
      </dl>

      <h3 className="gp-set-head">Buttons in the reader</h3>
      <div className="gp-set-bindings">
        {READER_ACTIONS.map(({ action, label }) => {
          const list = bindings[action];
          return (
            <div key={action} className="gp-set-binding" data-action={action}>
              <span className="gp-set-action">{label}</span>
              <span className="gp-set-buttons">
                {list.length === 0 && capturing !== action && (
                  <small className="gp-set-none">Not assigned</small>
                )}
                {list.map((b) => (
                  <span key={b} className="gp-set-chip">
                    {buttonName(kind, b)}
                    <button
                      type="button"
                      className="gp-set-remove"
                      aria-label={`Remove ${buttonName(kind, b)} from ${label}`}
                      onClick={() => saveBindings(unassignButton(readBindings(), action, b))}
                    >
                      ×
                    </button>
                  </span>
                ))}
                {capturing === action ? (
                  <span className="gp-set-capturing" role="status">
                    Press a button…
                  </span>
                ) : (
                  <button
                    type="button"
                    className="kav-link gp-set-add"
                    disabled={!hasPad || capturing !== null}
                    aria-label={`Add a button to ${label}`}
                    onClick={() => startCapture(action)}
                  >
                    + Add
                  </button>
                )}
              </span>
            </div>
          );
        })}
      </div>
      <div>
        <button type="button" className="kav-btn" onClick={resetBindings}>
          Reset to defaults
        </button>
      </div>
    </SettingsSection>
  );
}

function liveHeld(): number[] {
  const pad = connectedPads()[0];
  return pad ? liveValues(pad).held : [];
}

// The drawing: buttons by index at their places on a generic two-stick controller.
const FACE: [number, number, number][] = [
  [BTN.A, 268, 128],
  [BTN.B, 292, 104],
  [BTN.X, 244, 104],
  [BTN.Y, 268, 80],
];
const DPAD_AT: [number, number, number, number, number][] = [
  [BTN.Up, 116, 118, 16, 20],
  [BTN.Down, 116, 154, 16, 20],
  [BTN.Left, 96, 138, 20, 16],
  [BTN.Right, 132, 138, 20, 16],
];

function PadDrawing({ kind, live, onHover }: { kind: PadKind; live: Live; onHover(b: number | null): void }) {
  const v = (b: number) => live.values[b] ?? 0;
  const lit = (b: number) => live.held.includes(b);
  const hover = (b: number) => ({
    "data-button": b,
    onPointerEnter: () => onHover(b),
    onPointerLeave: () => onHover(null),
  });
  const stick = (b: number, cx: number, cy: number, ax: number) => (
    <g {...hover(b)} className={"gp-d-btn" + (lit(b) ? " lit" : "")}>
      <circle cx={cx} cy={cy} r={22} className="gp-d-well" />
      <circle
        cx={cx + (live.axes[ax] ?? 0) * 12}
        cy={cy + (live.axes[ax + 1] ?? 0) * 12}
        r={15}
        className="gp-d-cap"
      />
    </g>
  );
  const trigger = (b: number, x: number) => (
    <g {...hover(b)} className={"gp-d-btn" + (lit(b) ? " lit" : "")}>
      <rect x={x} y={6} width={56} height={14} rx={5} className="gp-d-cap" />
      <rect x={x} y={6} width={56 * v(b)} height={14} rx={5} className="gp-d-fill" />
      <text x={x + 28} y={17}>
        {buttonName(kind, b)}
      </text>
    </g>
  );
  const shoulder = (b: number, x: number) => (
    <g {...hover(b)} className={"gp-d-btn" + (lit(b) ? " lit" : "")}>
      <rect x={x} y={26} width={64} height={14} rx={7} className="gp-d-cap" />
      <text x={x + 32} y={37}>
        {buttonName(kind, b)}
      </text>
    </g>
  );
  const small = (b: number, cx: number, cy: number) => (
    <g {...hover(b)} className={"gp-d-btn" + (lit(b) ? " lit" : "")}>
      <rect x={cx - 11} y={cy - 6} width={22} height={12} rx={6} className="gp-d-cap" />
    </g>
  );
  return (
    <svg className="gp-d" viewBox="0 0 380 230" role="img" aria-label="Controller drawing">
      {trigger(BTN.LT, 56)}
      {trigger(BTN.RT, 268)}
      {shoulder(BTN.LB, 52)}
      {shoulder(BTN.RB, 264)}
      <path
        className="gp-d-body"
        d="M70 46 H310 C350 46 370 90 376 150 C382 205 350 226 322 212 L286 180 H94 L58 212 C30 226 -2 205 4 150 C10 90 30 46 70 46 Z"
      />
      {stick(BTN.LS, 84, 88, 0)}
      {stick(BTN.RS, 222, 160, 2)}
      {DPAD_AT.map(([b, x, y, w, h]) => (
        <g key={b} {...hover(b)} className={"gp-d-btn" + (lit(b) ? " lit" : "")}>
          <rect x={x - w / 2 + 8} y={y - h / 2} width={w} height={h} rx={3} className="gp-d-cap" />
        </g>
      ))}
      {small(BTN.Select, 160, 92)}
      {small(BTN.Start, 220, 92)}
      <g {...hover(BTN.Home)} className={"gp-d-btn" + (lit(BTN.Home) ? " lit" : "")}>
        <circle cx={190} cy={70} r={10} className="gp-d-cap" />
      </g>
      {FACE.map(([b, cx, cy]) => (
        <g key={b} {...hover(b)} className={"gp-d-btn" + (lit(b) ? " lit" : "")}>
          <circle
            cx={cx + 40}
            cy={cy - 20}
            r={13}
            className="gp-d-cap"
            style={{ stroke: buttonColour(kind, b) }}
          />
          <text x={cx + 40} y={cy - 16} style={{ fill: buttonColour(kind, b) }}>
            {buttonName(kind, b)}
          </text>
        </g>
      ))}
    </svg>
  );
}
