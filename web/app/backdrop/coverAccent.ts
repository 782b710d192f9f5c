// Cover colours: the accent a series' cover gives, remembered for the run and across runs (the
// 400 newest), and the theme variables a view sets on itself to follow it.
import { useEffect, useState } from "react";

import { dispatchAppEvent, onAppEvent } from "../bridge/appEvents";
import { ensureContrast, mix, parseHex } from "../pieces/color";
import { readJson, readText, writeFlag, writeJson } from "../bridge/storage";
import { dominantColour } from "./palette";

const ON_KEY = "kavrel.theme.coverColours";
const CACHE_KEY = "kavrel.coverAccents";
export const ACCENT_LIMIT = 400;

export interface AccentSeries {
  id?: string | null;
  path?: string | null;
  title?: string | null;
  coverImage?: string | null;
  coverFallback?: string | null;
}

export type AccentMode = "accent" | "page";
export type AccentVars = Record<string, string>;

export const coverAccentsOn = (): boolean => readText(ON_KEY) !== "0";

export function setCoverAccentsOn(on: boolean): void {
  writeFlag(ON_KEY, on);
  dispatchAppEvent("kavrel:cover-colours");
}

export const accentKey = (s: AccentSeries): string =>
  `${s.id || s.path || s.title || ""}|${s.coverImage || ""}`;

const memory = new Map<string, string>();

const storedAccents = (): Record<string, string> => readJson<Record<string, string>>(CACHE_KEY, {}, "object");

/** Stores the key as the newest, keeping the 400 newest. */
function remember(key: string, colour: string): void {
  memory.set(key, colour);
  const stored = storedAccents();
  delete stored[key];
  const keys = [...Object.keys(stored), key].slice(-ACCENT_LIMIT);
  const next: Record<string, string> = {};
  for (const k of keys) next[k] = k === key ? colour : stored[k]!;
  writeJson(CACHE_KEY, next);
}

/** The accent already known for the series, without sampling anything. */
export function knownAccent(s: AccentSeries): string | null {
  return memory.get(accentKey(s)) ?? null;
}

const pending = new Map<string, Promise<string | null>>();

export function resolveCoverAccent(s: AccentSeries, sample = dominantColour): Promise<string | null> {
  const key = accentKey(s);
  const known = memory.get(key);
  if (known) return Promise.resolve(known);
  const stored = storedAccents()[key];
  if (typeof stored === "string" && parseHex(stored)) {
    remember(key, stored);
    return Promise.resolve(stored);
  }
  const running = pending.get(key);
  if (running) return running;
  const work = (async () => {
    let colour: string | null = null;
    if (s.coverFallback) colour = await sample(s.coverFallback);
    if (!colour && s.coverImage) colour = await sample(s.coverImage);
    if (colour) remember(key, colour);
    return colour;
  })().finally(() => pending.delete(key));
  pending.set(key, work);
  return work;
}

/** The theme variables that make a view follow the colour; null for a colour that is not one. */
export function accentOverrides(
  colour: string,
  vars: AccentVars,
  dark: boolean,
  mode: AccentMode = "accent",
): AccentVars | null {
  if (!parseHex(colour)) return null;
  const dir: 1 | -1 = dark ? 1 : -1;
  const out: AccentVars = {};
  const surface = (name: string) => {
    const v = vars[name];
    if (!v || !parseHex(v)) return null;
    if (mode !== "page") return v;
    const tinted = mix(v, colour, dark ? 0.07 : 0.09);
    out[name] = tinted;
    return tinted;
  };
  const [bg, panel, card, card2] = ["--bg", "--panel", "--card", "--card2"].map(surface);
  const surfaces = [bg, panel, card, card2].filter((x): x is string => !!x);
  if (mode === "accent" && vars["--reader-bg"] && parseHex(vars["--reader-bg"]))
    surfaces.push(vars["--reader-bg"]);
  const firstThree = surfaces.slice(0, 3);
  const accentCard = card ? mix(card, colour, 0.14) : null;
  out["--accent"] = ensureContrast(colour, firstThree, 3, dir);
  out["--accent-text"] = ensureContrast(colour, accentCard ? [...surfaces, accentCard] : surfaces, 4.5, dir);
  out["--accent-solid"] = ensureContrast(colour, ["#ffffff"], 4.5, -1);
  if (mode === "page") {
    const text = (name: string, minimum: number) => {
      const v = vars[name];
      if (v && parseHex(v)) out[name] = ensureContrast(v, surfaces, minimum, dir);
    };
    text("--text", 7);
    text("--dim", 4.5);
    text("--faint", 4.5);
    out["--cover-glow"] = colour;
  }
  return out;
}

const THEME_VARS = ["--bg", "--panel", "--card", "--card2", "--reader-bg", "--text", "--dim", "--faint"];

function rootVars(): { vars: AccentVars; dark: boolean } {
  const style = getComputedStyle(document.documentElement);
  const vars: AccentVars = {};
  for (const v of THEME_VARS) vars[v] = style.getPropertyValue(v).trim();
  return { vars, dark: style.colorScheme !== "light" };
}

/** The overrides for the series from what is known now; nothing while off or without a colour. */
export function seriesAccent(
  series: AccentSeries | null | undefined,
  mode: AccentMode = "accent",
): AccentVars | undefined {
  if (!series || !coverAccentsOn()) return undefined;
  const colour = knownAccent(series);
  if (!colour) return undefined;
  const { vars, dark } = rootVars();
  return accentOverrides(colour, vars, dark, mode) ?? undefined;
}

/** seriesAccent kept current: resolved on first use and recomputed on every change that matters. */
export function useSeriesAccent(
  series: AccentSeries | null | undefined,
  mode: AccentMode = "accent",
): AccentVars | undefined {
  const [tick, setTick] = useState(0);
  const on = coverAccentsOn();
  const key = series && on ? accentKey(series) + "|" + (series.coverFallback ?? "") : "";
  useEffect(() => {
    if (!series || !on) return;
    let live = true;
    void resolveCoverAccent(series).then(() => live && setTick((t) => t + 1));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  useEffect(() => {
    const bump = () => setTick((t) => t + 1);
    const stops = [onAppEvent("kavrel:cover-colours", bump), onAppEvent("kavrel:settings-synced", bump)];
    const themeWatch = new MutationObserver(bump);
    themeWatch.observe(document.documentElement, {
      attributes: true,
      attributeFilter: ["class", "style", "data-theme"],
    });
    return () => {
      stops.forEach((s) => s());
      themeWatch.disconnect();
    };
  }, []);
  void tick;
  return seriesAccent(series, mode);
}

export function resetAccentsForTests(): void {
  memory.clear();
  pending.clear();
}
