// New-feature markers: which features the user has not looked at yet ("kavrel.new.seen"), so the
// views show a "New" pill and the rail a dot on the sections that own them.
import { hasKey, readJson, writeJson } from "../bridge/storage";

export const NEW_FEATURES: readonly (readonly [id: string, view: string])[] = [
  ["share", "share"],
  ["plugin-learn", "plugins"],
  ["theme-builder", "settings"],
  ["theme-font", "settings"],
  ["theme-background", "settings"],
  ["cover-colours", "settings"],
  ["contribute", "requests"],
  ["plugin-music", "plugins"],
  ["social", "social"],
  ["plugin-tracking", "plugins"],
];

const KEY = "kavrel.new.seen";
let seen: Set<string> | null = null;
// The features each view on screen marked seen when it was opened, so its pills stay for the visit.
const visiting = new Map<string, Set<string>>();
const listeners = new Set<() => void>();

/**
 * Created once when absent: a new installation (tour not done) has seen everything, an upgraded one
 * nothing, so only upgrades hear about the features.
 */
function seenIds(): Set<string> {
  if (seen) return seen;
  if (!hasKey(KEY)) writeJson(KEY, hasKey("kavrel.onboarding.done") ? [] : NEW_FEATURES.map(([id]) => id));
  const list = readJson<unknown[]>(KEY, [], "array");
  seen = new Set(list.filter((x): x is string => typeof x === "string"));
  return seen;
}

export const initNewFeatures = () => void seenIds();

export const isNewFeature = (id: string): boolean =>
  NEW_FEATURES.some(([f]) => f === id) && !seenIds().has(id);

/** Marks the view's features seen; tells the subscribers when that changed anything. */
export function markViewSeen(view: string): void {
  const ids = seenIds();
  const fresh = NEW_FEATURES.filter(([id, v]) => v === view && !ids.has(id)).map(([id]) => id);
  if (fresh.length === 0) return;
  seen = new Set([...ids, ...fresh]);
  visiting.set(view, new Set([...(visiting.get(view) ?? []), ...fresh]));
  writeJson(KEY, [...seen]);
  listeners.forEach((l) => l());
}

/** The view left the screen: its pills go with the next visit. */
export const endVisit = (view: string) => void visiting.delete(view);

/** Whether a pill created now shows: the feature is new, or was new when its view was opened. */
export const shownAsNew = (id: string): boolean =>
  isNewFeature(id) || [...visiting.values()].some((ids) => ids.has(id));

/** The views that own a feature not seen yet. */
export function viewsWithNews(): Set<string> {
  const ids = seenIds();
  return new Set(NEW_FEATURES.filter(([id]) => !ids.has(id)).map(([, view]) => view));
}

export function subscribeNewFeatures(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function resetNewFeaturesForTests(): void {
  seen = null;
  visiting.clear();
  listeners.clear();
}
