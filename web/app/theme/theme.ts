// Theme and appearance: the built-in themes (stylesheet), the custom theme derived from seven
// parameters with contrast guarantees, saved themes and share codes, the theme that follows the
// system, the interface font and the accessibility settings.
import { contrast as contrastOf, ensureContrast, gamutMap, mix, reLighten, withAlpha } from "../pieces/color";
import { readJson, readText, removeKey, writeJson, writeText } from "../bridge/storage";

export type Base = "dark" | "light";

export interface CustomTheme {
  base: Base;
  accent: string;
  tint: number;
  warmth: number;
  depth: number;
  success: string | null;
  danger: string | null;
}

export interface SavedTheme extends CustomTheme {
  id: string;
  name: string;
}

export const DEFAULT_THEME: CustomTheme = {
  base: "dark",
  accent: "#9b7bea",
  tint: 35,
  warmth: 0,
  depth: 50,
  success: null,
  danger: null,
};

const preset = (name: string, base: Base, accent: string, tint: number, warmth: number, depth: number) => ({
  name,
  base,
  accent,
  tint,
  warmth,
  depth,
  success: null,
  danger: null,
});

export const PRESETS: readonly (CustomTheme & { name: string })[] = [
  preset("Lavender", "dark", "#9b7bea", 35, 0, 50),
  preset("Matcha", "dark", "#6fbf73", 30, 20, 45),
  preset("Ocean", "dark", "#2fb3c4", 45, -40, 55),
  preset("Ember", "dark", "#f08a3c", 20, 50, 60),
  preset("Midnight", "dark", "#5b8cff", 25, -60, 80),
  preset("Sakura", "light", "#e0568f", 40, 20, 50),
  preset("Mint", "light", "#1f9e88", 35, -10, 45),
  preset("Paper", "light", "#b5562e", 10, 70, 30),
  preset("Ink", "light", "#4767d6", 15, -30, 60),
];

