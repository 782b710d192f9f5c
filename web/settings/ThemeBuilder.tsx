// The theme builder: saved themes, presets, a random theme, base, accent (typed, picked or taken
// from a cover), the sliders, status colours, the theme code and a live preview. Every change goes
// through the custom theme's setter as a whole record.
import { useEffect, useRef, useState } from "react";

import type { SeriesCard } from "../app/Frame";
import { extractPalette, samplePixels } from "../app/backdrop/palette";
import {
  contrastReport,
  DEFAULT_THEME,
  deriveThemeVars,
  newThemeId,
  normalizeColour,
  parseThemeShareCode,
  PRESETS,
  randomTheme,
  sameTheme,
  themeShareCode,
  toInlineStyle,
  type Base,
  type CustomTheme,
  type SavedTheme,
} from "../app/theme/theme";
import { choosePicture } from "./pictures";
import { Choice, Row, type Option } from "./rows";
import { savedThemeName } from "./rules";

const STATUS_MS = 2400;

const BASES: Option<Base>[] = [
  { value: "dark", label: "Dark", swatch: "#13151a" },
  { value: "light", label: "Light", swatch: "#f7f4ee" },
];

export interface BuilderProps {
  custom: CustomTheme;
  saved: SavedTheme[];
  setCustom(theme: CustomTheme): void;
  setSaved(list: SavedTheme[]): void;
  covers: SeriesCard[];
}

const samePreset = (a: CustomTheme, p: CustomTheme) =>
  a.base === p.base &&
  a.accent === p.accent &&
  a.tint === p.tint &&
  a.warmth === p.warmth &&
  a.depth === p.depth;

const swatchOf = (t: CustomTheme) =>
  `linear-gradient(135deg, ${t.accent} 50%, ${t.base === "light" ? "#f7f4ee" : "#13151a"} 50%)`;

/** Up to five clear colours of a picture, or none. */
async function coloursOf(source: Blob | string | undefined): Promise<string[]> {
  if (!source) return [];
  const pixels = await samplePixels(source);
  return pixels ? extractPalette(pixels, 5) : [];
}

function useStatus() {
  const [text, setText] = useState("");
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const say = (t: string) => {
    if (timer.current) clearTimeout(timer.current);
    setText(t);
    timer.current = setTimeout(() => setText(""), STATUS_MS);
  };
  return [text, say] as const;
}

interface SliderSpec {
  field: "tint" | "warmth" | "depth";
  label: string;
  min: number;
  max: number;
  ends: [string, string];
  note: string;
}

const SLIDERS: SliderSpec[] = [
  {
    field: "tint",
    label: "Surface tint",
    min: 0,
    max: 100,
    ends: ["Neutral", "Colourful"],
    note: "How far backgrounds and cards lean toward the accent.",
  },
  {
    field: "warmth",
    label: "Warmth",
    min: -100,
    max: 100,
    ends: ["Cool", "Warm"],
    note: "Shifts the greys toward blue or toward paper.",
  },
  {
    field: "depth",
    label: "Depth",
    min: 0,
    max: 100,
    ends: ["Flat", "Layered"],
    note: "How much cards and panels stand out from the background.",
  },
];

function CoverButton({ card, onPick }: { card: SeriesCard; onPick(card: SeriesCard): void }) {
  const [src, setSrc] = useState(card.cover || card.coverFallback || "");
  return (
    <button
      type="button"
      className="thb-cover"
      title={card.title}
      aria-label={`Use colours from ${card.title}`}
      onClick={() => onPick(card)}
    >
      <img
        src={src}
        alt=""
        onError={() => card.coverFallback && src !== card.coverFallback && setSrc(card.coverFallback)}
      />
    </button>
  );
}

