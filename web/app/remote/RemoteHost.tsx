// The frame's side of the OPDS companion: the loops that push what remote devices see (reader
// state, tools, activity, tasks, downloads) and take what they ask for (reader commands, tasks,
// downloads and their controls). Drawn as an overlay that shows nothing; every timer goes with it.
import { useEffect, useLayoutEffect, useRef } from "react";

import { inDesktop } from "../bridge/bridge";
import type { CatalogRecord } from "../catalog/match";
import {
  onRemoteCommand,
  opdsSetActivity,
  opdsSetDownloads,
  opdsSetReaderState,
  opdsSetTasks,
  opdsSetTools,
  opdsTakeControls,
  opdsTakeDownloads,
  opdsTakeTasks,
} from "../bridge/shareCommands";
import { downloadQueue } from "../downloads/store";
import { loadFlows } from "../flows/model";
import { useFrame, type FrameApi } from "../Frame";
import { orderSources, preferredSources, sourceLabel, type Source } from "../sources/matching";
import { pickSource } from "../sources/sourceSearch";
import { logCompanionActivity, onCompanionActivity, readCompanionActivity } from "../notify/activity";
import { readFormat, readTemplate } from "../model/organize";
import { downloadRoot } from "../roots/store";
import { readJson, writeJson, writeText } from "../bridge/storage";
import { pingSuwayomi, sourceIconData } from "../sources/suwayomi";
import { push } from "../pieces/toasts";
import { linkOnSource, runTask, type KindDeps } from "./kinds";
import { PhoneDownloads, type PhoneItem } from "./phone";
import {
  handleRemoteCommand,
  onRemoteReaderChange,
  readerStateOf,
  recentSeries,
  remoteReader,
  startStatePush,
} from "./reader";
import { RemoteTasks } from "./tasks";

export const TASKS_EVERY_MS = 3_000;
export const CONTROLS_EVERY_MS = 4_000;
export const DOWNLOADS_EVERY_MS = 10_000;
export const TOOLS_EVERY_MS = 30_000;
const PENDING_KEY = "kavrel.remoteTasks.pending";
const LINK_SOURCES_KEY = "kavrel.phone.linkSources";

interface LinkSource {
  id: string;
  label: string;
  icon: string;
}

async function catalogById(frame: FrameApi, id: string, title: string): Promise<CatalogRecord | null> {
  const list = frame.catalog.list;
  const card = id ? frame.library.find((s) => s.id === id) : undefined;
  const catalogId = typeof card?.catalogId === "string" ? card.catalogId : id;
  let record = catalogId ? list.find((r) => String(r.id) === catalogId) : undefined;
  if (!record && title) {
    const m = frame.catalog.catalogByTitle(title);
    if (m?.id) record = list.find((r) => String(r.id) === m.id);
  }
  if (!record) return null;
  return frame.catalog.withPlan(record).catch(() => record!);
}

const icons = new Map<string, string>();

async function linkSources(sources: readonly Source[]): Promise<LinkSource[]> {
  if (sources.length === 0) return readJson<LinkSource[]>(LINK_SOURCES_KEY, [], "array");
  const out: LinkSource[] = [];
  for (const s of orderSources(sources, preferredSources())) {
    const id = String(s.id);
    if (!icons.has(id) && s.icon_url) icons.set(id, await sourceIconData(s.icon_url).catch(() => ""));
    out.push({ id, label: sourceLabel(s), icon: icons.get(id) ?? "" });
  }
  writeJson(LINK_SOURCES_KEY, out);
  return out;
}

