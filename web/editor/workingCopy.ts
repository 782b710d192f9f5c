// The page editor's working copy: one tile per page (or half page) in display order, the chapter
// slots they sit in, and every operation on them. Nothing here touches files; the save turns the
// copy into the keep list the back end rewrites the unit from.

export type Half = "left" | "right";
export type Crop = [number, number, number, number];

/** One page of the unit as the back end describes it. */
export interface EditPage {
  id: number;
  chapter: number;
  chapterIndex: number;
  pageIndex: number;
  width: number;
  height: number;
  name: string;
  thumb: string;
  src: string;
}

export interface UnitInfo {
  sig: string;
  pages: EditPage[];
  chapters: string[];
  chapterFiles: string[];
  editable: boolean;
  reason: string;
  note: string;
}

export interface Tile {
  id: number;
  src: number;
  rotate: number;
  deleted: boolean;
  half?: Half;
  crop?: Crop;
  ch: number;
}

export interface Slot {
  label: string;
  file: string;
  readerIndex: number;
  /** Position among the unit's chapters; -1 for a new volume. */
  orig: number;
  isNew: boolean;
}

export interface Work {
  tiles: Tile[];
  slots: Slot[];
}

export interface KeepItem {
  id: number;
  rotate: number;
  newVolume?: string;
  chapter?: number;
  half?: Half;
  crop?: Crop;
}

/** The copy as the unit is on disk. `indices` stand in for chapters that have no page. */
export function initialWork(info: UnitInfo, indices: readonly number[] = []): Work {
  const tiles = info.pages.map((p) => ({ id: p.id, src: p.id, rotate: 0, deleted: false, ch: p.chapter }));
  const slots = info.chapters.map((label, i) => {
    const first = info.pages.find((p) => p.chapter === i);
    return {
      label,
      file: info.chapterFiles[i] || label,
      readerIndex: first ? first.chapterIndex : (indices[i] ?? 0),
      orig: i,
      isNew: false,
    };
  });
  return { tiles, slots };
}

export function isDirty(work: Work, pages: readonly EditPage[]): boolean {
  if (work.slots.some((s) => s.isNew)) return true;
  return work.tiles.some(
    (t, i) =>
      t.id !== i ||
      t.rotate !== 0 ||
      t.deleted ||
      t.half !== undefined ||
      t.crop !== undefined ||
      work.slots[t.ch]?.orig !== pages[t.src]?.chapter,
  );
}

export const isSpread = (p: { width: number; height: number } | undefined) =>
  !!p && p.width > 1.15 * p.height;

/** Width over height of a tile's picture: the page's, else the measured thumbnail's, else 2/3. */
export function aspectOf(tile: Tile, page: EditPage | undefined, measured?: number): number {
  let a = page && page.width > 0 && page.height > 0 ? page.width / page.height : (measured ?? 2 / 3);
  if (tile.half) a /= 2;
  return a;
}

export function counts(work: Work): { kept: number; deleted: number } {
  const deleted = work.tiles.filter((t) => t.deleted).length;
  return { kept: work.tiles.length - deleted, deleted };
}

