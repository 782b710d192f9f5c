// Importing from a site: the progress, reading statuses and custom lists its list holds that the
// library does not have yet, and applying the rows the user keeps.
import { dispatchAppEvent } from "../bridge/appEvents";
import { raiseReadCount } from "../model/progress";
import { type ListEntry, type MediaId, type SiteId } from "./common";
import { anilistIdFromCover, COLLECTION_STATUS, normTitle, readFromSite, unitsOf } from "./rules";
import {
  library,
  titlesOf,
  planOf,
  chapterCount,
  readCount,
  bridge,
  catalogByAnilist,
  catalogByTitle,
  catalogList,
  clients,
  withoutSending,
} from "./store";
import { unitsTable, fillChapterNumbers } from "./units";
import { links } from "./siteStorage";
import type { ListCache, OnProgress } from "./records";

// ---------------------------------------------------------------------------------------------
// Import

export interface ProgressRow {
  key: string;
  title: string;
  id: MediaId;
  siteTitle: string;
  cover: string;
  from: number;
  to: number;
  chapters: number;
  label: string;
  estimated: boolean;
}
export interface StatusRow {
  id: string;
  title: string;
  cover: string;
  to: string;
  from: string | null;
  kind: "change" | "new";
}
export interface ListRow {
  name: string;
  ids: string[];
  exists: boolean;
}
export interface ImportPreview {
  progress: ProgressRow[];
  statuses: StatusRow[];
  lists: ListRow[];
  notInCatalog: number;
  size: number;
}

function progressRows(id: SiteId, entries: readonly ListEntry[]): ProgressRow[] {
  const byId = new Map<string, ListEntry>();
  const byAnilist = new Map<number, ListEntry>();
  const byTitle = new Map<string, ListEntry>();
  for (const e of entries) {
    if (!byId.has(String(e.id))) byId.set(String(e.id), e);
    if (e.anilistId && !byAnilist.has(e.anilistId)) byAnilist.set(e.anilistId, e);
    for (const t of [e.title, ...e.titles]) {
      const n = normTitle(t);
      if (n && !byTitle.has(n)) byTitle.set(n, e);
    }
  }
  const all = links(id);
  const rows: ProgressRow[] = [];
  for (const [k, s] of library) {
    const link = all[k];
    if (link?.how === "off") continue;
    let e: ListEntry | undefined;
    if (link?.id !== null && link?.id !== undefined) e = byId.get(String(link.id));
    const al = anilistIdFromCover(s.coverImage);
    if (!e && al) e = id === "anilist" ? byId.get(String(al)) : byAnilist.get(al);
    if (!e) for (const t of titlesOf(s)) if ((e = byTitle.get(t))) break;
    if (!e) continue;
    let p = e.progress;
    let q = e.volumes;
    if (e.status === "completed" && !p && !q) {
      p = e.chapters;
      q = e.mediaVolumes;
    }
    if (!p && !q) continue;
    const local = readFromSite(p, q, unitsOf(unitsTable[k]), !!s.volumeArchives, planOf(s), chapterCount(s));
    const from = readCount(s);
    if (local.count <= from) continue;
    rows.push({
      key: k,
      title: s.title,
      id: e.id,
      siteTitle: e.title,
      cover: e.cover,
      from,
      to: local.count,
      chapters: chapterCount(s),
      label: [p ? `ch. ${p}` : "", q ? `vol. ${q}` : ""].filter(Boolean).join(" · "),
      estimated: local.estimated,
    });
  }
  return rows;
}

export async function previewImport(
  id: SiteId,
  list: ListCache | null,
  onProgress?: OnProgress,
): Promise<ImportPreview> {
  const entries = list?.entries ?? [];
  let progress = progressRows(id, entries);
  if (progress.some((r) => r.estimated)) {
    await fillChapterNumbers([...library.values()], onProgress);
    progress = progressRows(id, entries);
  }
  const have = bridge?.data() ?? { status: {}, collections: [] };
  const statuses = new Map<string, StatusRow>();
  const listIds = new Map<string, Set<string>>();
  let notInCatalog = 0;
  for (const e of entries) {
    const cat = (e.anilistId && catalogByAnilist.get(e.anilistId)) || catalogByTitle.get(normTitle(e.title));
    if (!cat) {
      notInCatalog++;
      continue;
    }
    const to = COLLECTION_STATUS[e.status];
    const from = have.status[cat] ?? null;
    if (to !== from && !statuses.has(cat)) {
      const rec = catalogList.find((r) => String(r.id) === cat);
      statuses.set(cat, {
        id: cat,
        title: String(rec?.title ?? e.title),
        cover: e.cover,
        to,
        from,
        kind: from ? "change" : "new",
      });
    }
    if (clients[id].customLists)
      for (const name of e.lists) (listIds.get(name) ?? listIds.set(name, new Set()).get(name)!).add(cat);
  }
  const lists: ListRow[] = [];
  for (const [name, ids] of listIds) {
    const existing = have.collections.find((c) => c.name.trim().toLowerCase() === name.trim().toLowerCase());
    const missing = [...ids].filter((x) => !existing?.ids.map(String).includes(x));
    if (missing.length > 0) lists.push({ name, ids: missing, exists: !!existing });
  }
  return { progress, statuses: [...statuses.values()], lists, notInCatalog, size: entries.length };
}

export function applyImport(
  progress: readonly ProgressRow[],
  statuses: readonly StatusRow[],
  lists: readonly ListRow[],
) {
  let moved = 0;
  withoutSending(() => {
    for (const r of progress) {
      const s = library.get(r.key);
      if (s && raiseReadCount(s, r.to)) moved++;
    }
  });
  dispatchAppEvent("kavrel:progress-synced");
  if (statuses.length > 0 || lists.length > 0)
    bridge?.apply({
      status: Object.fromEntries(statuses.map((r) => [r.id, r.to])),
      collections: lists.map((l) => ({ name: l.name, ids: l.ids })),
    });
  return { moved, statuses: statuses.length, lists: lists.length };
}
