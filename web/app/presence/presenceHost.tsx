// The frame's side of Discord presence: on every render it hands the current view, series and
// reading position to the tracker; the reader's position comes from the reader's own controller.
import { useEffect, useState, useSyncExternalStore } from "react";

import { useDownloadQueue } from "../downloads/store";
import { useFrame } from "../Frame";
import { trackPresence, type ReaderPosition } from "./presence";
import { push } from "../pieces/toasts";

interface ReaderLike {
  subscribe(listener: () => void): () => void;
  getState(): {
    page: ReaderPosition | null;
    series: { title?: string; path?: string; id?: string } | null;
    volumes: { n: number; startIndex: number }[];
  };
}

const NOTHING_READ = { page: null, series: null, volumes: [] };
const NO_READER: ReaderLike = {
  subscribe: () => () => {},
  getState: () => NOTHING_READ,
};

export function PresenceHost() {
  const frame = useFrame();
  const [reader, setReader] = useState<ReaderLike>(NO_READER);
  const view = frame.activeView;
  // The reader's module loads with the reader; until then there is no position to show.
  useEffect(() => {
    if (view !== "reader" || reader !== NO_READER) return;
    let live = true;
    void import("../../reader/instance").then(
      (m) => live && setReader(m.controller as unknown as ReaderLike),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [view, reader]);
  const state = useSyncExternalStore(reader.subscribe, reader.getState);
  const queue = useDownloadQueue();
  const collections = useSyncExternalStore(frame.collections.subscribe, frame.collections.snapshot);
  const page = view === "reader" ? state.page : null;
  let volume: number | null = null;
  if (page) for (const v of state.volumes) if (v.startIndex <= page.chapter_index) volume = v.n;
  const card = frame.currentSeries;
  const series = card
    ? {
        title: card.title,
        id: card.id,
        path: card.path ?? null,
        catalogId: typeof card.catalogId === "string" ? card.catalogId : null,
        cover: card.cover ?? null,
      }
    : null;
  const activeDownloads = queue.items.filter((i) => i.status === "active").length;
  useEffect(() => {
    trackPresence({
      view,
      series,
      reader: page
        ? {
            chapter_index: page.chapter_index,
            chapter_label: page.chapter_label,
            page_index: page.page_index,
            total_pages: page.total_pages,
          }
        : null,
      volume,
      activeDownloads,
      collections: collections.collections,
      onFirstConnect: () =>
        push("Discord Rich Presence is on: your Discord profile now shows what you're reading in Kavrel.", {
          duration: 10_000,
          action: { label: "Settings", onClick: () => frame.goSettingsAt("discord") },
        }),
    });
  });
  return null;
}
