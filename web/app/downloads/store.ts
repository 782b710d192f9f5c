// The frame's one download queue and the hooks views read it through.
import { useSyncExternalStore } from "react";

import { DownloadQueue, type LiveProgress, type QueueItem } from "./queue";

export interface QueueSnapshot {
  items: QueueItem[];
  nextStartAt: number;
  pending: number;
}

let queue: DownloadQueue | null = null;
let snapshot: QueueSnapshot = { items: [], nextStartAt: 0, pending: 0 };
const listeners = new Set<() => void>();

function takeSnapshot(): void {
  const q = queue!;
  if (snapshot.items === q.items && snapshot.nextStartAt === q.nextStartAt) return;
  snapshot = { items: q.items, nextStartAt: q.nextStartAt, pending: q.pending };
  for (const l of listeners) l();
}

/** The queue, made (and its stored list loaded) on first use. */
export function downloadQueue(): DownloadQueue {
  if (!queue) {
    queue = new DownloadQueue();
    queue.subscribe(takeSnapshot);
    takeSnapshot();
    // A change still waiting to be stored is written before the window goes.
    window.addEventListener("pagehide", () => queue?.flushPending());
  }
  return queue;
}

/** Replaces the queue (tests). */
export function setDownloadQueueForTests(q: DownloadQueue | null): void {
  queue?.dispose();
  queue = q;
  snapshot = { items: [], nextStartAt: 0, pending: 0 };
  if (q) {
    q.subscribe(takeSnapshot);
    takeSnapshot();
  }
}

const subscribe = (listener: () => void) => {
  downloadQueue();
  listeners.add(listener);
  return () => void listeners.delete(listener);
};
const current = () => snapshot;

export const useDownloadQueue = (): QueueSnapshot => useSyncExternalStore(subscribe, current, current);

/** The live progress of one item, re-drawn at most every 250 ms. */
export function useLiveProgress(id: string | null): LiveProgress | null {
  return useSyncExternalStore(
    (l) => downloadQueue().subscribeLiveProgress(l),
    () => (id ? downloadQueue().liveProgress(id) : null),
    () => null,
  );
}
