// The frame's side of new chapters: works out the updates list whenever what it reads changes,
// raises the notice, and runs the automatic pass on its schedule.
import { useEffect, useMemo, useState } from "react";

import { quillbrookOn } from "../account/quillbrook";
import { onAppEvent } from "../bridge/appEvents";
import { inDesktop } from "../bridge/bridge";
import type { CatalogRecord } from "../catalog/match";
import { readDownloadOptions } from "../downloads/requests";
import { downloadQueue, useDownloadQueue } from "../downloads/store";
import { useFrame, type FrameApi } from "../Frame";
import { pickSource } from "../sources/sourceSearch";
import { notify, notifySettings } from "../notify/notify";
import { readFormat, readTemplate } from "../model/organize";
import { downloadRoot } from "../roots/store";
import { readFlagOff, readJson, writeJson } from "../bridge/storage";
import { fetchChapterPages, pingSuwayomi } from "../sources/suwayomi";
import { push } from "../pieces/toasts";
import { seriesLookups } from "../model/seriesData";
import { ownedChapterNumbers, ownedVolumes, type VolumeSeries } from "../model/volumeCards";
import {
  AUTO_FOLLOW_KEY,
  autoFollowPass,
  checkHours,
  checkNewChapters,
  checkNowFromBell,
  completeOnly,
  readSeen,
  withLoadedPlan,
  writeSeen,
  type CheckDeps,
  type LocalSeries,
  type Owned,
} from "./check";
import { PassSchedule } from "./schedule";
import { setUpdatesState } from "./store";
import { newChaptersNotice, updatesList, updatesSignature, type UpdateEntry } from "./updates";

export const NOTIFIED_KEY = "kavrel.notify.newChaptersSeen";

/** What a library series owns: its complete volumes and chapters, and the chapter numbers on disk. */
async function ownedOf(local: LocalSeries): Promise<Owned> {
  const series = local as VolumeSeries & { title?: string };
  const lookup = { library: [series], ...seriesLookups };
  const path = typeof series.path === "string" ? series.path : "";
  const [vols, chapters, onDisk] = await Promise.all([
    ownedVolumes(series, lookup),
    ownedChapterNumbers(series, lookup),
    !series.volumeArchives && path ? seriesLookups.numbers(path, Number(series.chapters) || 0) : null,
  ]);
  const all = new Set(chapters);
  for (const n of onDisk ?? []) if (typeof n === "number" && Number.isFinite(n)) all.add(n);
  return { vols, chapters: [...all] };
}

export const realCheckDeps: CheckDeps = {
  connected: () => pingSuwayomi().then((p) => p.connected),
  pickSource: (series) => pickSource(series, { compare: false }),
  sourceChapters: (mangaId) => fetchChapterPages(mangaId).then((list) => list.map((c) => Number(c.number))),
  owned: ownedOf,
  downloadRoot,
  organizer: () => ({ format: readFormat(), nameTemplate: readTemplate() }),
  enqueue: (request) => void downloadQueue().enqueue({ ...request, ...readDownloadOptions() }),
};

/** One series checked with its plan loaded. */
const checkWith = (frame: FrameApi) => async (record: CatalogRecord, local: LocalSeries | null) =>
  checkNewChapters(
    await withLoadedPlan(frame.catalog, record),
    local,
    { completeOnly: completeOnly() },
    realCheckDeps,
  );

/** The updates menu's "Download" for one entry. */
export function checkNowFor(frame: FrameApi, entry: UpdateEntry): Promise<void> {
  return checkNowFromBell(entry, {
    catalog: frame.catalog.list,
    library: frame.library,
    check: checkWith(frame),
    completeOnly: completeOnly(),
    openDiscoverSearch: frame.openDiscoverSearch,
    goPlugins: frame.goPlugins,
    goDownloads: frame.goDownloads,
    toast: (message, options) => push(message, options),
  });
}

/** An updates row opens its library series, or a followed series in Discover. */
export function openUpdate(frame: FrameApi, entry: UpdateEntry): void {
  const card = entry.path ? frame.library.find((s) => s.path === entry.path) : undefined;
  if (card) frame.openSeries(card);
  else frame.openDiscoverSeries(entry.catalogId ?? entry.id);
}

function useQuillbrookOn(): boolean {
  const [on, setOn] = useState(quillbrookOn);
  useEffect(() => onAppEvent("kavrel:quillbrook", () => setOn(quillbrookOn())), []);
  return on;
}

const drawKey = (list: readonly UpdateEntry[]) =>
  list.map((e) => [e.id, e.newCount, e.title, e.cover, e.path ?? ""].join("\t")).join("\n");

// What the scheduled pass reads when it runs: the frame and the list as last drawn.
const live: { frame: FrameApi | null; list: UpdateEntry[] } = { frame: null, list: [] };

const schedule = new PassSchedule(async () => {
  const f = live.frame;
  if (!f || !inDesktop() || !quillbrookOn() || !readFlagOff(AUTO_FOLLOW_KEY)) return;
  const seen = await autoFollowPass({
    library: f.library,
    catalog: f.catalog.list,
    feed: f.catalog.feed,
    updates: live.list,
    queue: () => downloadQueue().items,
    check: checkWith(f),
    seen: readSeen(),
    intervalMs: checkHours() * 3_600_000,
    now: Date.now(),
  });
  writeSeen(seen);
});

export function NewChaptersHost() {
  const frame = useFrame();
  const on = useQuillbrookOn();
  const { items } = useDownloadQueue();
  const { library, catalog } = frame;
  const entries = useMemo(
    () =>
      updatesList({
        on,
        library,
        catalog: catalog.list,
        feed: catalog.feed,
        followed: catalog.followed,
        queue: items,
      }),
    [on, library, catalog.list, catalog.feed, catalog.followed, items],
  );
  const signature = updatesSignature(entries);
  // The same list keeps its identity, so the bell and the views draw only on a real change.
  const [list, setList] = useState(entries);
  if (drawKey(list) !== drawKey(entries)) setList(entries);
  useEffect(() => setUpdatesState({ on, entries: list }), [on, list]);

  // One notice per change of the list; only the entries whose count moved are named.
  useEffect(() => {
    if (!on || list.length === 0) return;
    const s = notifySettings();
    if (!s.enabled || !s.newChapters) return;
    const { notice, seen } = newChaptersNotice(
      list,
      readJson<Record<string, string>>(NOTIFIED_KEY, {}, "object"),
    );
    if (!notice) return;
    writeJson(NOTIFIED_KEY, seen);
    void notify("newChapters", notice);
  }, [on, list]);

  useEffect(() => {
    live.frame = frame;
    live.list = list;
  });
  const desktop = inDesktop();
  useEffect(() => {
    if (!on || !desktop) return;
    schedule.start();
    return () => schedule.stop();
  }, [on, desktop]);
  // Plans arriving remerge the catalogue often; changes are gathered for a second.
  useEffect(() => {
    const t = setTimeout(() => schedule.changed(), 1000);
    return () => clearTimeout(t);
  }, [signature, catalog.list, catalog.feed]);
  return null;
}
