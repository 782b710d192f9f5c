// The layout arithmetic of the virtualised card grid: columns from the width, the row pitch and
// the rows to build around the visible area (three above and below).

export interface GridLayoutInput {
  width: number;
  count: number;
  minColumnWidth: number;
  columns: number; // 0 for automatic
  gap: number;
  rowGap: number;
  rowHeight: number;
}

export interface GridLayout {
  columns: number;
  columnWidth: number;
  pitch: number;
  rows: number;
}

export function gridLayout(i: GridLayoutInput): GridLayout {
  const columns =
    i.columns > 0 ? i.columns : Math.max(1, Math.floor((i.width + i.gap) / (i.minColumnWidth + i.gap)));
  const columnWidth = i.width > 0 ? (i.width - i.gap * (columns - 1)) / columns : i.minColumnWidth;
  return { columns, columnWidth, pitch: i.rowHeight + i.rowGap, rows: Math.ceil(i.count / columns) };
}

/** The first and last row to build; `top` is the grid's top relative to its viewport. */
export function visibleRows(layout: GridLayout, top: number, viewport: number): [number, number] {
  if (layout.rows === 0) return [0, -1];
  const first = Math.max(0, Math.floor(-top / layout.pitch) - 3);
  const last = Math.min(layout.rows - 1, Math.ceil((viewport - top) / layout.pitch) + 3);
  return [first, Math.max(first - 1, last)];
}

/** The measured row height, corrected for a column width other than the one measured at. */
export function rowHeightFor(
  columnWidth: number,
  measured: { height: number; width: number } | null,
  estimate: (width: number) => number,
): number {
  if (!measured) return estimate(columnWidth);
  return measured.height + estimate(columnWidth) - estimate(measured.width);
}

/**
 * A ref for a tile's image: when the tile leaves the built rows, an image still loading drops its
 * address, which cancels the request. A long fast scroll otherwise leaves thousands of requests
 * queued ahead of the images now in view, and the engine weighs every image still loading again
 * on each layout (several milliseconds a frame). Development's strict mode detaches a new tile
 * once and attaches it again: the address comes back then.
 */
export const dropUnfinished = (img: HTMLImageElement | null) => {
  if (img?.dataset.dropped) {
    img.src = img.dataset.dropped;
    delete img.dataset.dropped;
  }
  return () => {
    if (!img || img.complete) return;
    img.dataset.dropped = img.src;
    img.removeAttribute("src");
  };
};
