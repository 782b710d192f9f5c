// Avatar and banner pictures: their crops, size limits and preparation before upload.

export const AVATAR_MAX = 512;
export const BANNER_MAX_WIDTH = 1500;
export const GIF_AVATAR_LIMIT = 4_000_000;
export const GIF_BANNER_LIMIT = 3_000_000;
export const IMAGE_TYPES = "image/png,image/jpeg,image/webp,image/gif";

export const GIF_TOO_BIG = "That GIF is too big (4 MB max).";
export const GIF_BANNER_TOO_BIG = "That GIF is too big for a banner (3 MB max).";
export const UNREADABLE = "That file couldn't be read.";

/** A source rectangle and the size it is drawn at. */
export interface Crop {
  sx: number;
  sy: number;
  sw: number;
  sh: number;
  width: number;
  height: number;
}

/** The photo: a centred square, at most 512 × 512. */
export function avatarCrop(w: number, h: number): Crop {
  const side = Math.min(w, h);
  const out = Math.min(side, AVATAR_MAX);
  return { sx: (w - side) / 2, sy: (h - side) / 2, sw: side, sh: side, width: out, height: out };
}

/** The banner: a centred 3:1 rectangle as wide as the picture allows, at most 1500 wide. */
export function bannerCrop(w: number, h: number): Crop {
  const sw = Math.min(w, 3 * h);
  const sh = sw / 3;
  const width = Math.round(Math.min(sw, BANNER_MAX_WIDTH));
  return { sx: (w - sw) / 2, sy: (h - sh) / 2, sw, sh, width, height: Math.floor(width / 3) };
}

const isGif = (file: Blob & { name?: string }) =>
  file.type === "image/gif" || /\.gif$/i.test(file.name ?? "");

/** Draws a crop of a picture file as a JPEG data address; fails when the file is no picture. */
export type JpegEncoder = (
  file: Blob,
  crop: (w: number, h: number) => Crop,
  quality: number,
) => Promise<string>;

export const canvasJpeg: JpegEncoder = async (file, crop, quality) => {
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    throw new Error(UNREADABLE);
  }
  const c = crop(bitmap.width, bitmap.height);
  const canvas = document.createElement("canvas");
  canvas.width = c.width;
  canvas.height = c.height;
  const ctx = canvas.getContext("2d");
  if (!ctx || c.width <= 0 || c.height <= 0) throw new Error(UNREADABLE);
  ctx.drawImage(bitmap, c.sx, c.sy, c.sw, c.sh, 0, 0, c.width, c.height);
  bitmap.close?.();
  return canvas.toDataURL("image/jpeg", quality);
};

export function fileDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () =>
      typeof reader.result === "string" ? resolve(reader.result) : reject(new Error(UNREADABLE));
    reader.onerror = () => reject(new Error(UNREADABLE));
    reader.readAsDataURL(file);
  });
}

/** The avatar call's body: a GIF keeps its motion with a JPEG still, other pictures send the JPEG. */
export async function prepareAvatar(
  file: Blob & { name?: string },
  encode: JpegEncoder = canvasJpeg,
): Promise<{ image: string; still?: string }> {
  const gif = isGif(file);
  if (gif && file.size > GIF_AVATAR_LIMIT) throw new Error(GIF_TOO_BIG);
  const still = await encode(file, avatarCrop, 0.88);
  if (!gif) return { image: still };
  return { image: await fileDataUrl(file), still };
}

/** The banner call's body: a GIF goes unchanged, other pictures as the 3:1 JPEG. */
export async function prepareBanner(
  file: Blob & { name?: string },
  encode: JpegEncoder = canvasJpeg,
): Promise<string> {
  if (isGif(file)) {
    if (file.size > GIF_BANNER_LIMIT) throw new Error(GIF_BANNER_TOO_BIG);
    return fileDataUrl(file);
  }
  return encode(file, bannerCrop, 0.86);
}
