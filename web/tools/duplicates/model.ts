// The rules of the duplicates page without React: page keys, the selection helpers, the deletion
// plan and its texts, how the report is pruned afterwards, the pane arithmetic, the thread counts
// and the words shown for the scan options.
import { baseName, plural } from "../../app/pieces/format";
import type { DeleteResult, PageSel } from "../../app/bridge/toolCommands";

export interface DupPage {
  chapter_index: number;
  chapter_label: string;
  chapter_path: string;
  entry: string;
  name: string;
  thumb: string;
  in_archive: boolean;
  deletable: boolean;
}

export interface DupGroup {
  id: number;
  kind: "exact" | "similar";
  chapters: number;
  pages: DupPage[];
}

export interface DupReport {
  groups: DupGroup[];
  scanned_pages: number;
  chapters: number;
  cancelled: boolean;
}

/** Chapter path and entry, joined by NUL (which neither can hold). */
export const pageKey = (p: Pick<DupPage, "chapter_path" | "entry">): string =>
  `${p.chapter_path}\u0000${p.entry}`;

export const pageSel = (p: DupPage): PageSel => ({
  chapterPath: p.chapter_path,
  entry: p.entry,
  inArchive: p.in_archive,
});

// ---------------------------------------------------------------------------------------------
// Selection

/** The deletable pages of a group; with `copiesOnly` its first page is left out. */
export function groupPick(group: DupGroup, copiesOnly: boolean): string[] {
  return group.pages.filter((p, i) => p.deletable && !(copiesOnly && i === 0)).map(pageKey);
}

/** The selection with the group's pages added. */
export function addGroup(selected: ReadonlySet<string>, group: DupGroup, copiesOnly: boolean): Set<string> {
  const next = new Set(selected);
  for (const key of groupPick(group, copiesOnly)) next.add(key);
  return next;
}

/** A new selection over every group: every copy, or every page with the first ones too. */
export function pickAll(groups: readonly DupGroup[], copiesOnly: boolean): Set<string> {
  return new Set(groups.flatMap((g) => groupPick(g, copiesOnly)));
}

export function toggle(selected: ReadonlySet<string>, page: DupPage): Set<string> {
  const next = new Set(selected);
  const key = pageKey(page);
  if (next.has(key)) next.delete(key);
  else if (page.deletable) next.add(key);
  return next;
}

// ---------------------------------------------------------------------------------------------
// Deletion

export interface DeletePlan {
  pages: DupPage[];
  /** Groups whose every page is picked: nothing of them stays. */
  emptied: number;
}

export function deletePlan(groups: readonly DupGroup[], selected: ReadonlySet<string>): DeletePlan {
  const pages: DupPage[] = [];
  const seen = new Set<string>();
  let emptied = 0;
  for (const g of groups) {
    for (const p of g.pages) {
      const key = pageKey(p);
      if (selected.has(key) && !seen.has(key)) {
        seen.add(key);
        pages.push(p);
      }
    }
    if (g.pages.length > 0 && g.pages.every((p) => selected.has(pageKey(p)))) emptied++;
  }
  return { pages, emptied };
}

export const deleteTitle = (k: number) => `Delete ${k} ${plural(k, "page")}?`;

export function deleteBody(emptied: number): string {
  const body =
    "These pages are removed permanently — loose files are deleted and pages inside a CBZ are dropped by rewriting the archive. This can't be undone.";
  return emptied > 0 ? `${body} ${emptied} ${plural(emptied, "group")} will have no copy left.` : body;
}

export function deleteToast(result: DeleteResult): { message: string; kind: "success" | "info" } {
  const d = result.deleted;
  const r = result.repacked_archives;
  const rewritten = r > 0 ? ` · ${r} ${plural(r, "archive")} rewritten` : "";
  return {
    message: `Deleted ${d} ${plural(d, "page")}${rewritten}.`,
    kind: result.warnings.length > 0 ? "info" : "success",
  };
}

/** Whether a warning of the deletion names this page's loose file or its archive. */
function namedByWarning(page: DupPage, warnings: readonly string[]): boolean {
  const names = page.in_archive
    ? [`Could not update ${page.chapter_path}: `, `Could not update ${baseName(page.chapter_path)}: `]
    : [`Could not delete ${page.entry}: `];
  return warnings.some((w) => names.some((n) => w.startsWith(n)));
}

/**
 * The report after a deletion: the deleted pages are gone, and groups left with fewer than two
 * pages go too. A page whose file or archive a warning names is still on disk, so it stays.
 */
