// The Appearance tab: Theme (with the builder and the automatic pair), Font, Background picture,
// Sidebar and Accessibility, over the theme model and the backdrop.
import { useEffect, useState } from "react";

import { dispatchAppEvent } from "../app/bridge/appEvents";
import {
  backdropImageUrl,
  backdropScrim,
  removeBackdropImage,
  setBackdropImage,
} from "../app/backdrop/backdrop";
import { coverAccentsOn, setCoverAccentsOn } from "../app/backdrop/coverAccent";
import { SelectPopup } from "../app/pieces/dialogs";
import { NewPill } from "../app/features/NewPill";
import { useFrame } from "../app/Frame";
import { resetLayout } from "../app/rail/layout";
import { readText } from "../app/bridge/storage";
import { clampScale, FONTS, setHighContrast, setReduceMotion, setUiScale } from "../app/theme/theme";
import { useThemeState } from "../app/theme/themeState";
import { Switch } from "../app/pieces/Switch";
import { choosePicture } from "./pictures";
import { Choice, Row, SettingsSection, type Option } from "./rows";
import { cappedStrength, strengthCap } from "./rules";
import { ThemeBuilder } from "./ThemeBuilder";

type ThemeState = ReturnType<typeof useThemeState>;

const THEME_CHOICES: Option<string>[] = [
  { value: "dark", label: "Dark", swatch: "#0e1116" },
  { value: "light", label: "Light", swatch: "#efeae1" },
  { value: "pink", label: "Pink", swatch: "#f0398a" },
  { value: "blue", label: "Blue", swatch: "#468bec" },
  { value: "custom", label: "Custom" },
  { value: "auto", label: "Auto", note: "follow system" },
];

const PAIR_CHOICES = [
  { value: "light", label: "Light" },
  { value: "dark", label: "Dark" },
  { value: "pink", label: "Pink" },
  { value: "blue", label: "Blue" },
  { value: "custom", label: "Custom (builder)" },
];

const FONT_NOTES: Record<string, string> = {
  zen: "default",
  rounded: "from your system",
  serif: "from your system",
};

function ThemeSection({ theme, fresh }: { theme: ThemeState; fresh: ReadonlySet<string> }) {
  const frame = useFrame();
  const [coverColours, setCoverColours] = useState(coverAccentsOn);
  const customBase = theme.custom.base === "light" ? "#f7f4ee" : "#13151a";
  const choices = THEME_CHOICES.map((c) =>
    c.value === "custom"
      ? {
          ...c,
          swatch: `linear-gradient(90deg, ${theme.custom.accent} 50%, ${customBase} 50%)`,
          extra: <NewPill show={fresh.has("theme-builder")} />,
        }
      : c,
  );
  const pairOptions = [
    ...PAIR_CHOICES,
    ...theme.saved.map((s) => ({ value: `saved:${s.id}`, label: `★ ${s.name}` })),
  ];
  const covers = frame.library.filter((s) => s.cover).slice(0, 14);
  return (
    <SettingsSection
      anchor="appearance"
      title="Appearance"
      hint="Pick a theme, or choose Custom to build your own. Auto follows your system's light/dark setting."
    >
      <Row label="Theme">
        <Choice label="Theme" options={choices} value={theme.theme} onChange={(v) => theme.setTheme(v)} />
      </Row>
      {theme.theme === "auto" &&
        (["light", "dark"] as const).map((scheme) => (
          <Row key={scheme} label={`When your system is ${scheme}`}>
            <SelectPopup
              ariaLabel={`When your system is ${scheme}`}
              value={theme.autoPair[scheme]}
              options={pairOptions}
              align="right"
              onChange={(v) => theme.setAutoPair({ ...theme.autoPair, [scheme]: String(v) })}
            />
          </Row>
        ))}
      {theme.theme === "custom" && (
        <ThemeBuilder
          custom={theme.custom}
          saved={theme.saved}
          setCustom={theme.setCustom}
          setSaved={theme.setSaved}
          covers={covers}
        />
      )}
      <Row
        label={
          <>
            Cover colours <NewPill show={fresh.has("cover-colours")} />
          </>
        }
        note="Each series' page and its reader take on the colours of its cover, on any theme."
      >
        <Switch
          label="Cover colours"
          on={coverColours}
          onChange={(on) => {
            setCoverAccentsOn(on);
            setCoverColours(coverAccentsOn());
          }}
        />
      </Row>
    </SettingsSection>
  );
}

