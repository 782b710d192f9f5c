// Zoom and pan of a page: scale z ≥ 1 and a translation, kept so the page never leaves a gap.

export interface PageZoom {
  z: number;
  x: number;
  y: number;
}

export const NO_ZOOM: PageZoom = { z: 1, x: 0, y: 0 };

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Zooms to `level` keeping the point (px, py) of the container under the pointer. */
export function zoomAt(
  cur: PageZoom,
  level: number,
  px: number,
  py: number,
  width: number,
  height: number,
): PageZoom {
  if (level <= 1) return NO_ZOOM;
  const k = level / cur.z;
  return {
    z: level,
    x: clamp(px - k * (px - cur.x), (1 - level) * width, 0),
    y: clamp(py - k * (py - cur.y), (1 - level) * height, 0),
  };
}

/** Moves a zoomed page by (dx, dy) within its bounds. */
export function panBy(cur: PageZoom, dx: number, dy: number, width: number, height: number): PageZoom {
  if (cur.z <= 1) return NO_ZOOM;
  return {
    z: cur.z,
    x: clamp(cur.x + dx, (1 - cur.z) * width, 0),
    y: clamp(cur.y + dy, (1 - cur.z) * height, 0),
  };
}

/** Ctrl + wheel: a quarter step up for a negative delta, two decimals, 1 to 4. */
export function wheelLevel(z: number, deltaY: number): number {
  const next = Math.round((z + (deltaY < 0 ? 0.25 : -0.25)) * 100) / 100;
  return clamp(next, 1, 4);
}
