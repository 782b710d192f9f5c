// A page as the editor shows it: its tile in the strip and its large preview, each fitted to the
// page's shape.
import { useEffect, useRef, useState, type PointerEvent } from "react";

import { plural } from "../app/pieces/format";
import { Icon } from "../app/pieces/Icon";
import { keptRegion, PageImage, shownAspect } from "./PageImage";
import { cropFromDrag, unrotate, type Crop, type EditPage, type Tile } from "./workingCopy";

export function TileView({
  divider,
  tile,
  page,
  title,
  aspect,
  selected,
  flash,
  dragged,
  gapBefore,
  gapAfter,
  spread,
  caption,
  onClick,
  keys,
  onPreview,
  onMeasured,
}: {
  divider: { label: string; isNew: boolean; count: number; select: () => void } | null;
  tile: Tile;
  page: EditPage | undefined;
  title: string;
  aspect: number;
  selected: boolean;
  flash: boolean;
  dragged: boolean;
  gapBefore: boolean;
  gapAfter: boolean;
  spread: boolean;
  caption: string;
  onClick: (shift: boolean) => void;
  /** Enter and Space select the focused tile (not while the preview has the keys). */
  keys: boolean;
  onPreview: () => void;
  onMeasured: (aspect: number) => void;
}) {
  const p = tile.src + 1;
  return (
    <>
      {divider && (
        <div className="pe-divider">
          <span className="pe-divider-label">{divider.label}</span>
          {divider.isNew && <span className="pe-new">NEW VOLUME</span>}
          <span className="pe-dim">
            {divider.count} {plural(divider.count, "page")}
          </span>
          <button
            type="button"
            className="kav-link"
            title="Select every page of this chapter"
            onClick={divider.select}
          >
            Select chapter
          </button>
        </div>
      )}
      <div
        data-tile={tile.id}
        role="button"
        tabIndex={0}
        aria-pressed={selected}
        title={title}
        className={
          "pe-tile" +
          (selected ? " selected" : "") +
          (tile.deleted ? " deleted" : "") +
          (flash ? " flash" : "") +
          (dragged ? " dragged" : "") +
          (gapBefore ? " gap-before" : "") +
          (gapAfter ? " gap-after" : "")
        }
        onClick={(e) => onClick(e.shiftKey)}
        onDoubleClick={onPreview}
        onKeyDown={(e) => {
          if (!keys || e.target !== e.currentTarget || (e.key !== "Enter" && e.key !== " ")) return;
          e.preventDefault();
          e.stopPropagation();
          onClick(e.shiftKey);
        }}
      >
        <div className="pe-thumb">
          <PageImage
            src={page?.thumb ?? ""}
            pageAspect={aspect}
            half={tile.half}
            crop={tile.crop}
            rotate={tile.rotate}
            style={aspectFits(aspect, tile)}
            onLoadAspect={onMeasured}
          />
          {tile.deleted && (
            <span className="pe-cross" aria-hidden="true">
              <Icon name="close" size={44} stroke={2.5} />
            </span>
          )}
          <span className={"pe-mark" + (selected ? " on" : "")} aria-hidden="true">
            {selected && <Icon name="check" size={12} stroke={3} />}
          </span>
          <button
            type="button"
            className="pe-zoom"
            title="Preview page"
            aria-label="Preview page"
            onClick={(e) => {
              e.stopPropagation();
              onPreview();
            }}
          >
            <Icon name="search" size={14} />
          </button>
          <span className="pe-badges">
            {spread && <span title="A two-page spread">2-page</span>}
            {tile.half && (
              <span title={`The ${tile.half} half of page ${p}`}>{tile.half === "left" ? "L ½" : "R ½"}</span>
            )}
            {tile.crop && <span title="Cropped">crop</span>}
            {tile.rotate !== 0 && <span>{tile.rotate}°</span>}
          </span>
        </div>
        <div className={"pe-caption" + (tile.deleted ? " pe-danger" : "")}>{caption}</div>
      </div>
    </>
  );
}

/** Fills the thumbnail frame (2 : 3) along the side the picture reaches first. */
function aspectFits(pageAspect: number, tile: Tile) {
  const a = shownAspect(pageAspect, keptRegion(tile.half, tile.crop), tile.rotate);
  return a > 2 / 3 ? { width: "100%" } : { height: "100%" };
}