/** "#" and six lower-case hex digits, or null. */
export function normalizeColour(value: unknown): string | null {
  if (typeof value !== "string") return null;
  let hex = value.trim().replace(/^#/, "").toLowerCase();
  if (/^[0-9a-f]{3}$/.test(hex)) hex = hex.replace(/./g, (c) => c + c);
  return /^[0-9a-f]{6}$/.test(hex) ? `#${hex}` : null;
}

function normalizeNumber(value: unknown, fallback: number, lo: number, hi: number): number {
  if (value === null || value === undefined || value === "" || typeof value === "boolean") return fallback;
  const n = Number(value);
  if (!Number.isFinite(n)) return fallback;
  return Math.min(hi, Math.max(lo, Math.round(n)));
}

export function normalizeTheme(value: unknown): CustomTheme {
  const v = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  return {
    base: v.base === "light" ? "light" : "dark",
    accent: normalizeColour(v.accent) ?? DEFAULT_THEME.accent,
    tint: normalizeNumber(v.tint, 0, 0, 100),
    warmth: normalizeNumber(v.warmth, 0, -100, 100),
    depth: normalizeNumber(v.depth, 50, 0, 100),
    success: normalizeColour(v.success),
    danger: normalizeColour(v.danger),
  };
}

const FIELDS = ["base", "accent", "tint", "warmth", "depth", "success", "danger"] as const;

export function sameTheme(a: Partial<CustomTheme>, b: Partial<CustomTheme>): boolean {
  return FIELDS.every((f) => (a[f] ?? null) === (b[f] ?? null));
}

// ---------------------------------------------------------------------------------------------
// Deriving the custom palette

const PALETTES = {
  dark: {
    shell: "#0a0b0e",
    bg: "#13151a",
    panel: "#0f1116",
    card: "#1b1e26",
    card2: "#23262f",
    text: "#eceae4",
    dim: "#9aa0ad",
    green: "#43c49b",
    danger: "#ef6e7d",
    dangerSolid: "#d63c58",
  },
  light: {
    shell: "#e9e3d8",
    bg: "#f7f4ee",
    panel: "#ffffff",
    card: "#ffffff",
    card2: "#efeae1",
    text: "#26231d",
    dim: "#6b6459",
    green: "#007856",
    danger: "#c2324d",
    dangerSolid: "#d63c58",
  },
} as const;

const WARM = "#c08a52";
const COOL = "#5279c0";

export type ThemeVars = Record<string, string>;

export function deriveThemeVars(input: CustomTheme): ThemeVars {
  const t = normalizeTheme(input);
  const dark = t.base === "dark";
  const P = PALETTES[t.base];
  const dir: 1 | -1 = dark ? 1 : -1;
  const h = (t.tint / 100) * (dark ? 0.14 : 0.22);
  const m = (Math.abs(t.warmth) / 100) * (dark ? 0.1 : 0.13);
  const warm = (c: string, k = 1) => mix(c, t.warmth < 0 ? COOL : WARM, m * k);
  const tinted = (c: string, k = 1) => mix(warm(c, k), t.accent, h * k);
  const S = t.depth <= 50 ? 0.3 + (0.7 * t.depth) / 50 : 1 + ((t.depth - 50) / 50) * 1.3;

  const bg = tinted(P.bg);
  const shell = reLighten(tinted(P.shell, dark ? 1 : 1.3), bg, S);
  const panel = reLighten(tinted(P.panel, dark ? 1 : 0.5), bg, S);
  const card = reLighten(tinted(P.card, dark ? 1 : 0.3), bg, S);
  const card2 = reLighten(tinted(P.card2, 1.1), bg, S);
  // Text sits on the page's surfaces and on the shell (the rail and the title bar).
  const surfaces = [bg, panel, card, card2, shell];
  const accentCard = mix(card, t.accent, 0.14);

  const text = ensureContrast(warm(tinted(P.text, 0.25), 0.5), [...surfaces, accentCard], 7, dir);
  const dim = ensureContrast(tinted(P.dim, 0.6), surfaces, 4.5, dir);
  const faint = ensureContrast(mix(dim, dark ? bg : card2, 0.25), surfaces, 4.5, dir);
  const N = dark ? mix("#ffffff", t.accent, h * 0.8) : text;

  return {
    "--accent": ensureContrast(t.accent, [bg, card], 3, dir),
    "--accent-solid": ensureContrast(t.accent, ["#ffffff"], 4.5, -1),
    "--accent-text": ensureContrast(t.accent, [...surfaces, accentCard], 4.5, dir),
    "--danger": ensureContrast(t.danger ?? P.danger, surfaces, 4.5, dir),
    "--danger-solid": t.danger ? ensureContrast(t.danger, ["#ffffff"], 4.5, -1) : P.dangerSolid,
    "--green": ensureContrast(t.success ?? P.green, surfaces, 4.5, dir),
    "--shell": shell,
    "--bg": bg,
    "--panel": panel,
    "--card": card,
    "--card2": card2,
    "--line": withAlpha(N, dark ? 0.09 : 0.12),
    "--image-outline": dark ? "oklch(1 0 0 / 0.1)" : "oklch(0 0 0 / 0.1)",
    "--text": text,
    "--dim": dim,
    "--faint": faint,
    "--reader-bg": dark ? mix(shell, bg, 0.3) : mix(card2, shell, 0.4),
    "--reader-page-bg": dark ? mix(shell, "#000000", 0.2) : mix(card2, shell, 0.7),
    "--reader-hair": withAlpha(N, dark ? 0.08 : 0.14),
    "--on-accent": "#fff",
    "--overlay": withAlpha(N, dark ? 0.07 : 0.05),
    "--overlay-strong": withAlpha(N, dark ? 0.11 : 0.09),
    "--cover-ph": mix(card2, t.accent, dark ? 0.06 : 0.1),
    "--grad-card": mix(card, bg, 0.5),
    "--grad-card2": mix(card2, card, 0.5),
    "--shadow-1": dark ? "#00000035" : withAlpha(text, 0.08),
    "--shadow-2": dark ? "#00000050" : withAlpha(text, 0.15),
    "color-scheme": t.base,
  };
}

export function contrastReport(vars: ThemeVars): { label: string; ratio: number }[] {
  const c = (a: string, b: string) => contrastOf(vars[a] ?? a, vars[b] ?? b);
  return [
    { label: "Titles and main text", ratio: c("--text", "--bg") },
    {
      label: "Secondary text (dates, counts)",
      ratio: Math.min(c("--dim", "--card"), c("--dim", "--card2"), c("--dim", "--shell")),
    },
    {
      label: "Links and accent-coloured text",
      ratio: Math.min(c("--accent-text", "--card"), c("--accent-text", "--bg")),
    },
    { label: "Labels on coloured buttons", ratio: c("#ffffff", "--accent-solid") },
  ];
}

// ---------------------------------------------------------------------------------------------
// Share codes

const hexOrX = (c: string | null) => (c ? c.slice(1) : "x");

export function themeShareCode(theme: CustomTheme): string {
  const t = normalizeTheme(theme);
  return `KAV2-${t.base[0]}-${t.accent.slice(1)}-${t.tint}-${t.warmth}-${t.depth}-${hexOrX(t.success)}-${hexOrX(t.danger)}`;
}

const CODE2 = /^KAV2-([dl])-([0-9a-f]{6})-(\d{1,3})-(-?\d{1,3})-(\d{1,3})-([0-9a-f]{6}|x)-([0-9a-f]{6}|x)$/i;
const CODE1 = /^KAV-([dl])-([0-9a-f]{6})-(\d{1,3})$/i;

export function parseThemeShareCode(text: string): CustomTheme | null {
  const s = text.trim();
  const m = CODE2.exec(s);
  const colour = (v: string) => (v.toLowerCase() === "x" ? null : `#${v}`);
  if (m) {
    return normalizeTheme({
      base: m[1]!.toLowerCase() === "l" ? "light" : "dark",
      accent: m[2],
      tint: m[3],
      warmth: m[4],
      depth: m[5],
      success: colour(m[6]!),
      danger: colour(m[7]!),
    });
  }
  const old = CODE1.exec(s);
  if (old)
    return normalizeTheme({
      base: old[1]!.toLowerCase() === "l" ? "light" : "dark",
      accent: old[2],
      tint: old[3],
    });
  return null;
}

const between = (lo: number, hi: number, random: () => number) => lo + (hi - lo) * random();

export function randomTheme(base: Base = "dark", random: () => number = Math.random): CustomTheme {
  const l = base === "dark" ? between(0.64, 0.76, random) : between(0.55, 0.66, random);
  const accent = gamutMap([l, between(0.11, 0.19, random), between(0, 360, random)]);
  return normalizeTheme({
    base,
    accent,
    tint: between(10, 60, random),
    warmth: between(-60, 60, random),
    depth: between(30, 75, random),
    success: null,
    danger: null,
  });
}

// ---------------------------------------------------------------------------------------------
// Applying

const STYLE_ID = "kavrel-custom-theme";
const LOOSE_VARS = new Set(["--dim", "--faint", "--line"]);

const declarations = (entries: [string, string][]) => entries.map(([k, v]) => `  ${k}: ${v};`).join("\n");

export function customThemeCss(vars: ThemeVars): string {
  const entries = Object.entries(vars);
  const strict = entries.filter(([k]) => !LOOSE_VARS.has(k));
  const loose = entries.filter(([k]) => LOOSE_VARS.has(k));
  return (
    `:root[data-theme="custom"] {\n${declarations(strict)}\n}\n` +
    `:root[data-theme="custom"]:not(.high-contrast) {\n${declarations(loose)}\n}\n`
  );
}

export function applyCustomTheme(theme: CustomTheme): void {
  let style = document.getElementById(STYLE_ID) as HTMLStyleElement | null;
  if (!style) {
    style = document.createElement("style");
    style.id = STYLE_ID;
    document.head.appendChild(style);
  }
  style.textContent = customThemeCss(deriveThemeVars(theme));
}

/** The map as an inline style object, for previews. */
export function toInlineStyle(vars: ThemeVars): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(vars)) out[k === "color-scheme" ? "colorScheme" : k] = v;
  return out;
}

