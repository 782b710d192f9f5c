// The frame's side of the downloads: the queue's import hook, the catalogue look-up and the
// installed sources kept fresh around the Settings and Plug-ins pages.
import type { CatalogMatch } from "../model/organize";
import { watcherTarget } from "../roots/roots";
import { storedRoots } from "../roots/store";
import { runLibraryScan } from "../model/scan";
import { push } from "../pieces/toasts";
import { countOf } from "../pieces/format";
import type { DownloadResult } from "../sources/suwayomi";
import type { ConfirmAnswer, ConfirmRequest } from "../pieces/dialogs";
import type { DownloadSeriesRecord } from "./queue";
import { DownloadRequests, type DownloadsFrame } from "./requests";
import { createElement } from "react";
import { SourcePicker } from "./SourcePicker";
import { downloadQueue } from "./store";

export interface DownloadsHost {
  catalogByTitle(title: string): CatalogMatch | null;
  loadPlan(match: CatalogMatch): Promise<CatalogMatch>;
  goDownloads(): void;
  goPlugins(): void;
  openDiscoverSearch(text: string): void;
  askConfirm(request: ConfirmRequest): Promise<ConfirmAnswer>;
  library(): { title: string; path?: string }[];
  /** Opens the Plug-ins page at the sources, and Settings at the downloads section. */
  focusSources(): void;
  goDownloadSettings(): void;
}

/** The message after a download: chapters and volumes, and the pages the source lacked. */
export function importedMessage(result: DownloadResult): { text: string; skipped: boolean } {
  const skipped = Array.isArray(result.skipped_pages)
    ? result.skipped_pages.length
    : Number(result.skipped_pages) || 0;
  let text = `Downloaded ${countOf(result.chapters_downloaded ?? 0, "chapter")} · ${countOf((result.volumes ?? []).length, "volume")}.`;
  if (skipped > 0) text += ` ${countOf(skipped, "page")} unavailable on the source.`;
  return { text, skipped: skipped > 0 };
}

/** Builds the frame's download requests and hooks the queue's imports to a library rescan. */
export function makeDownloadRequests(host: () => DownloadsHost): DownloadRequests {
  const frame: DownloadsFrame = {
    queue: downloadQueue,
    catalogSeries: async (title) => {
      const match = host().catalogByTitle(title);
      if (!match) return null;
      const full = match.plan
        ? match
        : await host()
            .loadPlan(match)
            .catch(() => match);
      const record: DownloadSeriesRecord = {
        ...full,
        id: full.id ?? undefined,
        volumePlan: (full.plan ?? []) as never,
      };
      delete (record as { plan?: unknown }).plan;
      return record;
    },
    goDownloads: () => host().goDownloads(),
    goPlugins: () => host().goPlugins(),
    searchDiscover: (title) => host().openDiscoverSearch(title),
    askConfirm: (request) => host().askConfirm(request),
    library: () => host().library(),
    sourcePickerBlock: (series, api) =>
      createElement(SourcePicker, {
        series,
        api,
        onPlugins: () => host().focusSources(),
        onEditOrder: () => host().goDownloadSettings(),
      }),
  };
  const requests = new DownloadRequests(frame);
  downloadQueue().onImported = (result) => void onImported(result, () => host().goDownloads());
  return requests;
}

/** After each download: the library is read again and the outcome shown. */
export async function onImported(result: DownloadResult, goDownloads: () => void): Promise<void> {
  try {
    const roots = storedRoots();
    if (roots.length > 0) watcherTarget.replace(await runLibraryScan(roots));
  } catch {
    // the list stays as it was
  }
  if (result.cancelled) return;
  const { text, skipped } = importedMessage(result);
  push(text, {
    kind: skipped ? "info" : "success",
    duration: 4200,
    action: { label: "View", onClick: goDownloads },
  });
}
