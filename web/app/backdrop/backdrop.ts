// The backdrop picture behind the whole interface: stored as a JPEG in the indexed database,
// darkened or lightened to the scheme, under a scrim strong enough for legible text, with an
// optional glass look of the surfaces.
import { contrast, mix, parseHex, rgbToOklch, toHex } from "../pieces/color";
import { dbGet, dbPut, readJson, removeKey, writeJson } from "../bridge/storage";
import { setBackdropHook } from "../theme/theme";
import { extractPalette, pixelRgb, samplePixels, type Pixel } from "./palette";
import "./backdrop.css";

export interface BackdropSettings {
  on: boolean;
  strength: number;
  blur: number;
  position: "top" | "center" | "bottom";
  glass: boolean;
}

export interface BackdropStats {
  samples: string[];
  lightness: number;
  palette: string[];
}

const SETTINGS_KEY = "kavrel.theme.backdrop";
const STATS_KEY = "kavrel.theme.backdrop.stats";
const IMAGE_KEY = "theme.backdrop.image";
const ELEMENT_ID = "kavrel-backdrop";

export const DEFAULT_BACKDROP: BackdropSettings = {
  on: false,
  strength: 40,
  blur: 6,
  position: "center",
  glass: false,
};

const intIn = (v: unknown, lo: number, hi: number, fallback: number) =>
  typeof v === "number" && Number.isFinite(v) ? Math.min(hi, Math.max(lo, Math.round(v))) : fallback;

export function normalizeBackdrop(value: unknown): BackdropSettings {
  const v = value && typeof value === "object" ? (value as Record<string, unknown>) : {};
  const d = DEFAULT_BACKDROP;
  return {
    on: typeof v.on === "boolean" ? v.on : d.on,
    strength: intIn(v.strength, 0, 100, d.strength),
    blur: intIn(v.blur, 0, 30, d.blur),
    position:
      v.position === "top" || v.position === "bottom" || v.position === "center" ? v.position : d.position,
    glass: typeof v.glass === "boolean" ? v.glass : d.glass,
  };
}

export const storedBackdrop = (): BackdropSettings => normalizeBackdrop(readJson(SETTINGS_KEY, {}, "object"));

/** Stores the settings and shows the backdrop as they say. */
export function setBackdrop(settings: BackdropSettings): BackdropSettings {
  const s = normalizeBackdrop(settings);
  writeJson(SETTINGS_KEY, s);
  void applyBackdrop(s);
  return s;
}

export function storedBackdropStats(): BackdropStats | null {
  const s = readJson<Record<string, unknown> | null>(STATS_KEY, null, "object");
  if (!s || !Array.isArray(s.samples)) return null;
  return {
    samples: s.samples.filter((x): x is string => typeof x === "string"),
    lightness: typeof s.lightness === "number" ? s.lightness : 0.5,
    palette: Array.isArray(s.palette) ? s.palette.filter((x): x is string => typeof x === "string") : [],
  };
}

// ---------------------------------------------------------------------------------------------
// The picture and its scheme-adjusted copies

const urls: Partial<Record<"dark" | "light", string>> = {};

function dropCachedPictures(): void {
  for (const k of ["dark", "light"] as const) {
    const u = urls[k];
    if (u) URL.revokeObjectURL(u);
    delete urls[k];
  }
}

const darkScheme = () => getComputedStyle(document.documentElement).colorScheme !== "light";

/** A channel as the adjusted picture shows it: toward black on a dark scheme, white on a light one. */
export const adjustChannel = (v: number, dark: boolean) => (dark ? v * 0.3 : 255 - (255 - v) * 0.3);

function canvasBlob(canvas: HTMLCanvasElement, quality: number): Promise<Blob> {
  return new Promise((resolve, reject) =>
    canvas.toBlob((b) => (b ? resolve(b) : reject(new Error("encode failed"))), "image/jpeg", quality),
  );
}

export async function setBackdropImage(file: Blob): Promise<BackdropStats> {
  const bitmap = await createImageBitmap(file);
  const scale = Math.min(1, 2400 / Math.max(bitmap.width, bitmap.height, 1));
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, Math.round(bitmap.width * scale));
  canvas.height = Math.max(1, Math.round(bitmap.height * scale));
  canvas.getContext("2d")!.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
  const jpeg = await canvasBlob(canvas, 0.86);
  await dbPut(IMAGE_KEY, jpeg);
  const pixels = (await samplePixels(jpeg, 32)) ?? [];
  const stats = backdropStatsOf(pixels);
  writeJson(STATS_KEY, stats);
  dropCachedPictures();
  return stats;
}

export function backdropStatsOf(pixels: readonly Pixel[]): BackdropStats {
  const step = Math.max(1, Math.floor(pixels.length / 256));
  const samples: string[] = [];
  for (let i = 0; i < pixels.length; i += step) samples.push(toHex(pixelRgb(pixels[i]!)));
  const lightness = pixels.length
    ? pixels.reduce((n, p) => n + rgbToOklch(pixelRgb(p))[0], 0) / pixels.length
    : 0.5;
  return { samples, lightness, palette: extractPalette(pixels, 5) };
}

export async function removeBackdropImage(): Promise<void> {
  try {
    await dbPut(IMAGE_KEY, null);
  } catch {
    // nothing stored, nothing to remove
  }
  removeKey(STATS_KEY);
  dropCachedPictures();
}