const FOCUS_CHOICES: Option<"top" | "center" | "bottom">[] = [
  { value: "top", label: "Top" },
  { value: "center", label: "Center" },
  { value: "bottom", label: "Bottom" },
];

function BackgroundSection({ theme, fresh }: { theme: ThemeState; fresh: ReadonlySet<string> }) {
  const { backdrop, backdropStats: stats } = theme;
  const [cap, setCap] = useState(100);
  const [preview, setPreview] = useState("");
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState("");

  // The cap and the preview follow the picture and the theme, once the theme has been applied.
  useEffect(() => {
    let wanted = true;
    const id = requestAnimationFrame(() => {
      setCap(strengthCap(backdropScrim(stats)));
      if (stats)
        void backdropImageUrl().then(
          (url) => wanted && setPreview(url),
          () => {},
        );
      else setPreview("");
    });
    return () => {
      wanted = false;
      cancelAnimationFrame(id);
    };
  }, [stats, theme.theme, theme.custom, theme.autoPair]);

  const choose = async () => {
    setBusy(true);
    setMessage("");
    try {
      const picked = await choosePicture();
      if (picked === null) return;
      if (picked === "unreadable") throw new Error("unreadable");
      await setBackdropImage(picked);
      theme.setBackdrop({ ...backdrop, on: true });
    } catch {
      setMessage("That file couldn't be opened as a picture.");
    } finally {
      setBusy(false);
    }
  };
  const remove = async () => {
    setBusy(true);
    try {
      await removeBackdropImage();
      theme.setBackdrop({ ...backdrop, on: false });
    } finally {
      setBusy(false);
    }
  };
  const set = (patch: Partial<typeof backdrop>) => theme.setBackdrop({ ...backdrop, ...patch });
  const strength = cappedStrength(backdrop.strength, cap);
  const palette = stats?.palette ?? [];

  return (
    <SettingsSection
      anchor="background"
      title="Background picture"
      badge={<NewPill show={fresh.has("theme-background")} />}
      hint="Show a picture of your own behind the library and the rest of the app (not while reading)."
    >
      {!stats ? (
        <div className="bg-empty">
          <button
            type="button"
            className="kav-btn accent-solid"
            disabled={busy}
            onClick={() => void choose()}
          >
            {busy ? "Preparing…" : "+ Choose a picture"}
          </button>
          <p className="settings-note">
            Put a picture behind the app. It's softened and dimmed automatically so text stays easy to read,
            and cards stay solid. Wide pictures (16:9 or wider) work best. The picture stays on this device.
          </p>
        </div>
      ) : (
        <>
          <div className="bg-head">
            {preview ? (
              <img className="bg-preview" src={preview} alt="The background picture" />
            ) : (
              <span className="bg-preview" />
            )}
            <Switch label="Show the background picture" on={backdrop.on} onChange={(on) => set({ on })} />
            <span className="settings-dim">{backdrop.on ? "Showing" : "Hidden"}</span>
            <button type="button" className="kav-btn" disabled={busy} onClick={() => void choose()}>
              {busy ? "Preparing…" : "Change…"}
            </button>
            <button type="button" className="kav-btn" disabled={busy} onClick={() => void remove()}>
              Remove
            </button>
          </div>
          <Row
            label="Picture strength"
            note={
              cap < 100
                ? `Up to ${cap}% with this picture and theme — more would make text hard to read.`
                : undefined
            }
          >
            <input
              type="range"
              min={0}
              max={100}
              value={strength}
              aria-label="Picture strength"
              onChange={(e) => set({ strength: cappedStrength(Number(e.target.value), cap) })}
            />
            <span className="thb-value">{strength}%</span>
          </Row>
          <Row label="Softness">
            <input
              type="range"
              min={0}
              max={30}
              value={backdrop.blur}
              aria-label="Softness"
              onChange={(e) => set({ blur: Number(e.target.value) })}
            />
            <span className="thb-value">{backdrop.blur ? `${backdrop.blur}px` : "Sharp"}</span>
          </Row>
          <Row label="Focus on">
            <Choice
              label="Focus on"
              options={FOCUS_CHOICES}
              value={backdrop.position}
              onChange={(position) => set({ position })}
            />
          </Row>
          <Row label="Glass" note="Cards and the sidebar turn see-through, so more of the picture shows.">
            <Switch label="Glass" on={backdrop.glass} onChange={(glass) => set({ glass })} />
          </Row>
          {palette.length > 0 && (
            <Row label="Match theme to picture">
              <span className="bg-palette" aria-hidden="true">
                {palette.slice(0, 4).map((c) => (
                  <span key={c} className="thb-dot" style={{ background: c }} />
                ))}
              </span>
              <button
                type="button"
                className="kav-btn"
                onClick={() => {
                  theme.setCustom({
                    ...theme.custom,
                    base: (stats?.lightness ?? 0) > 0.62 ? "light" : "dark",
                    accent: palette[0]!,
                    tint: 30,
                  });
                  theme.setTheme("custom");
                }}
              >
                Match theme to picture
              </button>
            </Row>
          )}
        </>
      )}
      {message && (
        <p className="settings-note bg-error" role="alert">
          {message}
        </p>
      )}
    </SettingsSection>
  );
}