export const THEME_NAMES = ["dark", "light", "pink", "blue", "custom", "auto"] as const;
export type ThemeName = (typeof THEME_NAMES)[number];
const BUILT_IN = new Set(["dark", "light", "pink", "blue", "custom"]);

const THEME_KEY = "kavrel.theme";
const CUSTOM_KEY = "kavrel.theme.custom";
const SAVED_KEY = "kavrel.theme.saved";
const PAIR_KEY = "kavrel.theme.autoPair";
const FONT_KEY = "kavrel.theme.font";

export function storedThemeName(): ThemeName {
  const v = readText(THEME_KEY);
  return (THEME_NAMES as readonly string[]).includes(v ?? "") ? (v as ThemeName) : "auto";
}

export const storedCustom = (): CustomTheme => normalizeTheme(readJson(CUSTOM_KEY, DEFAULT_THEME, "object"));

export function storedSaved(): SavedTheme[] {
  return readJson<unknown[]>(SAVED_KEY, [], "array")
    .filter(
      (e): e is Record<string, unknown> =>
        typeof e === "object" && e !== null && typeof (e as { id?: unknown }).id === "string",
    )
    .map((e) => ({
      ...normalizeTheme(e),
      id: e.id as string,
      name: typeof e.name === "string" && e.name ? e.name.slice(0, 40) : "Untitled",
    }));
}

