// The records the tracker store keeps and hands out: links, sent records, list caches, each site's
// state, and the library series it tracks.
import type { ListEntry, MediaId, SiteId, TrackerAuth } from "./common";

export type LinkHow = "manual" | "catalog" | "search" | "none" | "off";
export interface TrackerLink {
  id: MediaId | null;
  title: string;
  how: LinkHow;
  at: number;
}
export interface SentRecord {
  id: MediaId;
  progress: number;
  volumes: number;
  status: string;
  at: number;
}
export interface ListCache {
  at: number;
  userId: MediaId;
  entries: ListEntry[];
}
export interface Prefs {
  autoAdd: boolean;
  chip: boolean;
}
export interface SiteState {
  auth: TrackerAuth | null;
  on: boolean;
  prefs: Prefs;
  syncing: boolean;
  lastSync: { at: number; sent: number; error: string } | null;
  error: string;
  /** What the system said of the error, shown on a line of its own. */
  errorDetail: string;
  list: ListCache | null;
  listLoading: boolean;
  pending: boolean;
}
export interface TrackerState {
  on: boolean;
  revision: number;
  sites: Record<SiteId, SiteState>;
}
export interface Progress {
  phase?: "numbers" | "match" | "compare" | "list" | "send";
  done: number;
  total: number;
}
export type OnProgress = (p: Progress) => void;

/** The fields of a library series the store reads. */
export interface TrackedSeries {
  id?: string | null;
  title: string;
  path?: string;
  read?: unknown;
  chapters?: unknown;
  volumeArchives?: unknown;
  coverImage?: unknown;
  catalogId?: unknown;
  titleRomaji?: unknown;
  altTitles?: unknown;
  volumePlan?: unknown;
  [field: string]: unknown;
}
export interface CollectionsBridge {
  data(): {
    status: Record<string, string>;
    collections: readonly { name: string; ids: readonly string[] }[];
  };
  apply(bulk: { status: Record<string, string>; collections: { name: string; ids: string[] }[] }): void;
}
export interface CatalogLike {
  id?: unknown;
  title?: unknown;
  coverImage?: unknown;
  [field: string]: unknown;
}
