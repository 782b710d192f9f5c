// The hand-off between whatever opens the reader (the series view, a file handed over by the
// desktop) and the reader view: where the reader starts when it next opens a series.

export interface PendingReaderOpen {
  /** The series folder the open is meant for; another series ignores it. */
  path: string | null;
  chapter: number;
  page: number;
  /** Opens this volume's first chapter instead (the first volume's when the series has no such volume). */
  volume?: number;
}

let pending: PendingReaderOpen | null = null;

export function setPendingReaderOpen(open: PendingReaderOpen | null): void {
  pending = open;
}

/** The pending open for that series, cleared; none for another series. */
export function takePendingReaderOpen(path: string | null | undefined): PendingReaderOpen | null {
  const p = pending;
  if (!p || (p.path !== null && p.path !== (path ?? null))) return null;
  pending = null;
  return p;
}

export interface VolumeStart {
  n: number;
  startIndex: number;
}

/** Whether the pending open for that series waits on the series' volumes to know its chapter. */
export function pendingOpenWantsVolumes(path: string | null | undefined): boolean {
  const p = pending;
  return !!p && p.volume !== undefined && (p.path === null || p.path === (path ?? null));
}

/**
 * Where a pending open starts: its volume's first chapter (else the first volume's; the chapter it
 * names when the series has no volumes), or its own chapter and page.
 */
export function pendingOpenPoint(
  open: PendingReaderOpen,
  volumes: readonly VolumeStart[],
): { chapter: number; page: number } {
  if (open.volume === undefined) return { chapter: open.chapter, page: open.page };
  const v = volumes.find((o) => o.n === open.volume) ?? volumes[0];
  return v ? { chapter: v.startIndex, page: 0 } : { chapter: open.chapter, page: 0 };
}

/** Volume options of a series: each volume's number and the chapter where it begins. */
export function volumeRangeOf(options: readonly VolumeStart[], chapter: number, chapterCount: number) {
  const starts = options.map((o) => o.startIndex).filter((s) => s < chapterCount);
  const below = starts.filter((s) => s <= chapter);
  if (below.length === 0) return null;
  const start = Math.max(...below);
  const above = starts.filter((s) => s > start);
  return { start, end: above.length > 0 ? Math.min(...above) : chapterCount };
}

/**
 * Where opening a volume starts: the last position when it lies inside that volume past its very
 * first page, else the volume's first chapter.
 */
export function volumeOpenPoint(
  options: readonly VolumeStart[],
  startIndex: number,
  last: { chapter: number; page: number },
): { chapter: number; resume: boolean } {
  const next = options.map((o) => o.startIndex).filter((s) => s > startIndex);
  const end = next.length > 0 ? Math.min(...next) : Infinity;
  const inside = last.chapter >= startIndex && last.chapter < end;
  if (inside && (last.chapter > startIndex || last.page > 0)) return { chapter: last.chapter, resume: true };
  return { chapter: startIndex, resume: false };
}