/** The 1-based page number each kept tile gets, by tile id. */
export function newNumbers(work: Work): Map<number, number> {
  const out = new Map<number, number>();
  let n = 0;
  for (const t of work.tiles) if (!t.deleted) out.set(t.id, ++n);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Operations on a selection (a set of tile ids)

type Sel = ReadonlySet<number>;

const mapSel = (work: Work, sel: Sel, f: (t: Tile) => Tile): Work => ({
  ...work,
  tiles: work.tiles.map((t) => (sel.has(t.id) ? f(t) : t)),
});

export const rotate = (work: Work, sel: Sel, by: number): Work =>
  mapSel(work, sel, (t) => ({ ...t, rotate: (((t.rotate + by) % 360) + 360) % 360 }));

/** Restores when every selected tile is deleted, else deletes them all. */
export function toggleDelete(work: Work, sel: Sel): Work {
  const chosen = work.tiles.filter((t) => sel.has(t.id));
  if (chosen.length === 0) return work;
  const restore = chosen.every((t) => t.deleted);
  return mapSel(work, sel, (t) => ({ ...t, deleted: !restore }));
}

/** Moves the tiles to the gap before position `gap` (counted in the current list), into `slot`. */
export function move(work: Work, ids: Sel, gap: number, slot?: number): Work {
  const moved = work.tiles
    .filter((t) => ids.has(t.id))
    .map((t) => (slot === undefined ? t : { ...t, ch: slot }));
  if (moved.length === 0) return work;
  let at = 0;
  work.tiles.forEach((t, i) => {
    if (i < gap && !ids.has(t.id)) at++;
  });
  const rest = work.tiles.filter((t) => !ids.has(t.id));
  return { ...work, tiles: [...rest.slice(0, at), ...moved, ...rest.slice(at)] };
}

export const makeCover = (work: Work, sel: Sel) => move(work, sel, 0, 0);
export const moveToEnd = (work: Work, sel: Sel) => move(work, sel, work.tiles.length, work.slots.length - 1);

/** After the last unselected tile whose slot is at most `slot`, into that slot. */
export function moveToSlot(work: Work, sel: Sel, slot: number): Work {
  let gap = 0;
  work.tiles.forEach((t, i) => {
    if (!sel.has(t.id) && t.ch <= slot) gap = i + 1;
  });
  return move(work, sel, gap, slot);
}

/** The selected tiles reversed among their own positions, each taking the slot it lands in. */
export function reverse(work: Work, sel: Sel): Work {
  const at = work.tiles.flatMap((t, i) => (sel.has(t.id) ? [i] : []));
  if (at.length < 2) return work;
  const tiles = [...work.tiles];
  at.forEach((pos, k) => {
    const from = work.tiles[at[at.length - 1 - k]!]!;
    tiles[pos] = { ...from, ch: work.tiles[pos]!.ch };
  });
  return { ...work, tiles };
}

/** "Vol 01" → "Vol 01a"; no digits: " - part 2" appended; again while a slot has the name. */
export function suggestVolumeName(file: string, labels: readonly string[]): string {
  const step = (s: string) => {
    const m = /\d+(?!.*\d)/.exec(s);
    if (!m) return `${s} - part 2`;
    const end = m.index + m[0].length;
    return s.slice(0, end) + "a" + s.slice(end);
  };
  let name = step(file);
  for (let guard = 0; labels.includes(name) && guard < 100; guard++) name = step(name);
  return name;
}

/** The tile "New volume from here" starts at: the first selected one not deleted. */
export function newVolumeStart(work: Work, sel: Sel): number {
  return work.tiles.findIndex((t) => sel.has(t.id) && !t.deleted);
}

/** A new slot after the start tile's slot, holding that tile and the rest of its slot. */
export function splitIntoVolume(work: Work, start: number, name: string): Work {
  const s = work.tiles[start]!.ch;
  const slots = [
    ...work.slots.slice(0, s + 1),
    { label: name, file: name, readerIndex: 0, orig: -1, isNew: true },
    ...work.slots.slice(s + 1),
  ];
  const tiles = work.tiles.map((t, i) => {
    if (t.ch > s) return { ...t, ch: t.ch + 1 };
    if (t.ch === s && i >= start) return { ...t, ch: s + 1 };
    return t;
  });
  return { tiles, slots };
}

const halfIds = (pages: number, src: number) => ({ left: pages + 2 * src, right: pages + 2 * src + 1 });

function halvesOf(t: Tile, pages: number, rightFirst: boolean): Tile[] {
  const ids = halfIds(pages, t.src);
  const whole = withoutCrop(t);
  const left: Tile = { ...whole, id: ids.left, half: "left" };
  const right: Tile = { ...whole, id: ids.right, half: "right" };
  return rightFirst ? [right, left] : [left, right];
}

function splitWhere(work: Work, pages: number, rightFirst: boolean, pick: (t: Tile) => boolean) {
  const made: number[] = [];
  const tiles = work.tiles.flatMap((t) => {
    if (t.half !== undefined || t.deleted || !pick(t)) return [t];
    const two = halvesOf(t, pages, rightFirst);
    made.push(...two.map((h) => h.id));
    return two;
  });
  return { work: { ...work, tiles }, made };
}

/** Every selected whole page as two halves; yields the halves (the new selection). */
export const splitSelected = (work: Work, sel: Sel, pages: number, rightFirst: boolean) =>
  splitWhere(work, pages, rightFirst, (t) => sel.has(t.id));

export const splitSpreads = (work: Work, pages: readonly EditPage[], rightFirst: boolean) =>
  splitWhere(work, pages.length, rightFirst, (t) => isSpread(pages[t.src])).work;

export const spreadCount = (work: Work, pages: readonly EditPage[]) =>
  work.tiles.filter((t) => t.half === undefined && !t.deleted && isSpread(pages[t.src])).length;

/** Pages with a selected half become one whole tile again, where their first half was. */
export function joinHalves(work: Work, sel: Sel): { work: Work; joined: number[] } {
  const srcs = new Set(work.tiles.filter((t) => sel.has(t.id) && t.half !== undefined).map((t) => t.src));
  const placed = new Set<number>();
  const tiles = work.tiles.flatMap((t) => {
    if (t.half === undefined || !srcs.has(t.src)) return [t];
    if (placed.has(t.src)) return [];
    placed.add(t.src);
    return [{ id: t.src, src: t.src, rotate: 0, deleted: false, ch: t.ch }];
  });
  return { work: { ...work, tiles }, joined: [...srcs] };
}

/** Suggestions above 0.001 become crops; yields how many tiles got one. */
export function applyTrim(
  work: Work,
  ids: readonly number[],
  crops: readonly Crop[],
): { work: Work; trimmed: number } {
  const byId = new Map<number, Crop>();
  ids.forEach((id, i) => {
    const c = crops[i];
    if (c && c.some((v) => v > 0.001)) byId.set(id, [c[0], c[1], c[2], c[3]]);
  });
  const tiles = work.tiles.map((t) => (byId.has(t.id) ? { ...t, crop: byId.get(t.id) } : t));
  return { work: { ...work, tiles }, trimmed: byId.size };
}

function withoutCrop(t: Tile): Tile {
  const copy = { ...t };
  delete copy.crop;
  return copy;
}

export const setCrop = (work: Work, sel: Sel, crop: Crop | undefined): Work =>
  mapSel(work, sel, (t) => (crop ? { ...t, crop: [...crop] as Crop } : withoutCrop(t)));

export const slotTiles = (work: Work, slot: number) =>
  work.tiles.filter((t) => t.ch === slot && !t.deleted).map((t) => t.id);

/** What the save sends: kept tiles grouped by slot (display order within a slot). */
export function keepList(work: Work): KeepItem[] {
  const kept = work.tiles.filter((t) => !t.deleted);
  const order = kept.map((t, i) => [t, i] as const).sort((a, b) => a[0].ch - b[0].ch || a[1] - b[1]);
  return order.map(([t]) => {
    const slot = work.slots[t.ch]!;
    const item: KeepItem = { id: t.src, rotate: t.rotate };
    if (slot.isNew) item.newVolume = slot.label;
    else item.chapter = slot.readerIndex;
    if (t.half) item.half = t.half;
    if (t.crop) item.crop = t.crop;
    return item;
  });
}

/** Labels of the unit's own chapters that would end with no page (shown before saving). */
export function emptiedChapters(work: Work): string[] {
  const own = work.slots.filter((s) => !s.isNew);
  if (own.length < 2) return [];
  return work.slots.flatMap((s, i) =>
    !s.isNew && !work.tiles.some((t) => t.ch === i && !t.deleted) ? [s.label] : [],
  );
}

// ---------------------------------------------------------------------------------------------
// Pointer geometry

/** A point of the shown (rotated) page, 0–1 each way, as a point of the unrotated page. */
export function unrotate(x: number, y: number, rotate: number): [number, number] {
  const c = (v: number) => Math.min(1, Math.max(0, v));
  const [cx, cy] = [c(x), c(y)];
  switch (rotate) {
    case 90:
      return [cy, 1 - cx];
    case 180:
      return [1 - cx, 1 - cy];
    case 270:
      return [1 - cy, cx];
    default:
      return [cx, cy];
  }
}

/** The crop that keeps the dragged area; none when it is a sliver under 3 % either way. */
export function cropFromDrag(a: [number, number], b: [number, number], rotate: number): Crop | undefined {
  const [ax, ay] = unrotate(a[0], a[1], rotate);
  const [bx, by] = unrotate(b[0], b[1], rotate);
  const [x0, x1] = [Math.min(ax, bx), Math.max(ax, bx)];
  const [y0, y1] = [Math.min(ay, by), Math.max(ay, by)];
  if (x1 - x0 < 0.03 || y1 - y0 < 0.03) return undefined;
  return [x0, y0, 1 - x1, 1 - y1];
}

export interface TileBox {
  left: number;
  right: number;
  top: number;
  bottom: number;
  ch: number;
}

/** Where a drop lands: among the tiles level with the pointer, the nearest centre decides. */
export function dropGap(
  boxes: readonly TileBox[],
  x: number,
  y: number,
): { gap: number; slot: number } | null {
  let best: { gap: number; slot: number; d: number } | null = null;
  boxes.forEach((b, i) => {
    if (y < b.top - 6 || y > b.bottom + 6) return;
    const centre = (b.left + b.right) / 2;
    const d = Math.abs(x - centre);
    if (!best || d < best.d) best = { gap: x < centre ? i : i + 1, slot: b.ch, d };
  });
  if (!best) return null;
  const { gap, slot } = best;
  return { gap, slot };
}

/** The rectangle's hits: every tile box it intersects. */
export function boxHits(
  boxes: readonly (TileBox & { id: number })[],
  r: { left: number; right: number; top: number; bottom: number },
): number[] {
  return boxes
    .filter((b) => b.left < r.right && b.right > r.left && b.top < r.bottom && b.bottom > r.top)
    .map((b) => b.id);
}

// ---------------------------------------------------------------------------------------------
// Captions

/** The part of a chapter label after its last "·". */
export const shortLabel = (label: string) => label.slice(label.lastIndexOf("·") + 1).trim();

/** The line under a tile: its new number (or "deleted") and where it came from. */
export function tileCaption(
  work: Work,
  tile: Tile,
  pages: readonly EditPage[],
  numbers: Map<number, number>,
): string {
  if (tile.deleted) return "deleted";
  const n = numbers.get(tile.id) ?? 0;
  const head = n === 1 ? "1 · cover" : String(n);
  const page = pages[tile.src];
  const p = tile.src + 1;
  const slot = work.slots[tile.ch];
  if (page && slot && slot.orig !== page.chapter) {
    const from = work.slots.find((s) => s.orig === page.chapter)?.label ?? "";
    return `${head} · from ${shortLabel(from)}`;
  }
  if (tile.half) return `${head} · of ${p}`;
  if (n !== p) return `${head} · was ${p}`;
  return head;
}