export interface AutoPair {
  light: string;
  dark: string;
}

const pairValue = (v: unknown, fallback: string) =>
  typeof v === "string" && v.length > 0 && v.length < 60 ? v : fallback;

export function storedAutoPair(): AutoPair {
  const v = readJson<Record<string, unknown>>(PAIR_KEY, {}, "object");
  return { light: pairValue(v.light, "light"), dark: pairValue(v.dark, "dark") };
}

const systemPrefersLight = () =>
  typeof matchMedia === "function" && matchMedia("(prefers-color-scheme: light)").matches;

export interface ResolvedTheme {
  name: "dark" | "light" | "pink" | "blue" | "custom";
  custom: CustomTheme | null;
}

export function resolveTheme(name: string, custom?: CustomTheme): ResolvedTheme {
  let n = name;
  let theme = custom;
  const scheme = systemPrefersLight() ? "light" : "dark";
  if (n === "auto") n = storedAutoPair()[scheme];
  if (n.startsWith("saved:")) {
    const saved = storedSaved().find((s) => s.id === n.slice(6));
    if (saved) {
      n = "custom";
      theme = saved;
    } else n = scheme;
  } else {
    // An auto pair may name a preset of the builder.
    const p = PRESETS.find((x) => x.name === n);
    if (p) {
      n = "custom";
      theme = p;
    }
  }
  if (!BUILT_IN.has(n)) n = "dark";
  if (n !== "custom") return { name: n as ResolvedTheme["name"], custom: null };
  return { name: "custom", custom: normalizeTheme(theme ?? storedCustom()) };
}

/** Re-applies the backdrop after a scheme change; the backdrop module installs it. */
let backdropHook: () => void = () => {};
export function setBackdropHook(hook: () => void): void {
  backdropHook = hook;
}

let followingSystem: MediaQueryList | null = null;
const onSystemScheme = () => {
  if (storedThemeName() === "auto") applyTheme("auto");
};

export function applyTheme(name: string, custom?: CustomTheme): ResolvedTheme {
  const resolved = resolveTheme(name, custom);
  if (resolved.custom) applyCustomTheme(resolved.custom);
  document.documentElement.setAttribute("data-theme", resolved.name);
  backdropHook();
  if (!followingSystem && typeof matchMedia === "function") {
    followingSystem = matchMedia("(prefers-color-scheme: light)");
    followingSystem.addEventListener?.("change", onSystemScheme);
  }
  return resolved;
}

// ---------------------------------------------------------------------------------------------
// Fonts

// Each stack ends in the CJK font the set-up installs: the shipped font files hold only Latin
// letters, and titles are often Japanese.
export const FONTS = [
  {
    value: "zen",
    label: "Kavrel",
    stack: '"Zen Kaku Gothic New", system-ui, "Noto Sans CJK JP", sans-serif',
  },
  {
    value: "system",
    label: "System",
    stack: 'system-ui, -apple-system, "Segoe UI", Roboto, "Noto Sans CJK JP", sans-serif',
  },
  {
    value: "rounded",
    label: "Rounded",
    stack:
      'ui-rounded, "SF Pro Rounded", "Hiragino Maru Gothic ProN", "Arial Rounded MT Bold", "Nunito", system-ui, "Noto Sans CJK JP", sans-serif',
  },
  {
    value: "serif",
    label: "Serif",
    stack: 'ui-serif, "New York", "Iowan Old Style", Georgia, "Times New Roman", "Noto Serif CJK JP", serif',
  },
  {
    value: "mono",
    label: "Mono",
    stack: '"JetBrains Mono", ui-monospace, "Noto Sans Mono CJK JP", monospace',
  },
] as const;

