// The tracker store's state for views, redrawn on every change.
import { useSyncExternalStore } from "react";

import { subscribeTrackers, trackerState } from "./store";

export const useTrackerState = () => useSyncExternalStore(subscribeTrackers, trackerState, trackerState);
