// Which tracker dialog is open: views ask here and the overlays in the frame draw them.
import { useSyncExternalStore } from "react";

import type { SiteId } from "./common";
import type { TrackedSeries } from "./records";

export interface TrackerRequests {
  sheet: TrackedSeries | null;
  match: { site: SiteId; series: TrackedSeries } | null;
  manager: { site: SiteId | "all" | null } | null;
  sync: { site: SiteId; mode: "push" | "pull" } | null;
}

let state: TrackerRequests = { sheet: null, match: null, manager: null, sync: null };
const listeners = new Set<() => void>();
function update(patch: Partial<TrackerRequests>): void {
  state = { ...state, ...patch };
  for (const l of listeners) l();
}
const subscribe = (l: () => void) => {
  listeners.add(l);
  return () => void listeners.delete(l);
};
export const trackerRequests = () => state;
export const useTrackerRequests = () => useSyncExternalStore(subscribe, trackerRequests, trackerRequests);

/** Opens the tracking sheet of a library series (series view, Discover). */
export const openTrackingSheet = (series: TrackedSeries) => update({ sheet: series });
export const closeTrackingSheet = () => update({ sheet: null });
export const openTrackerMatch = (site: SiteId, series: TrackedSeries) => update({ match: { site, series } });
export const closeTrackerMatch = () => update({ match: null });
/** Opens the tracker manager on a site, on "All sites", or (null) on its default. */
export const openTrackerManager = (site: SiteId | "all" | null = null) => update({ manager: { site } });
export const closeTrackerManager = () => update({ manager: null });
export const openTrackerSync = (site: SiteId, mode: "push" | "pull") => update({ sync: { site, mode } });
export const closeTrackerSync = () => update({ sync: null });
