// A page picture drawn as it will be saved: only its half, cropped, then turned. The box has the
// result's proportions; the picture inside is placed so that only the kept area shows.
import type { CSSProperties, ReactNode } from "react";

import type { Crop, Half } from "./workingCopy";

export interface Region {
  x0: number;
  x1: number;
  y0: number;
  y1: number;
}

/** The kept area of the whole page, 0–1 each way. */
export function keptRegion(half: Half | undefined, crop: Crop | undefined): Region {
  let [x0, x1] = half === "left" ? [0, 0.5] : half === "right" ? [0.5, 1] : [0, 1];
  let [y0, y1] = [0, 1];
  if (crop) {
    const w = x1 - x0;
    [x0, x1] = [x0 + crop[0] * w, x1 - crop[2] * w];
    [y0, y1] = [crop[1], 1 - crop[3]];
  }
  return { x0, x1, y0, y1 };
}

/** Width over height of the box that shows the result. */
export function shownAspect(pageAspect: number, region: Region, rotate: number): number {
  const a = (pageAspect * (region.x1 - region.x0)) / Math.max(0.0001, region.y1 - region.y0);
  return rotate === 90 || rotate === 270 ? 1 / a : a;
}

export function PageImage({
  src,
  pageAspect,
  half,
  crop,
  rotate,
  alt = "",
  style,
  onLoadAspect,
  children,
  lazy = true,
}: {
  src: string;
  pageAspect: number;
  half?: Half;
  crop?: Crop;
  rotate: number;
  alt?: string;
  style?: CSSProperties;
  onLoadAspect?: (aspect: number) => void;
  /** Drawn over the unturned, uncropped-by-box picture area (the crop frame). */
  children?: ReactNode;
  lazy?: boolean;
}) {
  const r = keptRegion(half, crop);
  const rw = r.x1 - r.x0;
  const rh = r.y1 - r.y0;
  const regionAspect = (pageAspect * rw) / Math.max(0.0001, rh);
  const turned = rotate === 90 || rotate === 270;
  const outer = turned ? 1 / regionAspect : regionAspect;
  const inner: CSSProperties = {
    position: "absolute",
    left: "50%",
    top: "50%",
    width: turned ? `${100 * regionAspect}%` : "100%",
    height: turned ? `${100 / regionAspect}%` : "100%",
    transform: `translate(-50%, -50%) rotate(${rotate}deg)`,
    overflow: "hidden",
  };
  const img: CSSProperties = {
    position: "absolute",
    width: `${100 / rw}%`,
    height: `${100 / rh}%`,
    left: `${(-r.x0 / rw) * 100}%`,
    top: `${(-r.y0 / rh) * 100}%`,
    maxWidth: "none",
  };
  return (
    <div className="pe-img" style={{ aspectRatio: String(outer), ...style }}>
      <div style={inner}>
        {src && (
          <img
            src={src}
            alt={alt}
            draggable={false}
            loading={lazy ? "lazy" : undefined}
            style={img}
            onLoad={(e) => {
              const el = e.currentTarget;
              if (el.naturalHeight > 0) onLoadAspect?.(el.naturalWidth / el.naturalHeight);
            }}
          />
        )}
        {children}
      </div>
    </div>
  );
}