export type FontValue = (typeof FONTS)[number]["value"];

export function storedFont(): FontValue {
  const v = readText(FONT_KEY);
  return FONTS.some((f) => f.value === v) ? (v as FontValue) : "zen";
}

export function applyFont(value: string): void {
  const font = FONTS.find((f) => f.value === value) ?? FONTS[0];
  document.documentElement.style.setProperty("--font-ui", font.stack);
}

// ---------------------------------------------------------------------------------------------
// Accessibility

const SCALE_KEY = "kavrel.a11y.uiScale";
const MOTION_KEY = "kavrel.a11y.reduceMotion";
const CONTRAST_KEY = "kavrel.a11y.contrast";

export function clampScale(value: unknown): number {
  return normalizeNumber(value, 100, 80, 150);
}

let motionQuery: MediaQueryList | null = null;

export function applyAccessibility(): void {
  const root = document.documentElement;
  const scale = clampScale(readText(SCALE_KEY));
  const app = document.getElementById("root");
  if (app) app.style.zoom = scale === 100 ? "" : `${scale}%`;
  const stored = readText(MOTION_KEY);
  if (!motionQuery && typeof matchMedia === "function") {
    motionQuery = matchMedia("(prefers-reduced-motion: reduce)");
    motionQuery.addEventListener?.("change", () => applyAccessibility());
  }
  const reduce = stored === "1" ? true : stored === "0" ? false : (motionQuery?.matches ?? false);
  root.classList.toggle("reduce-motion", reduce);
  root.classList.toggle("high-contrast", readText(CONTRAST_KEY) === "1");
}

export function setUiScale(percent: unknown): number {
  const v = clampScale(percent);
  writeText(SCALE_KEY, String(v));
  applyAccessibility();
  return v;
}

export function setReduceMotion(on: boolean | null): void {
  if (on === null) removeKey(MOTION_KEY);
  else writeText(MOTION_KEY, on ? "1" : "0");
  applyAccessibility();
}

export function setHighContrast(on: boolean): void {
  if (on) writeText(CONTRAST_KEY, "1");
  else removeKey(CONTRAST_KEY);
  applyAccessibility();
}

// ---------------------------------------------------------------------------------------------
// Theme state for the settings page

export function setTheme(name: string): ThemeName {
  const n = (THEME_NAMES as readonly string[]).includes(name) ? (name as ThemeName) : "dark";
  writeText(THEME_KEY, n);
  applyTheme(n);
  return n;
}

export function setCustom(theme: unknown): CustomTheme {
  const t = normalizeTheme(theme);
  writeJson(CUSTOM_KEY, t);
  applyTheme(storedThemeName());
  return t;
}

export function setSaved(list: SavedTheme[]): SavedTheme[] {
  writeJson(SAVED_KEY, list);
  applyTheme(storedThemeName());
  return storedSaved();
}

export function setAutoPair(pair: AutoPair): AutoPair {
  writeJson(PAIR_KEY, pair);
  applyTheme(storedThemeName());
  return storedAutoPair();
}

export function setFont(value: string): FontValue {
  const v = FONTS.some((f) => f.value === value) ? (value as FontValue) : "zen";
  writeText(FONT_KEY, v);
  applyFont(v);
  return v;
}

/** A new id for a saved theme: 8 random base-36 characters. */
export function newThemeId(random: () => number = Math.random): string {
  let id = "";
  for (let i = 0; i < 8; i++) id += Math.floor(random() * 36).toString(36);
  return id;
}

/** Font, then theme, then the accessibility classes: before the first render. */
export function applyStoredAppearance(): void {
  applyFont(storedFont());
  applyTheme(storedThemeName());
  applyAccessibility();
}
