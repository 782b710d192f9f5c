// Sending every difference to a site at once: the comparison of the library's numbers with the
// site's entries, in batches, and the send of the rows the user keeps.
import { writeJson } from "../bridge/storage";
import { type Entry, type EntryPatch, type MediaId, type MediaWithEntry, type SiteId } from "./common";
import { messageOf, statusOf, TrackerError } from "./core";
import { changeFor } from "./rules";
import {
  clients,
  trackerConnected,
  loadTrackerSecrets,
  library,
  readCount,
  resolveOrThrow,
  localNumbers,
  trackerFields,
  running,
  setSite,
  recordSent,
} from "./store";
import { fillChapterNumbers } from "./units";
import { links, key, queueOf } from "./siteStorage";
import type { OnProgress } from "./records";

// ---------------------------------------------------------------------------------------------
// Bulk send

export interface SendRow {
  key: string;
  title: string;
  id: MediaId;
  siteTitle: string;
  cover: string;
  before: { status: string; progress: number; volumes: number } | null;
  entry: Entry | null;
  patch: EntryPatch;
  kind: "new" | "complete" | "forward";
  estimated: boolean;
}
export interface SendPreview {
  rows: SendRow[];
  unmatched: { key: string; title: string }[];
  upToDate: number;
  completedThere: number;
}

export async function previewSend(id: SiteId, onProgress?: OnProgress): Promise<SendPreview> {
  const c = clients[id];
  if (!trackerConnected(id)) throw new TrackerError(`Not signed in to ${c.name}.`, 401);
  await loadTrackerSecrets();
  const read = [...library.entries()].filter(([, s]) => readCount(s) > 0);
  await fillChapterNumbers(
    read.map(([, s]) => s),
    onProgress,
  );
  const unmatched: SendPreview["unmatched"] = [];
  const ids = new Map<string, MediaId>();
  let done = 0;
  for (const [k, s] of read) {
    onProgress?.({ phase: "match", done: done++, total: read.length });
    if (links(id)[k]?.how === "off") continue;
    const found = await resolveOrThrow(id, s).catch((e) => {
      if (statusOf(e) === 401 || statusOf(e) === 429) throw e;
      return null;
    });
    if (found === null) unmatched.push({ key: k, title: s.title });
    else ids.set(k, found);
  }
  const distinct = [...new Set([...ids.values()].map(String))];
  const answers = new Map<string, MediaWithEntry>();
  for (let i = 0; i < distinct.length; i += 25) {
    onProgress?.({ phase: "compare", done: i, total: distinct.length });
    for (const [k, v] of await c.getEntries(distinct.slice(i, i + 25))) answers.set(k, v);
  }
  const preview: SendPreview = { rows: [], unmatched, upToDate: 0, completedThere: 0 };
  for (const [k, mediaId] of ids) {
    const s = library.get(k)!;
    const got = answers.get(String(mediaId));
    if (!got) {
      unmatched.push({ key: k, title: s.title });
      continue;
    }
    const local = localNumbers(s);
    const patch = changeFor(local, got.media, got.entry, trackerFields(id));
    if (!patch) {
      if (got.entry?.status === "completed") preview.completedThere++;
      else preview.upToDate++;
      continue;
    }
    preview.rows.push({
      key: k,
      title: s.title,
      id: mediaId,
      siteTitle: got.media.title,
      cover: got.media.cover,
      before: got.entry
        ? { status: got.entry.status, progress: got.entry.progress, volumes: got.entry.volumes }
        : null,
      entry: got.entry,
      patch,
      kind: !got.entry ? "new" : patch.status === "completed" ? "complete" : "forward",
      estimated: local.estimated,
    });
  }
  return preview;
}

export async function sendChanges(id: SiteId, rows: readonly SendRow[], onProgress?: OnProgress) {
  const c = clients[id];
  if (running.has(id))
    throw new TrackerError(`Kavrel is already sending to ${c.name}. Try again in a moment.`, 0);
  running.add(id);
  setSite(id, { syncing: true });
  let sent = 0;
  let error = "";
  try {
    await loadTrackerSecrets();
    for (const [i, r] of rows.entries()) {
      onProgress?.({ phase: "send", done: i, total: rows.length });
      const series = library.get(r.key);
      try {
        const saved = await c.save(r.id, r.patch, r.entry);
        if (series) recordSent(id, series, r.id, saved, r.patch);
        writeJson(
          key(id, "queue"),
          queueOf(id).filter((k) => k !== r.key),
        );
        sent++;
      } catch (e) {
        error = messageOf(e) || `${c.name} didn't answer.`;
        if (statusOf(e) === 401 || statusOf(e) === 429) break;
      }
    }
  } finally {
    running.delete(id);
    setSite(id, { syncing: false, lastSync: { at: Date.now(), sent, error } });
  }
  return { sent, error };
}
