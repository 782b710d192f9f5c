// The Pages view's rules: which units show and in what order, what picking several opens, and
// the texts of the edit history.

export interface EditUnit {
  label: string;
  indices: number[];
  thumb: string;
  convert: boolean;
}

export interface HistoryItem {
  id: string;
  title: string;
  seriesPath: string;
  created: number;
  kept: number;
  deleted: number;
  files: number;
  bytes: number;
  available: boolean;
}

export type UnitSort = "reading" | "name";

export const unitKey = (u: { indices: readonly number[] }) => u.indices.join(",");

const byName = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

/** Filtered by a part of the label (any case); by name with numbers by value, else as given. */
export function shownUnits(
  units: readonly EditUnit[],
  filter: string,
  sort: UnitSort,
  descending: boolean,
): EditUnit[] {
  const needle = filter.trim().toLowerCase();
  const list = units.filter((u) => needle === "" || u.label.toLowerCase().includes(needle));
  if (sort === "name") list.sort((a, b) => byName.compare(a.label, b.label));
  return descending ? list.reverse() : list;
}

/** The picked units, in display order, as one editor target: all their chapters, one label. */
export function pickedTarget(
  shown: readonly EditUnit[],
  picks: ReadonlySet<string>,
): { label: string; indices: number[] } | null {
  const chosen = shown.filter((u) => picks.has(unitKey(u)));
  if (chosen.length === 0) return null;
  const indices = [...new Set(chosen.flatMap((u) => u.indices))].sort((a, b) => a - b);
  const first = chosen[0]!.label;
  return { label: chosen.length === 1 ? first : `${first} + ${chosen.length - 1} more`, indices };
}

/** "just now", "{m} min ago", "{h} h ago", else the local date. */
export function ageText(t: number, now = Date.now()): string {
  const s = (now - t) / 1000;
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.floor(s / 60)} min ago`;
  if (s < 86400) return `${Math.floor(s / 3600)} h ago`;
  return new Date(t).toLocaleDateString();
}
