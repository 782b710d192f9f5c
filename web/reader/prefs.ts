// The reader's stored preferences (layout, direction, fit, zoom, background, bubble order): each
// series' own, then the global ones, then the defaults, each value checked before it is used.
import { seriesKey, type ProgressSeries } from "../app/model/progress";
import { readJson, readText } from "../app/bridge/storage";

export type ReaderMode = "single" | "double" | "webtoon";
export type ReaderDirection = "ltr" | "rtl";
export type ReaderFit = "page" | "width";
export type BubbleOrder = "rtl" | "ltr";

export interface ReaderSeries extends ProgressSeries {
  path?: string | null;
}

export interface ReaderPrefs {
  mode: ReaderMode;
  direction: ReaderDirection;
  fit: ReaderFit;
  zoom: number;
  bg: string;
  bubbleOrder: BubbleOrder;
}

export const MODES: readonly ReaderMode[] = ["single", "double", "webtoon"];
const BG_COLOUR = /^#[0-9a-fA-F]{6}$/;
export const BG_PRESETS = ["default", "black", "gray", "sepia", "light"] as const;

export const validBg = (v: unknown): v is string =>
  typeof v === "string" && ((BG_PRESETS as readonly string[]).includes(v) || BG_COLOUR.test(v));
export const validZoom = (v: unknown): v is number => typeof v === "number" && v >= 0.5 && v <= 3;

const PREF_CHECKS: { [K in keyof ReaderPrefs]: (v: unknown) => boolean } = {
  mode: (v) => MODES.includes(v as ReaderMode),
  direction: (v) => v === "ltr" || v === "rtl",
  fit: (v) => v === "page" || v === "width",
  zoom: validZoom,
  bg: validBg,
  bubbleOrder: (v) => v === "rtl" || v === "ltr",
};

const DEFAULTS: ReaderPrefs = {
  mode: "single",
  direction: "ltr",
  fit: "page",
  zoom: 1,
  bg: "default",
  bubbleOrder: "rtl",
};

export const seriesPrefsKey = (series: ReaderSeries | null) => `kavrel.reader.series.${seriesKey(series)}`;

function globalPref<K extends keyof ReaderPrefs>(name: K): unknown {
  if (name === "bubbleOrder") return undefined; // kept per series only
  const text = readText(`kavrel.reader.${name}`);
  if (text === null) return undefined;
  return name === "zoom" ? Number(text) : text;
}

/** The series' own field, then the global key, then the default. */
export function readPrefs(series: ReaderSeries | null): ReaderPrefs {
  const own = seriesKey(series)
    ? readJson<Record<string, unknown>>(seriesPrefsKey(series), {}, "object")
    : {};
  const out = { ...DEFAULTS } as Record<string, unknown>;
  for (const name of Object.keys(DEFAULTS) as (keyof ReaderPrefs)[]) {
    const check = PREF_CHECKS[name];
    if (check(own[name])) out[name] = own[name];
    else if (check(globalPref(name))) out[name] = globalPref(name);
  }
  return out as unknown as ReaderPrefs;
}