export function pruneReport(
  report: DupReport,
  deleted: readonly DupPage[],
  warnings: readonly string[],
): { report: DupReport; removed: Set<string> } {
  const removed = new Set(deleted.filter((p) => !namedByWarning(p, warnings)).map(pageKey));
  const groups = report.groups
    .map((g) => ({ ...g, pages: g.pages.filter((p) => !removed.has(pageKey(p))) }))
    .filter((g) => g.pages.length >= 2);
  return { report: { ...report, groups }, removed };
}

// ---------------------------------------------------------------------------------------------
// Panes

export interface WidthRange {
  min: number;
  max: number;
  fallback: number;
}

export const LEFT_PANE: WidthRange = { min: 190, max: 460, fallback: 236 };
export const RIGHT_PANE: WidthRange = { min: 280, max: 900, fallback: 360 };
/** The two dividers together, and what the groups need at least. */
export const DIVIDERS_W = 24;
export const MIDDLE_MIN = 480;
export const PREVIEW_MIN = 260;

const clampTo = (n: number, r: WidthRange) => Math.min(r.max, Math.max(r.min, Math.round(n)));

/** A stored width; 0 or not a number reads as the default. */
export function storedWidth(text: string | null, range: WidthRange): number {
  const n = text === null || text.trim() === "" ? NaN : Number(text);
  return Number.isFinite(n) && n !== 0 ? clampTo(n, range) : range.fallback;
}

export const clampWidth = clampTo;

export interface PaneLayout {
  previewW: number;
  /** The preview is drawn over the groups, not beside them. */
  overlay: boolean;
}

export function paneLayout(containerW: number, leftW: number, rightW: number): PaneLayout {
  const room = containerW - leftW - DIVIDERS_W - MIDDLE_MIN;
  return {
    previewW: Math.min(Math.max(PREVIEW_MIN, room), Math.max(PREVIEW_MIN, rightW)),
    overlay: room < PREVIEW_MIN,
  };
}

/** A divider's new width for a key, or null for keys it ignores. The preview's grows leftwards. */
export function dividerKey(key: string, shift: boolean, width: number, range: WidthRange, leftward: boolean) {
  const step = (shift ? 64 : 16) * (leftward ? -1 : 1);
  if (key === "ArrowRight") return clampTo(width + step, range);
  if (key === "ArrowLeft") return clampTo(width - step, range);
  if (key === "Home") return range.min;
  if (key === "End") return range.max;
  return null;
}

// ---------------------------------------------------------------------------------------------
// Scan options and texts

export interface Threads {
  max: number;
  recommended: number;
  shown: number;
}

export function threadCounts(cores: number, stored: number): Threads {
  const max = Math.max(1, cores - 1);
  const recommended = Math.max(1, Math.floor(cores / 2));
  return { max, recommended, shown: stored > 0 ? Math.min(stored, max) : recommended };
}

export function sensitivityWord(t: number): "strict" | "balanced" | "loose" {
  if (t <= 3) return "strict";
  if (t <= 6) return "balanced";
  return "loose";
}

export function scanSummary(exact: boolean, similar: boolean, threshold: number): string {
  const parts: string[] = [];
  if (exact) parts.push("Exact");
  if (similar) parts.push(`Similar · ${sensitivityWord(threshold)}`);
  return parts.length > 0 ? parts.join(" + ") : "Pick a scan type";
}

export const copiesOf = (groups: readonly DupGroup[]) => groups.reduce((n, g) => n + g.pages.length, 0);

export function reportSummary(groups: readonly DupGroup[]): string {
  const n = groups.length;
  return `${n} ${plural(n, "group")} · ${copiesOf(groups)} copies`;
}

export function groupLine(group: DupGroup): string {
  return `${group.pages.length} copies · ${group.chapters} ${plural(group.chapters, "chapter")}`;
}

export const percentOf = (done: number, total: number) =>
  total > 0 ? Math.min(100, Math.max(0, Math.round((done / total) * 100))) : 0;

/** The line for assistive readers. */
export function statusLine(
  title: string,
  scanning: boolean,
  progress: { done: number; total: number } | null,
  report: DupReport | null,
): string {
  if (scanning) {
    const total = progress?.total ?? 0;
    const pct = total > 0 ? Math.floor(percentOf(progress!.done, total) / 25) * 25 : -1;
    return `Scanning ${title}` + (pct >= 0 ? `, ${pct}%` : "");
  }
  if (report && report.groups.length > 0) {
    const n = report.groups.length;
    return `${n} ${plural(n, "group")} of duplicates found, ${copiesOf(report.groups)} copies.`;
  }
  return "";
}
