// The recent-searches memory, per scope ("kavrel.recent.{scope}"): newest first, at most 8.
import { readJson, removeKey, writeJson } from "../bridge/storage";

const LIMIT = 8;
const key = (scope: string) => `kavrel.recent.${scope}`;

export function recentSearches(scope: string): string[] {
  return readJson<unknown[]>(key(scope), [], "array").filter(
    (s): s is string => typeof s === "string" && s.trim() !== "",
  );
}

export function addRecentSearch(scope: string, text: string): string[] {
  const entry = text.trim();
  const list = recentSearches(scope);
  if (entry.length < 2) return list;
  const lower = entry.toLowerCase();
  const next = [entry, ...list.filter((s) => s.toLowerCase() !== lower)].slice(0, LIMIT);
  writeJson(key(scope), next);
  return next;
}

export function removeRecentSearch(scope: string, text: string): string[] {
  const lower = text.toLowerCase();
  const next = recentSearches(scope).filter((s) => s.toLowerCase() !== lower);
  writeJson(key(scope), next);
  return next;
}

export function clearRecentSearches(scope: string): string[] {
  removeKey(key(scope));
  return [];
}
