// What the flow engine needs from the frame (queue, catalog, library, sources), so tests can hand
// it fakes.
import type { CatalogRecord } from "../catalog/match";
import type { EnqueueRequest, QueueItem } from "../downloads/queue";
import { listSources, searchSource, type SearchHit, type SuwayomiSource } from "../sources/suwayomi";

export interface QueueLike {
  readonly items: readonly QueueItem[];
  enqueue(request: EnqueueRequest): string;
  subscribe(listener: () => void): () => void;
}

export interface LibraryEntry {
  title?: string;
  path?: string;
  catalogId?: unknown;
  [field: string]: unknown;
}

export interface EngineDeps {
  queue: QueueLike;
  catalog(): readonly CatalogRecord[];
  /** The record with its volume plan loaded, when it can be. */
  withPlan(record: CatalogRecord): Promise<CatalogRecord>;
  library(): readonly LibraryEntry[];
  preferredIds(): readonly string[];
  organizer(): { orgFormat: string; orgNameTemplate: string };
  downloadRoot(): string;
  toast(message: string, kind: "error" | "info" | "success"): void;
  sources(): Promise<SuwayomiSource[]>;
  search(sourceId: string, query: string): Promise<SearchHit[]>;
  cancelDownload(): void;
}

/** The Suwayomi calls of the real client. */
export const suwayomiDeps: Pick<EngineDeps, "sources" | "search"> = {
  sources: () => listSources(),
  search: (id, q) => searchSource(id, q),
};
