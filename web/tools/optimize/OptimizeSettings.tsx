// The Optimize page's settings: compression presets, format and quality, page size, grayscale,
// CPU use and saved profiles.
import { useFrame } from "../../app/Frame";
import { InfoTip } from "../../app/pieces/Tooltip";
import { Switch } from "../../app/pieces/Switch";
import {
  deleteOptimizeProfile,
  saveOptimizeProfile,
  setOptFormat,
  setOptGray,
  setOptHeight,
  setOptQuality,
  setOptThreads,
  setOptWidth,
  sizeField,
  applyProfile,
  type OptimizeState,
} from "./controller";
import {
  cpuNowText,
  cpuWarning,
  maxThreads,
  profileTitle,
  recommendedThreads,
  sameSettings,
  threadValue,
  type OptFormat,
  type Settings,
} from "./logic";

const PRESETS: { label: string; format: OptFormat; quality: number }[] = [
  { label: "Best quality", format: "webp", quality: 92 },
  { label: "Balanced", format: "avif", quality: 62 },
  { label: "Best compression", format: "avif", quality: 45 },
];

const SIZES: { label: string; width: number }[] = [
  { label: "Original", width: 0 },
  { label: "Mobile · 720px", width: 720 },
  { label: "Tablet · 1200px", width: 1200 },
  { label: "E-reader · 1600px", width: 1600 },
  { label: "HD · 2400px", width: 2400 },
];

