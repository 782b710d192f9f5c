// What the frame does around page edits and volume covers: which editor or cover dialog is open,
// the page-edit revision that views reload on, and the follow-up after a save, a cover change or
// an undo (reading progress remapped, library re-sorted, the series re-scanned quietly, toasts
// with "Undo"). The frame hands in its operations once it is drawn (bindPageEditFrame).
import { useSyncExternalStore } from "react";

import { resolveVolumeCovers, setVolumeCover, undoPageEdit, volumeCoverInfo } from "../bridge/toolCommands";
import { forgetLocalCover } from "./covers";
import type { ConfirmAnswer, ConfirmRequest } from "../pieces/dialogs";
import { countOf, plural } from "../pieces/format";
import type { SeriesCard } from "./series";
import { remapProgress } from "./progress";
import { rescanOneSeries } from "../roots/roots";
import { push } from "../pieces/toasts";

type Pairs = readonly (readonly number[])[];

export interface EditorTarget {
  path: string;
  indices: number[];
  title: string;
  label?: string;
  series: SeriesCard | null;
}

export interface CoverTarget {
  n: string;
  indices: number[];
  title: string;
  path: string;
  seriesTitle: string;
  volCount: number;
  series: SeriesCard | null;
}

/** The answer of a saved edit or cover change. */
export interface EditAnswer {
  undoId: string;
  kept: number;
  deleted: number;
  changedFiles: string[];
  remap: Pairs;
  chapterMap: Pairs;
  warnings: string[];
}

export interface UndoAnswer {
  seriesPath: string;
  remap: Pairs;
  chapterMap: Pairs;
}

export interface PageEditState {
  editor: EditorTarget | null;
  cover: CoverTarget | null;
  /** Raised after every saved edit, cover change and undo. */
  revision: number;
}

export interface PageEditFrame {
  library(): SeriesCard[];
  /** Merges the changed progress into the series list (its sort follows). */
  resortLibrary(): void;
  askConfirm(request: ConfirmRequest): Promise<ConfirmAnswer>;
}

let state: PageEditState = { editor: null, cover: null, revision: 0 };
const listeners = new Set<() => void>();
const editedListeners = new Set<(seriesPath: string) => void>();

function update(patch: Partial<PageEditState>): void {
  state = { ...state, ...patch };
  for (const l of listeners) l();
}

export const pageEditState = () => state;
export function subscribePageEdits(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}
export const usePageEdits = (): PageEditState =>
  useSyncExternalStore(subscribePageEdits, pageEditState, pageEditState);

/** Called whenever a series' pages changed on disk (the reader forgets its page records). */
export function onPagesEdited(listener: (seriesPath: string) => void): () => void {
  editedListeners.add(listener);
  return () => void editedListeners.delete(listener);
}

const noFrame: PageEditFrame = { library: () => [], resortLibrary: () => {}, askConfirm: async () => false };
let frame: PageEditFrame = noFrame;
export function bindPageEditFrame(f: PageEditFrame | null): void {
  frame = f ?? noFrame;
}

export const openPageEditor = (target: EditorTarget) => update({ editor: target });
export const closePageEditor = () => update({ editor: null });
export const openCoverDialog = (target: CoverTarget) => update({ cover: target });
export const closeCoverDialog = () => update({ cover: null });

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

function seriesAt(path: string, fallback: SeriesCard | null): SeriesCard | null {
  return frame.library().find((s) => s.path === path) ?? (fallback?.path === path ? fallback : null);
}

/**
 * The series' files changed: its progress follows the moved pages, the library is re-sorted,
 * every view reloads, the reader forgets its page records and the series is read again.
 */
function filesChanged(
  path: string,
  fallback: SeriesCard | null,
  maps: { remap?: Pairs; chapterMap?: Pairs },
) {
  const series = seriesAt(path, fallback) ?? fallback;
  if (series && remapProgress(series, maps.remap ?? [], maps.chapterMap ?? [])) frame.resortLibrary();
  pagesChanged(series, path);
}

function pagesChanged(series: SeriesCard | null, path: string): void {
  update({ revision: state.revision + 1 });
  for (const l of editedListeners) l(path);
  forgetLocalCover(path);
  if (series?.path) void rescanOneSeries(series, true);
}

/** Undoes one edit and follows its inverse mappings; the failure reaches the caller. */
export async function undoEdit(undoId: string, path: string, fallback: SeriesCard | null): Promise<void> {
  const answer = await undoPageEdit<UndoAnswer>(undoId);
  filesChanged(answer?.seriesPath || path, fallback, answer ?? {});
}

function undoAction(undoId: string, target: { path: string; series: SeriesCard | null }, done: string) {
  return {
    label: "Undo",
    onClick: () =>
      void undoEdit(undoId, target.path, target.series).then(
        () => push(done, { kind: "success" }),
        (e: unknown) => push(message(e), { kind: "error" }),
      ),
  };
}

