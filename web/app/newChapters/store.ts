// The updates list as the frame last worked it out, for the bell, the series view and Discover.
import { useSyncExternalStore } from "react";

import type { UpdateEntry } from "./updates";

export interface UpdatesState {
  /** Whether the catalogue-updates plug-in is on. */
  on: boolean;
  entries: UpdateEntry[];
}

let state: UpdatesState = { on: false, entries: [] };
const listeners = new Set<() => void>();

export function setUpdatesState(next: UpdatesState): void {
  if (next.on === state.on && next.entries === state.entries) return;
  state = next;
  for (const l of listeners) l();
}

export const updatesState = (): UpdatesState => state;

const subscribe = (l: () => void) => {
  listeners.add(l);
  return () => void listeners.delete(l);
};

export const useUpdates = (): UpdatesState => useSyncExternalStore(subscribe, updatesState, updatesState);
