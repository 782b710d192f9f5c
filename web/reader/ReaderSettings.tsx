// The reader's settings panel and its auto-turn chooser, with the page backgrounds and the
// auto-turn labels they offer.
import { useEffect, useRef, useState, useSyncExternalStore, type CSSProperties } from "react";

import { BG_PRESETS, type ReaderMode } from "./prefs";
import { controller } from "./instance";

const BG_COLOURS: Record<string, [string, string, string]> = {
  default: ["Theme", "", ""],
  black: ["Black", "#000000", "#000000"],
  gray: ["Dark gray", "#1b1d23", "#101116"],
  sepia: ["Sepia", "#e7dcc4", "#f3ead2"],
  light: ["Light", "#eceef3", "#ffffff"],
};

const AUTO_PRESETS = [5, 10, 15, 20, 30, 45, 60, 90];

export function secsLabel(s: number): string {
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  const rest = s % 60;
  return rest ? `${m}m${rest}` : `${m}m`;
}

/** The stage and page colours of a background value; none for the theme's own. */
export function backgroundStyle(bg: string): CSSProperties {
  const preset = BG_COLOURS[bg];
  if (preset)
    return preset[1] ? ({ "--reader-bg": preset[1], "--reader-page-bg": preset[2] } as CSSProperties) : {};
  if (/^#[0-9a-fA-F]{6}$/.test(bg)) return { "--reader-bg": bg, "--reader-page-bg": bg } as CSSProperties;
  return {};
}

export function AutoTurnChooser({ secs }: { secs: number }) {
  const [custom, setCustom] = useState(String(secs));
  return (
    <div className="reader-auto">
      <div className="reader-auto-presets">
        {AUTO_PRESETS.map((s) => (
          <button
            key={s}
            type="button"
            className={"reader-chip" + (s === secs ? " on" : "")}
            onClick={() => controller.setAutoTurnSecs(s)}
          >
            {secsLabel(s)}
          </button>
        ))}
      </div>
      <label className="reader-field">
        Custom
        <input
          type="number"
          min={2}
          max={300}
          value={custom}
          onChange={(e) => setCustom(e.target.value)}
          onBlur={() => controller.setAutoTurnSecs(custom)}
          onKeyDown={(e) => e.key === "Enter" && controller.setAutoTurnSecs(custom)}
        />
        s / page
      </label>
    </div>
  );
}

export function Settings(props: {
  book: boolean;
  setBook(on: boolean): void;
  chooseMode(m: ReaderMode): void;
  viewZoom: number;
  setViewZoom(p: number): void;
  pinned: boolean;
  setPinned(on: boolean): void;
  onClose(): void;
}) {
  const s = useSyncExternalStore(controller.subscribe, controller.getState);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    ref.current?.querySelector<HTMLElement>("button, input")?.focus();
  }, []);
  const strip = s.mode === "webtoon";
  const seg = (on: boolean) => "reader-chip" + (on ? " on" : "");
  return (
    <div className="reader-popup reader-settings" role="dialog" aria-label="Reader settings" ref={ref}>
      <div className="reader-popup-title">Reader settings</div>
      <div className="reader-row">
        <span>Layout</span>
        <button
          type="button"
          className={seg(s.mode === "single")}
          title="Single page"
          aria-label="Single page"
          onClick={() => props.chooseMode("single")}
        >
          1
        </button>
        <button
          type="button"
          className={seg(s.mode === "double")}
          title="Double page"
          aria-label="Double page"
          onClick={() => props.chooseMode("double")}
        >
          2
        </button>
        <button
          type="button"
          className={seg(s.mode === "webtoon")}
          title="Long strip (webtoon)"
          aria-label="Long strip (webtoon)"
          onClick={() => props.chooseMode("webtoon")}
        >
          ▯
        </button>
      </div>
      {!strip && (
        <div className="reader-row">
          <span>Direction</span>
          <button
            type="button"
            className={seg(s.direction === "ltr")}
            onClick={() => controller.setDirection("ltr")}
          >
            LTR
          </button>
          <button
            type="button"
            className={seg(s.direction === "rtl")}
            onClick={() => controller.setDirection("rtl")}
          >
            RTL
          </button>
        </div>
      )}
      {s.mode === "single" && !props.book && (
        <div className="reader-row">
          <span>Fit</span>
          <button
            type="button"
            className={seg(s.fit === "page")}
            title="Fit the whole page in view"
            onClick={() => controller.setFit("page")}
          >
            Page
          </button>
          <button
            type="button"
            className={seg(s.fit === "width")}
            title="Fill the width and scroll down"
            onClick={() => controller.setFit("width")}
          >
            Width
          </button>
        </div>
      )}
      <div className="reader-row">
        <span>Zoom</span>
        <input
          type="number"
          aria-label="Zoom percent"
          min={100}
          max={400}
          step={5}
          value={props.viewZoom}
          onChange={(e) =>
            props.setViewZoom(Math.min(400, Math.max(100, Math.round(Number(e.target.value) / 5) * 5 || 100)))
          }
        />
        <input
          type="range"
          aria-label="Zoom"
          min={100}
          max={400}
          step={5}
          value={props.viewZoom}
          onChange={(e) => props.setViewZoom(Number(e.target.value))}
        />
      </div>
      <div className="reader-row">
        <span>Background</span>
        {BG_PRESETS.map((b) => (
          <button
            key={b}
            type="button"
            className={"reader-swatch" + (s.bg === b ? " on" : "")}
            title={BG_COLOURS[b]![0]}
            aria-label={BG_COLOURS[b]![0]}
            style={{ background: BG_COLOURS[b]![1] || "var(--bg)" }}
            onClick={() => controller.setBg(b)}
          />
        ))}
        <input
          type="color"
          aria-label="Custom color"
          title="Custom color"
          value={/^#[0-9a-fA-F]{6}$/.test(s.bg) ? s.bg : "#202020"}
          onChange={(e) => controller.setBg(e.target.value)}
        />
      </div>
      {s.mode === "double" && !props.book && (
        <label className="reader-check">
          <input type="checkbox" checked={s.spreadsSolo} onChange={() => controller.toggleSpreadsSolo()} />
          Landscape pages solo
        </label>
      )}
      {!strip && (
        <label className="reader-check">
          <input type="checkbox" checked={props.book} onChange={(e) => props.setBook(e.target.checked)} />
          Book mode
        </label>
      )}
      <label className="reader-check">
        <input
          type="checkbox"
          checked={s.autoTurn}
          onChange={(e) => controller.setAutoTurn(e.target.checked)}
        />
        Auto-turn pages
      </label>
      <AutoTurnChooser secs={s.autoTurnSecs} />
      <label className="reader-check">
        <input type="checkbox" checked={props.pinned} onChange={(e) => props.setPinned(e.target.checked)} />
        Pin bars
      </label>
    </div>
  );
}