export async function backdropImageUrl(dark = darkScheme()): Promise<string> {
  const scheme = dark ? "dark" : "light";
  if (urls[scheme]) return urls[scheme]!;
  const blob = await dbGet<Blob>(IMAGE_KEY).catch(() => null);
  if (!(blob instanceof Blob)) return "";
  const bitmap = await createImageBitmap(blob);
  const canvas = document.createElement("canvas");
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  const ctx = canvas.getContext("2d")!;
  ctx.drawImage(bitmap, 0, 0);
  const img = ctx.getImageData(0, 0, canvas.width, canvas.height);
  for (let i = 0; i < img.data.length; i += 4)
    for (let c = 0; c < 3; c++) img.data[i + c] = adjustChannel(img.data[i + c]!, dark);
  ctx.putImageData(img, 0, 0);
  const url = URL.createObjectURL(await canvasBlob(canvas, 0.88));
  urls[scheme] = url;
  return url;
}

// ---------------------------------------------------------------------------------------------
// Scrim

export interface ScrimColours {
  bg: string;
  texts: string[];
  dark: boolean;
}

function rootColours(): ScrimColours {
  const style = getComputedStyle(document.documentElement);
  const v = (name: string) => style.getPropertyValue(name).trim();
  const text = (name: string) =>
    parseHex(v(name)) ? v(name) : parseHex(v("--text")) ? v("--text") : "#ffffff";
  return { bg: v("--bg"), texts: [text("--faint"), text("--accent-text")], dark: darkScheme() };
}

const LEGIBLE = 4.6;

/** The least opacity of `--bg` over the picture at which both text colours stay legible. */
export function backdropScrim(stats: BackdropStats | null, colours: ScrimColours = rootColours()): number {
  if (!stats || stats.samples.length === 0) return 0;
  if (!parseHex(colours.bg)) return 0.6;
  let needed = 0;
  for (const raw of stats.samples) {
    const rgb = parseHex(raw);
    if (!rgb) continue;
    const sample = toHex(rgb.map((c) => adjustChannel(c * 255, colours.dark) / 255) as typeof rgb);
    for (const text of colours.texts) {
      if (contrast(text, sample) >= LEGIBLE) continue;
      let lo = 0;
      let hi = 1;
      for (let i = 0; i < 14; i++) {
        const mid = (lo + hi) / 2;
        if (contrast(text, mix(sample, colours.bg, mid)) >= LEGIBLE) hi = mid;
        else lo = mid;
      }
      needed = Math.max(needed, hi);
    }
  }
  return Math.min(1, needed);
}

export const scrimOpacity = (scrim: number, strength: number) => Math.max(scrim, 1 - strength / 100);

// ---------------------------------------------------------------------------------------------
// Applying

export function setGlass(on: boolean): void {
  const root = document.documentElement;
  for (const v of ["--card", "--card2", "--chrome", "--line"]) root.style.removeProperty(v);
  root.classList.toggle("glass", on);
  if (!on) return;
  const style = getComputedStyle(root);
  const text = style.getPropertyValue("--text").trim() || "#ffffff";
  const glassOf = (colour: string, pct: number) => `color-mix(in srgb, ${colour} ${pct}%, transparent)`;
  root.style.setProperty("--card", glassOf(style.getPropertyValue("--card").trim(), 38));
  root.style.setProperty("--card2", glassOf(style.getPropertyValue("--card2").trim(), 50));
  root.style.setProperty("--chrome", glassOf(style.getPropertyValue("--panel").trim(), 50));
  root.style.setProperty("--line", glassOf(text, 14));
}

function removeBackdropElement(): void {
  document.documentElement.classList.remove("has-backdrop");
  setGlass(false);
  document.getElementById(ELEMENT_ID)?.remove();
}

let generation = 0;

export async function applyBackdrop(settings: BackdropSettings = storedBackdrop()): Promise<void> {
  const mine = ++generation;
  const url = settings.on ? await backdropImageUrl().catch(() => "") : "";
  if (mine !== generation) return;
  if (!settings.on || !url) {
    removeBackdropElement();
    return;
  }
  let el = document.getElementById(ELEMENT_ID);
  if (!el) {
    el = document.createElement("div");
    el.id = ELEMENT_ID;
    el.setAttribute("aria-hidden", "true");
    el.innerHTML = '<div class="bd-img"></div><div class="bd-scrim"></div>';
    document.body.prepend(el);
  } else if (document.body.firstElementChild !== el) document.body.prepend(el);
  const img = el.querySelector<HTMLElement>(".bd-img")!;
  img.style.backgroundImage = `url("${url}")`;
  img.style.backgroundPosition = `center ${settings.position}`;
  img.style.filter = settings.blur > 0 ? `blur(${settings.blur}px)` : "none";
  const scrim = el.querySelector<HTMLElement>(".bd-scrim")!;
  scrim.style.opacity = String(scrimOpacity(backdropScrim(storedBackdropStats()), settings.strength));
  document.documentElement.classList.add("has-backdrop");
  setGlass(settings.glass);
}

/** Re-applied after every theme change, since the adjusted picture follows the scheme. */
export function installBackdrop(): void {
  setBackdropHook(() => void applyBackdrop());
  void applyBackdrop();
}