/** The settings of a run: compression, page size, grayscale, CPU use and saved profiles. */
export function OptimizeSettings({
  st,
  settings,
  rec,
  running,
}: {
  st: OptimizeState;
  settings: Settings;
  rec: Settings | null;
  running: boolean;
}) {
  const frame = useFrame();
  const cores = st.cpuCores;
  const max = maxThreads(cores);
  const threads = threadValue(st.optThreads, cores);
  const recThreads = recommendedThreads(cores);
  return (
    <fieldset className="opt-settings" disabled={running}>
      <div className="tool-field">
        <span className="tool-label">Compression</span>
        <div className="tool-choices">
          {rec && (
            <button
              type="button"
              className={
                "tool-choice" +
                (settings.format === rec.format && settings.quality === rec.quality ? " active" : "")
              }
              title="Best quality/compression for this series"
              onClick={() => {
                setOptFormat(rec.format);
                setOptQuality(rec.quality);
                setOptWidth(rec.width);
                setOptHeight(rec.height);
              }}
            >
              <strong>Recommended</strong>
              <span>
                {rec.format.toUpperCase()} · q{rec.quality}
                {rec.width > 0 ? ` · ${rec.width}px` : ""}
              </span>
            </button>
          )}
          {PRESETS.map((p) => (
            <button
              key={p.label}
              type="button"
              className={
                "tool-choice" +
                (settings.format === p.format && settings.quality === p.quality ? " active" : "")
              }
              onClick={() => {
                setOptFormat(p.format);
                setOptQuality(p.quality);
              }}
            >
              <strong>{p.label}</strong>
              <span>
                {p.format.toUpperCase()} · q{p.quality}
              </span>
            </button>
          ))}
        </div>
        <div className="opt-line">
          <div className="tool-choices small" role="group" aria-label="Format">
            {(["webp", "avif"] as const).map((f) => (
              <button
                key={f}
                type="button"
                className={"tool-chip" + (settings.format === f ? " active" : "")}
                aria-pressed={settings.format === f}
                onClick={() => setOptFormat(f)}
              >
                {f === "webp" ? "WebP" : "AVIF"}
              </button>
            ))}
          </div>
          <span className="tool-dim">
            {settings.format === "webp"
              ? "WebP: small and widely supported."
              : "AVIF: the best compression, slower to encode."}
          </span>
        </div>
        <label className="opt-slider">
          <span>Quality</span>
          <input
            type="range"
            min={1}
            max={100}
            value={settings.quality}
            onChange={(e) => setOptQuality(Number(e.target.value))}
          />
          <strong>{settings.quality}</strong>
        </label>
      </div>

      <div className="tool-field">
        <span className="tool-label">
          Page size{" "}
          <InfoTip body="Pages larger than the max size are shrunk to fit, keeping their proportions; smaller pages are never enlarged. Leave a field empty to keep that dimension unrestricted." />
        </span>
        <div className="tool-choices small" role="group" aria-label="Page size">
          {SIZES.map((p) => {
            const on =
              p.width === 0
                ? settings.width === 0 && settings.height === 0
                : settings.width === p.width && settings.height === 0;
            return (
              <button
                key={p.label}
                type="button"
                className={"tool-chip" + (on ? " active" : "")}
                aria-pressed={on}
                onClick={() => {
                  setOptWidth(p.width);
                  setOptHeight(0);
                }}
              >
                {p.label}
              </button>
            );
          })}
        </div>
        <div className="opt-line">
          {(
            [
              ["Max width (px)", settings.width, setOptWidth],
              ["Max height (px)", settings.height, setOptHeight],
            ] as const
          ).map(([label, value, set]) => (
            <label key={label} className="opt-num">
              <span>{label}</span>
              <input
                className="kav-input"
                inputMode="numeric"
                placeholder="No limit"
                value={value > 0 ? String(value) : ""}
                onChange={(e) => set(sizeField(e.target.value))}
              />
            </label>
          ))}
        </div>
      </div>

      <div className="tool-field">
        <span className="tool-label">Options</span>
        <div className="tool-switch-row">
          <span>
            Convert to grayscale{" "}
            <InfoTip
              body={`For black-and-white e-readers (Kindle, Kobo…). Color pages become gray and get smaller; pages that are already B/W barely change. Saved separately in optimized … (${settings.format}, grayscale), so your color version stays intact.`}
            />
          </span>
          <Switch label="Convert to grayscale" on={settings.grayscale} onChange={setOptGray} />
        </div>
        {cores > 1 && (
          <div className="opt-cpu">
            <label className="opt-slider">
              <span>
                CPU usage{" "}
                <InfoTip
                  body={`How many cores encode pages at the same time. More cores finish sooner, but optimizing is CPU-heavy, so your PC may lag while it runs; one core is always kept free so Kavrel stays responsive. Right now: ${cpuNowText(threads, cores)}`}
                />
              </span>
              <input
                type="range"
                min={1}
                max={max}
                value={threads}
                aria-label="CPU usage"
                onChange={(e) => setOptThreads(Number(e.target.value))}
              />
              <strong data-testid="opt-cores">
                {threads} of {cores} cores{threads === recThreads ? " · recommended" : ""}
              </strong>
            </label>
            {threads !== recThreads && (
              <div className="opt-line tool-dim">
                <span>1 · gentle</span>
                <span>{max} · max</span>
                <button type="button" className="kav-link" onClick={() => setOptThreads(recThreads)}>
                  Use recommended ({recThreads})
                </button>
              </div>
            )}
            {cpuWarning(threads, cores) && <span className="tool-warn">{cpuWarning(threads, cores)}</span>}
          </div>
        )}
      </div>

      <div className="tool-field">
        <div className="opt-line">
          <span className="tool-label">Profiles</span>
          <button
            type="button"
            className="kav-btn"
            onClick={() => void saveOptimizeProfile((req) => frame.askConfirm(req))}
          >
            Save current
          </button>
        </div>
        {st.optProfiles.length === 0 ? (
          <span className="tool-dim">Save these settings to reuse them on other series.</span>
        ) : (
          <div className="tool-choices small">
            {st.optProfiles.map((p) => (
              <span key={p.id} className="opt-profile">
                <button
                  type="button"
                  className={"tool-chip" + (sameSettings(p, settings) ? " active" : "")}
                  aria-pressed={sameSettings(p, settings)}
                  title={profileTitle(p)}
                  onClick={() => applyProfile(p)}
                >
                  {p.name}
                </button>
                <button
                  type="button"
                  className="kav-icon-btn"
                  aria-label="Delete profile"
                  title="Delete profile"
                  onClick={() => deleteOptimizeProfile(p.id)}
                >
                  ×
                </button>
              </span>
            ))}
          </div>
        )}
      </div>
    </fieldset>
  );
}