export function Preview({
  tile,
  page,
  aspect,
  number,
  kept,
  editable,
  selected,
  cropMode,
  trimming,
  othersSelected,
  canPrev,
  canNext,
  onPrev,
  onNext,
  onClose,
  onSelect,
  onRotate,
  onDelete,
  onCropMode,
  onCrop,
  onCropOthers,
  onTrim,
}: {
  tile: Tile;
  page: EditPage | undefined;
  aspect: number;
  number: number;
  kept: number;
  editable: boolean;
  selected: boolean;
  cropMode: boolean;
  trimming: boolean;
  othersSelected: number;
  canPrev: boolean;
  canNext: boolean;
  onPrev: () => void;
  onNext: () => void;
  onClose: () => void;
  onSelect: () => void;
  onRotate: (by: number) => void;
  onDelete: () => void;
  onCropMode: () => void;
  onCrop: (crop: Crop | undefined) => void;
  onCropOthers: () => void;
  onTrim: () => void;
}) {
  const [size, setSize] = useState(() => ({ w: window.innerWidth, h: window.innerHeight }));
  useEffect(() => {
    const onResize = () => setSize({ w: window.innerWidth, h: window.innerHeight });
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  const [drawing, setDrawing] = useState<{ a: [number, number]; b: [number, number] } | null>(null);
  const boxRef = useRef<HTMLDivElement>(null);

  // In crop mode the whole (half) page shows, with the kept area framed.
  const shownCrop = cropMode ? undefined : tile.crop;
  const outer = shownAspect(aspect, keptRegion(tile.half, shownCrop), tile.rotate);
  const maxW = Math.max(100, size.w - 80);
  const maxH = Math.max(100, size.h - 144);
  const w = Math.min(maxW, maxH * outer);
  const h = w / outer;

  const at = (e: PointerEvent): [number, number] => {
    const r = boxRef.current!.getBoundingClientRect();
    return [(e.clientX - r.left) / r.width, (e.clientY - r.top) / r.height];
  };
  const frameCrop: Crop | undefined = drawing
    ? (() => {
        const [ax, ay] = unrotate(drawing.a[0], drawing.a[1], tile.rotate);
        const [bx, by] = unrotate(drawing.b[0], drawing.b[1], tile.rotate);
        return [Math.min(ax, bx), Math.min(ay, by), 1 - Math.max(ax, bx), 1 - Math.max(ay, by)];
      })()
    : tile.crop;

  return (
    <div
      className="pe-preview"
      onPointerDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        ref={boxRef}
        className={"pe-preview-page" + (cropMode ? " cropping" : "")}
        style={{ width: w, height: h }}
        onPointerDown={(e) => {
          if (!cropMode || e.button !== 0) return;
          e.currentTarget.setPointerCapture?.(e.pointerId);
          const p = at(e);
          setDrawing({ a: p, b: p });
        }}
        onPointerMove={(e) => drawing && setDrawing({ a: drawing.a, b: at(e) })}
        onPointerUp={(e) => {
          if (!drawing) return;
          const b = at(e);
          setDrawing(null);
          onCrop(cropFromDrag(drawing.a, b, tile.rotate));
        }}
      >
        <PageImage
          src={page?.src ?? ""}
          pageAspect={aspect}
          half={tile.half}
          crop={shownCrop}
          rotate={tile.rotate}
          alt={page?.name ?? ""}
          lazy={false}
          style={{ width: "100%", height: "100%" }}
        >
          {cropMode && frameCrop && (
            <span
              className="pe-crop-frame"
              style={{
                left: `${frameCrop[0] * 100}%`,
                top: `${frameCrop[1] * 100}%`,
                right: `${frameCrop[2] * 100}%`,
                bottom: `${frameCrop[3] * 100}%`,
              }}
            />
          )}
        </PageImage>
      </div>
      <div className="pe-preview-bar" role="toolbar" aria-label="Preview">
        <button type="button" className="kav-btn" title="Previous (←)" disabled={!canPrev} onClick={onPrev}>
          <Icon name="chevronLeft" />
        </button>
        <span className="pe-preview-pos">{tile.deleted ? "deleted" : `page ${number} of ${kept}`}</span>
        <button type="button" className="kav-btn" title="Next (→)" disabled={!canNext} onClick={onNext}>
          <Icon name="chevronRight" />
        </button>
        {editable && (
          <>
            <button
              type="button"
              className={"kav-btn" + (selected ? " on" : "")}
              title="Select (Space)"
              onClick={onSelect}
            >
              {selected ? "Selected" : "Select"}
            </button>
            <button
              type="button"
              className="kav-btn"
              title="Rotate left (Shift+R)"
              onClick={() => onRotate(270)}
            >
              <Icon name="rotateLeft" />
            </button>
            <button type="button" className="kav-btn" title="Rotate right (R)" onClick={() => onRotate(90)}>
              <Icon name="rotateRight" />
            </button>
            <button
              type="button"
              className={"kav-btn" + (cropMode ? " on" : "")}
              title="Crop (C)"
              aria-pressed={cropMode}
              onClick={onCropMode}
            >
              <Icon name="crop" /> Crop
            </button>
            {cropMode && (
              <>
                <button
                  type="button"
                  className="kav-btn"
                  title="Crop away plain white or black borders"
                  disabled={trimming}
                  onClick={onTrim}
                >
                  {trimming ? "Trimming…" : "Auto-trim"}
                </button>
                {tile.crop && (
                  <button type="button" className="kav-btn" onClick={() => onCrop(undefined)}>
                    Reset
                  </button>
                )}
                {tile.crop && othersSelected > 0 && (
                  <button
                    type="button"
                    className="kav-btn"
                    title="Give the selected pages this same crop"
                    onClick={onCropOthers}
                  >
                    Use on {othersSelected} selected
                  </button>
                )}
              </>
            )}
            <button type="button" className="kav-btn" title="Delete (Delete)" onClick={onDelete}>
              {tile.deleted ? "Restore" : "Delete"}
            </button>
          </>
        )}
        <button type="button" className="kav-btn" title="Back to the grid (Esc)" onClick={onClose}>
          Close
        </button>
      </div>
      {cropMode && <div className="pe-crop-hint">Drag over the page to keep that area · click to clear</div>}
    </div>
  );
}