export function ThemeBuilder({ custom, saved, setCustom: store, setSaved, covers }: BuilderProps) {
  const [status, say] = useStatus();
  const [name, setName] = useState("");
  const [selected, setSelected] = useState<string | null>(null);
  const [hex, setHex] = useState<string | null>(null);
  // Text that isn't a colour: the hint stays after leaving the field, which shows the accent again.
  const [hexLeftBad, setHexLeftBad] = useState(false);
  const hexRefused = hex !== null ? hex.trim() !== "" && !normalizeColour(hex) : hexLeftBad;
  const [code, setCode] = useState("");
  const [found, setFound] = useState<string[]>([]);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);
  // A change from any other control shows the new accent in the hex field.
  const setCustom = (t: CustomTheme) => {
    setHex(null);
    setHexLeftBad(false);
    store(t);
  };

  const set = (patch: Partial<CustomTheme>) => setCustom({ ...custom, ...patch });
  const same = saved.find((s) => sameTheme(s, custom));
  const chosen = saved.find((s) => s.id === selected) ?? null;
  const vars = deriveThemeVars(custom);
  const report = contrastReport(vars);
  const readable = report.every((r) => r.ratio >= 4.5);

  const save = () => {
    const entry: SavedTheme = { ...custom, id: newThemeId(), name: savedThemeName(name, saved.length) };
    setSaved([...saved, entry]);
    setSelected(entry.id);
    setName("");
    say(`Saved “${entry.name}”`);
  };
  const update = () => {
    if (!chosen) return;
    setSaved(saved.map((s) => (s.id === chosen.id ? { ...custom, id: s.id, name: s.name } : s)));
    say(`Updated “${chosen.name}”`);
  };

  const takeColours = async (sources: (Blob | string | undefined)[]) => {
    let colours: string[] = [];
    for (const source of sources) {
      colours = await coloursOf(source);
      if (colours.length) break;
    }
    if (!alive.current) return;
    setFound(colours);
    if (colours[0]) set({ accent: colours[0] });
    else say("Couldn't find a clear colour in that image");
  };
  const fromPicture = async () => {
    const picked = await choosePicture();
    if (picked === null) return;
    if (picked === "unreadable") say("Couldn't find a clear colour in that image");
    else await takeColours([picked]);
  };

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(themeShareCode(custom));
      say("Theme code copied");
    } catch {
      say("Couldn't reach the clipboard");
    }
  };
  const load = () => {
    const t = parseThemeShareCode(code);
    if (!t) return say("That isn't a Kavrel theme code");
    setCustom(t);
    setCode("");
    say("Theme loaded");
  };

  return (
    <div className="thb" aria-label="Theme builder" role="group">
      <div className="thb-block">
        <h3>My themes</h3>
        {saved.length === 0 ? (
          <p className="settings-note">Save themes you like to switch between them, or use them with Auto.</p>
        ) : (
          <div className="thb-chips">
            {saved.map((s) => (
              <span key={s.id} className={"thb-chip" + (s.id === selected ? " on" : "")}>
                <button
                  type="button"
                  className="thb-chip-main"
                  aria-pressed={s.id === selected}
                  onClick={() => {
                    setCustom(s);
                    setSelected(s.id);
                  }}
                >
                  <span className="settings-swatch" style={{ background: swatchOf(s) }} aria-hidden="true" />
                  {s.name}
                </button>
                <button
                  type="button"
                  className="thb-chip-x"
                  aria-label={`Delete ${s.name}`}
                  title="Delete"
                  onClick={() => {
                    setSaved(saved.filter((x) => x.id !== s.id));
                    if (selected === s.id) setSelected(null);
                  }}
                >
                  ×
                </button>
              </span>
            ))}
          </div>
        )}
        {same ? (
          <p className="settings-note">This is “{same.name}”.</p>
        ) : (
          <div className="thb-line">
            <input
              className="settings-text"
              placeholder="Name this theme"
              aria-label="Name this theme"
              maxLength={40}
              value={name}
              onChange={(e) => setName(e.target.value)}
              onKeyDown={(e) => e.key === "Enter" && save()}
            />
            <button type="button" className="kav-btn" onClick={save}>
              Save
            </button>
            {chosen && (
              <button type="button" className="kav-btn" onClick={update}>
                Update “{chosen.name}”
              </button>
            )}
          </div>
        )}
      </div>

      <div className="thb-block">
        <h3>Start from</h3>
        <div className="thb-chips">
          {PRESETS.map((p) => (
            <button
              key={p.name}
              type="button"
              className={"settings-choice-btn" + (samePreset(custom, p) ? " on" : "")}
              aria-pressed={samePreset(custom, p)}
              onClick={() =>
                setCustom({
                  base: p.base,
                  accent: p.accent,
                  tint: p.tint,
                  warmth: p.warmth,
                  depth: p.depth,
                  success: null,
                  danger: null,
                })
              }
            >
              <span className="settings-swatch" style={{ background: swatchOf(p) }} aria-hidden="true" />
              {p.name}
            </button>
          ))}
          <button
            type="button"
            className="settings-choice-btn"
            title="A random accent, tint, warmth and depth on the current base"
            onClick={() => setCustom(randomTheme(custom.base))}
          >
            ⟳ Shuffle
          </button>
        </div>
      </div>

      <Row label="Base">
        <Choice label="Base" value={custom.base} options={BASES} onChange={(base) => set({ base })} />
      </Row>

      <Row label="Accent">
        <input
          type="color"
          className="thb-colour"
          aria-label="Accent colour"
          value={custom.accent}
          onChange={(e) => set({ accent: e.target.value })}
        />
        <input
          className="settings-text thb-hex"
          aria-label="Accent hex"
          value={hex ?? custom.accent}
          spellCheck={false}
          aria-invalid={hexRefused ? true : undefined}
          aria-describedby={hexRefused ? "thb-hex-hint" : undefined}
          onChange={(e) => {
            setHex(e.target.value);
            setHexLeftBad(false);
            const c = normalizeColour(e.target.value);
            if (c) store({ ...custom, accent: c });
          }}
          onBlur={() => {
            setHexLeftBad(hexRefused);
            setHex(null);
          }}
        />
      </Row>
      {hexRefused && (
        <p className="settings-note thb-hex-hint" id="thb-hex-hint" role="alert">
          That isn't a colour, so the accent stays {custom.accent}. Type it in hex, like #4f8cff.
        </p>
      )}
      <div className="thb-block">
        <p className="settings-note">Or take it from a cover or picture:</p>
        <div className="thb-covers">
          {covers.map((c) => (
            <CoverButton
              key={c.id}
              card={c}
              onPick={(card) => void takeColours([card.coverFallback, card.cover])}
            />
          ))}
          <button type="button" className="kav-btn" onClick={() => void fromPicture()}>
            Picture…
          </button>
        </div>
        {found.length > 0 && (
          <div className="thb-found">
            <span className="settings-note">Found:</span>
            {found.map((c) => (
              <button
                key={c}
                type="button"
                className="thb-dot"
                style={{ background: c }}
                aria-label={`Use ${c}`}
                title={`Use ${c}`}
                onClick={() => set({ accent: c })}
              />
            ))}
          </div>
        )}
      </div>

      {SLIDERS.map((s) => {
        const v = custom[s.field];
        return (
          <Row key={s.field} label={s.label} note={s.note}>
            <span className="thb-end">{s.ends[0]}</span>
            <input
              type="range"
              min={s.min}
              max={s.max}
              value={v}
              aria-label={s.label}
              onChange={(e) => set({ [s.field]: Number(e.target.value) })}
              onDoubleClick={() => set({ [s.field]: DEFAULT_THEME[s.field] })}
            />
            <span className="thb-end">{s.ends[1]}</span>
            <span className="thb-value">{s.min < 0 && v > 0 ? `+${v}` : v}</span>
          </Row>
        );
      })}

      <Row
        label="Status colours"
        note="Used for finished badges and delete buttons. Adjusted for contrast like everything else."
      >
        {(
          [
            ["success", "Success", "--green"],
            ["danger", "Danger", "--danger"],
          ] as const
        ).map(([field, label, variable]) => (
          <span key={field} className="thb-status">
            <span>{label}</span>
            <input
              type="color"
              aria-label={label}
              className="thb-colour"
              value={custom[field] ?? normalizeColour(vars[variable]) ?? "#888888"}
              onChange={(e) => set({ [field]: e.target.value })}
            />
            {custom[field] ? (
              <button type="button" className="kav-btn small" onClick={() => set({ [field]: null })}>
                Auto
              </button>
            ) : (
              <small className="settings-dim">auto</small>
            )}
          </span>
        ))}
      </Row>

      <div className="thb-line">
        <button
          type="button"
          className="kav-btn"
          onClick={() => setCustom({ ...DEFAULT_THEME, base: custom.base, accent: custom.accent })}
        >
          Reset sliders
        </button>
      </div>

      <Row label="Share">
        <code className="thb-code">{themeShareCode(custom)}</code>
        <button type="button" className="kav-btn" onClick={() => void copy()}>
          Copy
        </button>
      </Row>
      <div className="thb-line">
        <input
          className="settings-text"
          placeholder="Paste a theme code"
          aria-label="Paste a theme code"
          value={code}
          spellCheck={false}
          onChange={(e) => setCode(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && code && load()}
        />
        <button type="button" className="kav-btn" disabled={!code} onClick={load}>
          Load
        </button>
      </div>
      <p className="thb-status-line" role="status">
        {status}
      </p>

      <div className="thb-block">
        <h3>Preview</h3>
        <ThemePreview vars={vars} />
        <p className={"thb-verdict" + (readable ? " ok" : " warn")}>
          <span aria-hidden="true">{readable ? "✓" : "!"}</span>{" "}
          {readable ? "Easy to read — every text colour stands out clearly" : "Some text may be hard to read"}
        </p>
        <p className="settings-note">
          Kavrel adjusts text colours for you, so whatever you pick stays readable.
        </p>
        <details className="thb-how">
          <summary>How is this measured?</summary>
          <p className="settings-note">
            Each text colour is compared with the backgrounds it sits on. A ratio of 4.5:1 or more reads
            comfortably for most people; Kavrel nudges colours until they reach it.
          </p>
          <ul>
            {report.map((r) => (
              <li key={r.label}>
                {r.label}: {r.ratio.toFixed(1)}:1
              </li>
            ))}
          </ul>
        </details>
      </div>
    </div>
  );
}

function ThemePreview({ vars }: { vars: Record<string, string> }) {
  return (
    <div className="thb-preview" style={toInlineStyle(vars)} aria-hidden="true">
      <div className="thbp-head">
        <strong>Library</strong>
        <small>12 series · 148 volumes</small>
      </div>
      <div className="thbp-tabs">
        <span className="on">All</span>
        <span>Reading</span>
        <span>Finished</span>
      </div>
      <div className="thbp-cards">
        {[62, 30, 100].map((pct) => (
          <div key={pct} className="thbp-card">
            <div className="thbp-cover" />
            <div className="thbp-bar">
              <span
                style={{ width: `${pct}%`, background: pct === 100 ? "var(--green)" : "var(--accent)" }}
              />
            </div>
          </div>
        ))}
      </div>
      <div className="thbp-notice">
        <span>
          <b>Vol. 4</b> is ready to read. <small>Just now</small>
        </span>
      </div>
      <div className="thbp-buttons">
        <span className="thbp-btn solid">Read</span>
        <span className="thbp-btn">Details</span>
        <span className="thbp-btn danger">Delete</span>
      </div>
    </div>
  );
}