export function RemoteHost() {
  const frame = useFrame();
  const frameRef = useRef(frame);
  useLayoutEffect(() => void (frameRef.current = frame));
  const reader = useRef<{ changed(): void } | null>(null);

  // Reader state, and the commands remote devices send the reader.
  useEffect(() => {
    if (!inDesktop()) return;
    const send = () => {
      const f = frameRef.current;
      void opdsSetReaderState(readerStateOf(f.effectiveView === "reader", recentSeries(f.library)));
    };
    const pusher = startStatePush(send);
    reader.current = pusher;
    let own: (() => void) | null = null;
    const follow = () => {
      own?.();
      own = remoteReader()?.subscribe(pusher.changed) ?? null;
      pusher.changed();
    };
    const stopFollow = onRemoteReaderChange(follow);
    follow();
    const unlisten = onRemoteCommand((payload) =>
      handleRemoteCommand(payload, {
        inReader: frameRef.current.effectiveView === "reader",
        open: (id) => {
          const f = frameRef.current;
          const card =
            f.library.find((s) => s.id === id) ?? (f.currentSeries?.id === id ? f.currentSeries : null);
          if (!card) return false;
          f.readSeries(card, "resume");
          return true;
        },
        setAutoTurnSecs: (value) => {
          const n = Math.round(Number(value));
          if (Number.isFinite(n))
            writeText("kavrel.reader.autoTurnSecs", String(Math.min(300, Math.max(2, n))));
        },
        toast: (message) => push(message, { kind: "info" }),
      }),
    );
    send();
    return () => {
      pusher.stop();
      reader.current = null;
      stopFollow();
      own?.();
      void unlisten.then((u) => u());
    };
  }, []);
  // The recent list follows the library's reading progress.
  useEffect(() => reader.current?.changed(), [frame.effectiveView, frame.library]);

  // Tools, activity, tasks, phone downloads and controls.
  useEffect(() => {
    if (!inDesktop()) return;
    const f = () => frameRef.current;
    const kindDeps: KindDeps = {
      library: () => f().library,
      catalogSeries: (id, title) => catalogById(f(), id, title),
      flows: f().flows,
      sources: async () => f().downloads.sources,
    };
    const tasks = new RemoteTasks({
      now: Date.now,
      library: () => f().library,
      push: (items) => void opdsSetTasks(items),
      storePending: (list) => writeJson(PENDING_KEY, list),
      execute: (task, ctx) => runTask(task, ctx, kindDeps),
      sourceLink: (task) => linkOnSource(task, kindDeps),
      activity: (kind, title, detail) => logCompanionActivity(kind, title, detail),
    });
    tasks.restore(readJson<unknown[]>(PENDING_KEY, [], "array"));
    const queue = downloadQueue();
    const items = (): PhoneItem[] =>
      queue.items.map((i) => ({
        ...i,
        progress: i.status === "active" ? (queue.liveProgress(i.id) ?? i.progress) : i.progress,
      }));
    const phone = new PhoneDownloads({
      now: Date.now,
      catalogSeries: (id) => catalogById(f(), id, ""),
      items,
      connected: async () => (await pingSuwayomi()).connected,
      find: async (series) => {
        const pick = await pickSource(series);
        return pick ? { mangaId: pick.manga.id, matchTitle: pick.manga.title } : null;
      },
      enqueue: ({ series, found, title, plan, raw }) =>
        void queue.enqueue({
          ...f().downloads.options,
          series,
          mangaId: found.mangaId,
          matchTitle: found.matchTitle,
          seriesTitle: title,
          libraryRoot: downloadRoot(),
          format: readFormat(),
          nameTemplate: readTemplate(),
          plan,
          raw,
        }),
      toast: (message, kind) => push(message, { kind }),
      pushList: (list) => void opdsSetDownloads(list),
      pause: (id) => queue.pause(id),
      resume: (id) => queue.resume(id),
      cancelActive: () => queue.cancelActive(),
      remove: (id) => queue.remove(id),
      clearFinished: () => queue.clearFinished(),
      cancelTask: (id) => tasks.cancel(id),
    });

    const pushTools = async () => {
      const flows = loadFlows().map((fl) => ({
        id: fl.id,
        name: fl.name || "Flow",
        targets: fl.targets.length,
      }));
      const sources = await linkSources(f().downloads.sources).catch((): LinkSource[] => []);
      void opdsSetTools({
        scheduling: true,
        kinds: ["organize", "optimize", "dedup", "flow", "source_link"],
        flows,
        sources,
      });
    };
    let takingTasks = false;
    const takeTasks = async () => {
      if (takingTasks) return;
      takingTasks = true;
      try {
        tasks.intake(await opdsTakeTasks());
      } finally {
        takingTasks = false;
      }
      void tasks.run();
    };
    const takeControls = async () => phone.controls(await opdsTakeControls());
    let roundBusy = false;
    const takeDownloads = async () => {
      if (roundBusy) return;
      roundBusy = true;
      try {
        await phone.round(await opdsTakeDownloads());
      } finally {
        roundBusy = false;
      }
    };

    void opdsSetActivity(readCompanionActivity());
    const stopActivity = onCompanionActivity((list) => void opdsSetActivity(list));
    const stopQueue = queue.subscribe(() => phone.pushList());
    const stopLive = queue.subscribeLiveProgress(() => phone.pushList());
    void pushTools();
    void takeTasks();
    void takeControls();
    void takeDownloads();
    const timers = [
      setInterval(() => void pushTools(), TOOLS_EVERY_MS),
      setInterval(() => void takeTasks(), TASKS_EVERY_MS),
      setInterval(() => void takeControls(), CONTROLS_EVERY_MS),
      setInterval(() => void takeDownloads(), DOWNLOADS_EVERY_MS),
    ];
    return () => {
      timers.forEach(clearInterval);
      stopActivity();
      stopQueue();
      stopLive();
    };
  }, []);
  return null;
}
