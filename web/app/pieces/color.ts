// Colour maths for the theme: sRGB <-> OKLab/OKLCH, gamut mapping by chroma reduction, WCAG
// contrast, and a lightness search that reaches a contrast minimum. Colours are "#rrggbb" texts.

export type Rgb = [number, number, number];
export type Lch = [number, number, number];

/** "#rgb" or "#rrggbb" (the "#" optional) as channels 0..1; null for anything else. */
export function parseHex(colour: string): Rgb | null {
  let hex = colour.trim().replace(/^#/, "").toLowerCase();
  if (/^[0-9a-f]{3}$/.test(hex)) hex = hex.replace(/./g, (c) => c + c);
  if (!/^[0-9a-f]{6}/.test(hex)) return null;
  return [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255) as Rgb;
}

const rgbOf = (colour: string): Rgb => parseHex(colour) ?? [0, 0, 0];

const byte = (v: number) =>
  Math.round(Math.min(1, Math.max(0, v)) * 255)
    .toString(16)
    .padStart(2, "0");

export const toHex = ([r, g, b]: Rgb): string => `#${byte(r)}${byte(g)}${byte(b)}`;

const toLinear = (c: number) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
const fromLinear = (c: number) =>
  c <= 0.0031308 ? 12.92 * c : 1.055 * Math.sign(c) * Math.abs(c) ** (1 / 2.4) - 0.055;

export function rgbToOklch(rgb: Rgb): Lch {
  const [r, g, b] = rgb.map(toLinear) as Rgb;
  const l = Math.cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const m = Math.cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const s = Math.cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  const L = 0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s;
  const A = 1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s;
  const B = 0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s;
  const C = Math.hypot(A, B);
  const H = C < 1e-9 ? 0 : ((Math.atan2(B, A) * 180) / Math.PI + 360) % 360;
  return [L, C, H];
}

/** OKLCH to sRGB channels, not clamped (outside 0..1 when out of gamut). */
export function oklchToRgb([L, C, H]: Lch): Rgb {
  const h = (H * Math.PI) / 180;
  const A = C * Math.cos(h);
  const B = C * Math.sin(h);
  const l = (L + 0.3963377774 * A + 0.2158037573 * B) ** 3;
  const m = (L - 0.1055613458 * A - 0.0638541728 * B) ** 3;
  const s = (L - 0.0894841775 * A - 1.291485548 * B) ** 3;
  const r = 4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s;
  const g = -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s;
  const b = -0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s;
  return [fromLinear(r), fromLinear(g), fromLinear(b)];
}

export const oklch = (colour: string): Lch => rgbToOklch(rgbOf(colour));

const inGamut = (rgb: Rgb) => rgb.every((c) => c >= -0.0001 && c <= 1.0001);

/** The colour with its chroma reduced (by 0.88 a step, 24 steps at most) until it fits sRGB. */
export function gamutMap([L, C, H]: Lch): string {
  let chroma = C;
  for (let i = 0; i < 24; i++) {
    const rgb = oklchToRgb([L, chroma, H]);
    if (inGamut(rgb)) return toHex(rgb);
    chroma *= 0.88;
  }
  return toHex(oklchToRgb([L, 0, H]));
}

export function luminance(colour: string): number {
  const [r, g, b] = rgbOf(colour).map(toLinear) as Rgb;
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrast(a: string, b: string): number {
  const la = luminance(a);
  const lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

export function mix(a: string, b: string, t: number): string {
  const x = rgbOf(a);
  const y = rgbOf(b);
  return toHex([0, 1, 2].map((i) => x[i]! + (y[i]! - x[i]!) * t) as Rgb);
}

export const withAlpha = (colour: string, a: number): string =>
  toHex(rgbOf(colour)) +
  Math.round(Math.min(1, Math.max(0, a)) * 255)
    .toString(16)
    .padStart(2, "0");

/** Moves the colour's lightness (0.01 a step) until it reaches `minimum` on every background. */
export function ensureContrast(
  colour: string,
  backgrounds: readonly string[],
  minimum: number,
  direction: 1 | -1,
): string {
  const [l0, c, h] = oklch(colour);
  let l = l0;
  for (let i = 0; i < 100; i++) {
    const candidate = gamutMap([l, c, h]);
    if (backgrounds.every((bg) => contrast(candidate, bg) >= minimum)) return candidate;
    l = Math.min(1, Math.max(0, l + 0.01 * direction));
  }
  return direction === 1 ? "#ffffff" : "#000000";
}

/** Keeps chroma and hue; spreads the lightness away from the reference's by `factor`. */
export function reLighten(colour: string, reference: string, factor: number): string {
  const [l, c, h] = oklch(colour);
  const [refL] = oklch(reference);
  return gamutMap([refL + (l - refL) * factor, c, h]);
}
