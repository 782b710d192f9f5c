// The frame's side of Discord presence: on every render it hands the current view, series and
// reading position to the tracker; the reader's position comes from the controller the reader
// registers.
import { useEffect, useSyncExternalStore } from "react";

import { useDownloadQueue } from "../downloads/store";
import { useFrame } from "../Frame";
import { trackPresence } from "./presence";
import { onPresenceReader, presenceReader, type PresenceReader } from "./reader";
import { push } from "../pieces/toasts";

const NOTHING_READ = { page: null, series: null, volumes: [] };
const NO_READER: PresenceReader = {
  subscribe: () => () => {},
  getState: () => NOTHING_READ,
};

export function PresenceHost() {
  const frame = useFrame();
  const view = frame.activeView;
  // The reader's module loads with the reader; until then there is no position to show.
  const reader = useSyncExternalStore(onPresenceReader, presenceReader) ?? NO_READER;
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