/** The editor's saved answer: close it, follow the edit, warn and offer "Undo". */
export function pageEditsSaved(target: EditorTarget, answer: EditAnswer): void {
  closePageEditor();
  if (answer.undoId) filesChanged(target.path, target.series, answer);
  for (const w of answer.warnings ?? []) push(w, { kind: "error", duration: 15000 });
  const deleted = answer.deleted > 0 ? ` · ${answer.deleted} deleted` : "";
  push(`${answer.kept} ${plural(answer.kept, "page")} saved${deleted}.`, {
    kind: "success",
    duration: 12000,
    ...(answer.undoId ? { action: undoAction(answer.undoId, target, "Page edits undone.") } : {}),
  });
}

/** The cover dialog's saved answer. */
export function coverSaved(target: CoverTarget, answer: EditAnswer): void {
  closeCoverDialog();
  if (answer.undoId) filesChanged(target.path, target.series, answer);
  push(answer.deleted > 0 ? "Cover replaced." : "Cover added.", {
    kind: "success",
    duration: 12000,
    ...(answer.undoId ? { action: undoAction(answer.undoId, target, "Cover change undone.") } : {}),
  });
}

/** The Pages view's "Restore": the failure reaches the caller. */
export function restorePageEdit(undoId: string): Promise<void> {
  return undoEdit(undoId, "", null);
}

// ---------------------------------------------------------------------------------------------
// Covers for several volumes

export interface CoverRun {
  added: number;
  already: number;
  notFound: number;
  failed: number;
}

export function coversSummary(r: CoverRun): string {
  const head = r.added > 0 ? `Added ${r.added} ${plural(r.added, "cover")}` : "No covers added";
  const parts = [
    r.already > 0 ? `${r.already} already had one or can't take one` : "",
    r.notFound > 0 ? `${r.notFound} not found on MangaDex` : "",
    r.failed > 0 ? `${r.failed} failed` : "",
  ].filter(Boolean);
  return `${head}${parts.length ? " · " + parts.join(" · ") : ""}.`;
}

export interface CoverVolume {
  n: string;
  indices: number[];
  title: string;
}

interface CoverInfo {
  editable: boolean;
  hasCover: boolean;
}

/** "Add covers" on several volumes: each one without a cover gets MangaDex's, one after another. */
export async function addCoversToVolumes(
  series: SeriesCard,
  volumes: readonly CoverVolume[],
  volCount: number,
): Promise<void> {
  const path = series.path ?? "";
  const ok = await frame.askConfirm({
    eyebrow: "Add covers",
    title: `Add covers to ${countOf(volumes.length, "volume")}?`,
    body: "Kavrel looks up each volume's cover on MangaDex and adds it to the volumes that don't have one. Volumes that already have a cover are left as they are. You can undo it afterwards.",
    okLabel: "Add covers",
    cancelLabel: "Cancel",
  });
  if (ok !== true || !path) return;
  const numbers = volumes.map((v) => Number(v.n)).filter((n) => Number.isInteger(n));
  const urls = new Map<number, string>();
  for (const [n, url] of await resolveVolumeCovers(series.title, volCount, numbers)) urls.set(Number(n), url);
  const run: CoverRun = { added: 0, already: 0, notFound: 0, failed: 0 };
  const undoIds: string[] = [];
  let progressMoved = false;
  for (const v of volumes) {
    try {
      const info = await volumeCoverInfo<CoverInfo>(path, v.indices);
      if (!info?.editable || info.hasCover) {
        run.already++;
        continue;
      }
      const url = urls.get(Number(v.n));
      if (!url) {
        run.notFound++;
        continue;
      }
      const answer = await setVolumeCover<EditAnswer>(path, v.indices, { url }, v.title);
      if (!answer) throw new Error("No answer");
      run.added++;
      if (answer.undoId) undoIds.push(answer.undoId);
      const card = seriesAt(path, series) ?? series;
      progressMoved = remapProgress(card, answer.remap ?? [], answer.chapterMap ?? []) || progressMoved;
    } catch {
      run.failed++;
    }
  }
  if (progressMoved) frame.resortLibrary();
  if (run.added > 0) pagesChanged(seriesAt(path, series) ?? series, path);
  const text = coversSummary(run);
  if (run.added === 0) {
    push(text, { kind: run.failed > 0 ? "error" : "info", duration: 9000 });
    return;
  }
  push(text, {
    kind: "success",
    duration: 12000,
    action: {
      label: "Undo",
      onClick: () =>
        void (async () => {
          for (const id of [...undoIds].reverse()) await undoEdit(id, path, series);
        })().then(
          () => push("Covers removed again.", { kind: "success" }),
          (e: unknown) => push(message(e), { kind: "error" }),
        ),
    },
  });
}

/** Forgets the open overlays and the revision (tests only). */
export function resetPageEditsForTests(): void {
  state = { editor: null, cover: null, revision: 0 };
  listeners.clear();
  editedListeners.clear();
  frame = noFrame;
}