function SidebarSection() {
  return (
    <SettingsSection
      anchor="sidebar"
      title="Sidebar"
      hint="Put the sections in your own order, fold some into drawers, and hide the ones you don't use. You can also right-click any section in the sidebar."
    >
      <div className="thb-line">
        <button type="button" className="kav-btn" onClick={() => dispatchAppEvent("kavrel:rail-customize")}>
          Customize sidebar…
        </button>
        <button
          type="button"
          className="kav-btn"
          onClick={() => dispatchAppEvent("kavrel:rail-layout", resetLayout())}
        >
          Reset to default
        </button>
      </div>
    </SettingsSection>
  );
}

export function AppearanceSections({ fresh }: { fresh: ReadonlySet<string> }) {
  const theme = useThemeState();
  const [scale, setScale] = useState(() => clampScale(readText("kavrel.a11y.uiScale")));
  const [motion, setMotion] = useState(() => readText("kavrel.a11y.reduceMotion") === "1");
  const [contrast, setContrast] = useState(() => readText("kavrel.a11y.contrast") === "1");
  const resize = (v: number) => setScale(setUiScale(v));
  return (
    <>
      <ThemeSection theme={theme} fresh={fresh} />
      <SettingsSection
        anchor="font"
        title="Font"
        badge={<NewPill show={fresh.has("theme-font")} />}
        hint="The typeface used across the app. Manga pages are images, so they aren't affected."
      >
        <Choice
          label="Font"
          options={FONTS.map((f) => ({
            value: f.value as string,
            label: f.label,
            note: FONT_NOTES[f.value],
            font: f.stack,
          }))}
          value={theme.font}
          onChange={(v) => theme.setFont(v)}
        />
      </SettingsSection>
      <BackgroundSection theme={theme} fresh={fresh} />
      <SidebarSection />
      <SettingsSection
        anchor="accessibility"
        title="Accessibility"
        hint="Make Kavrel easier to see and use. These apply across the whole app and sync to your account."
      >
        <Row
          label="Interface size"
          note="Scales the whole interface — text, buttons and cards — together, for easier reading."
        >
          <button
            type="button"
            className="kav-btn"
            aria-label="Smaller"
            disabled={scale <= 80}
            onClick={() => resize(scale - 10)}
          >
            −
          </button>
          <span className="settings-scale" aria-live="polite">
            {scale}%
          </span>
          <button
            type="button"
            className="kav-btn"
            aria-label="Larger"
            disabled={scale >= 150}
            onClick={() => resize(scale + 10)}
          >
            +
          </button>
          {scale !== 100 && (
            <button type="button" className="kav-btn" onClick={() => resize(100)}>
              Reset to 100%
            </button>
          )}
        </Row>
        <Row
          label="Reduce motion"
          note="Minimizes animations and transitions across the app. Off by default."
        >
          <Switch
            label="Reduce motion"
            on={motion}
            onChange={(on) => {
              setReduceMotion(on);
              setMotion(on);
            }}
          />
        </Row>
        <Row
          label="Higher contrast"
          note="Strengthens text and borders for better legibility. Off by default."
        >
          <Switch
            label="Higher contrast"
            on={contrast}
            onChange={(on) => {
              setHighContrast(on);
              setContrast(on);
            }}
          />
        </Row>
      </SettingsSection>
    </>
  );
}
