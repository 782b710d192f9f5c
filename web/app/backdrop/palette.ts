// Colours from pictures: a small sample of a picture's pixels and the palette of its most
// colourful hues, as the backdrop and the cover accents use them.
import { gamutMap, rgbToOklch, type Rgb } from "../pieces/color";

/** A pixel's channels, 0 to 255. */
export type Pixel = [number, number, number];

const LOAD_TIMEOUT = 10_000;

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.crossOrigin = "anonymous";
    const timer = setTimeout(() => {
      img.src = "";
      reject(new Error("image load timed out"));
    }, LOAD_TIMEOUT);
    img.onload = () => {
      clearTimeout(timer);
      resolve(img);
    };
    img.onerror = () => {
      clearTimeout(timer);
      reject(new Error("image failed to load"));
    };
    img.src = url;
  });
}

/** A cross-origin address gets "cx=1", so a cached copy fetched without CORS is not reused. */
export function sampleAddress(url: string): string {
  if (url.startsWith("blob:") || url.startsWith("data:")) return url;
  return url + (url.includes("?") ? "&" : "?") + "cx=1";
}

/** Every opaque pixel of the picture drawn with its longer side `size` pixels long; null on failure. */
export async function samplePixels(source: Blob | string, size = 48): Promise<Pixel[] | null> {
  try {
    const image: CanvasImageSource & { width: number; height: number } =
      typeof source === "string" ? await loadImage(sampleAddress(source)) : await createImageBitmap(source);
    const scale = size / Math.max(image.width, image.height, 1);
    const w = Math.max(1, Math.round(image.width * scale));
    const h = Math.max(1, Math.round(image.height * scale));
    const canvas = document.createElement("canvas");
    canvas.width = w;
    canvas.height = h;
    const ctx = canvas.getContext("2d", { willReadFrequently: true });
    if (!ctx) return null;
    ctx.drawImage(image, 0, 0, w, h);
    const data = ctx.getImageData(0, 0, w, h).data;
    const out: Pixel[] = [];
    for (let i = 0; i < data.length; i += 4)
      if (data[i + 3]! > 200) out.push([data[i]!, data[i + 1]!, data[i + 2]!]);
    return out;
  } catch {
    return null;
  }
}

export const pixelRgb = (p: Pixel): Rgb => [p[0] / 255, p[1] / 255, p[2] / 255];

const circular = (a: number, b: number) => {
  const d = Math.abs(a - b) % 360;
  return d > 180 ? 360 - d : d;
};

/** Up to `count` colours of distinct hues, the most colourful and frequent first. */
export function extractPalette(pixels: readonly Pixel[], count = 5): string[] {
  const buckets = new Map<number, { n: number; l: number; c: number; x: number; y: number }>();
  for (const p of pixels) {
    const [L, C, H] = rgbToOklch(pixelRgb(p));
    if (C < 0.04 || L < 0.2 || L > 0.96) continue;
    const key = Math.round(H / 15);
    const b = buckets.get(key) ?? { n: 0, l: 0, c: 0, x: 0, y: 0 };
    const rad = (H * Math.PI) / 180;
    b.n++;
    b.l += L;
    b.c += C;
    b.x += Math.cos(rad);
    b.y += Math.sin(rad);
    buckets.set(key, b);
  }
  const ranked = [...buckets.values()]
    .map((b) => {
      const c = b.c / b.n;
      return {
        l: b.l / b.n,
        c,
        h: ((Math.atan2(b.y, b.x) * 180) / Math.PI + 360) % 360,
        score: Math.sqrt(b.n) * c,
      };
    })
    .sort((a, b) => b.score - a.score);
  const taken: typeof ranked = [];
  for (const b of ranked) {
    if (taken.length >= count) break;
    if (taken.every((t) => circular(t.h, b.h) >= 25)) taken.push(b);
  }
  const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
  return taken.map((b) => gamutMap([clamp(b.l, 0.58, 0.78), clamp(b.c * 1.15, 0.1, 0.2), b.h]));
}

export async function dominantColour(source: Blob | string): Promise<string | null> {
  const pixels = await samplePixels(source);
  return pixels ? (extractPalette(pixels, 1)[0] ?? null) : null;
}
