// The Share page's rules without React: the Send list's order, the selection's defaults and its
// partly-ticked state, seeded picks, and the history's day groups.
import type { SendableItem } from "../../app/bridge/shareCommands";
import { compareText } from "../../app/pieces/format";
import type { HistoryRecord } from "../../app/share/client";
import { itemNumber } from "../../app/share/words";

export type SortKey = "name" | "volumes" | "size" | "recent";

export const sortKeyOf = (v: string | null): SortKey =>
  v === "volumes" || v === "size" || v === "recent" ? v : "name";

export const SORT_WORDS: Record<SortKey, { label: string; forward: string; reversed: string }> = {
  name: { label: "Name", forward: "A–Z", reversed: "Z–A" },
  volumes: { label: "Volumes", forward: "Most first", reversed: "Fewest first" },
  size: { label: "Size", forward: "Largest first", reversed: "Smallest first" },
  recent: { label: "Last updated", forward: "Newest first", reversed: "Oldest first" },
};

export interface SendSeries {
  title: string;
  path?: string | null;
  volumes?: number | null;
  chapters?: number | null;
  size?: number | null;
  mtime?: number | null;
}

const natural = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
const known = (n: number | null | undefined) => (typeof n === "number" && Number.isFinite(n) ? n : null);

/** The Send list: with a path, matching the search, sorted, the seeded series first, at most 300. */
export function sendOrder<T extends SendSeries>(
  list: readonly T[],
  {
    search,
    sort,
    reversed,
    seedPath,
  }: { search: string; sort: SortKey; reversed: boolean; seedPath?: string | null },
): T[] {
  const q = search.trim().toLowerCase();
  const dir = reversed ? -1 : 1;
  const compare = (a: T, b: T): number => {
    switch (sort) {
      case "name":
        return natural.compare(a.title, b.title);
      case "volumes":
        return (
          (known(b.volumes) ?? -1) - (known(a.volumes) ?? -1) ||
          (known(b.chapters) ?? 0) - (known(a.chapters) ?? 0)
        );
      case "size":
        return (known(b.size) ?? 0) - (known(a.size) ?? 0);
      case "recent":
        return (known(b.mtime) ?? 0) - (known(a.mtime) ?? 0);
    }
  };
  const out = list
    .filter((s) => !!s.path && (q === "" || s.title.toLowerCase().includes(q)))
    .sort((a, b) => {
      if (sort === "size") {
        const ua = known(a.size) === null;
        const ub = known(b.size) === null;
        if (ua !== ub) return ua ? 1 : -1;
      }
      return compare(a, b) * dir || compareText(a.title, b.title);
    });
  if (seedPath) {
    const at = out.findIndex((s) => s.path === seedPath);
    if (at > 0) out.unshift(...out.splice(at, 1));
  }
  return out.slice(0, 300);
}

/** What ticking a series selects: its volumes when it has any, else all its items. */
export const defaultItems = (items: readonly SendableItem[]): SendableItem[] => {
  const volumes = items.filter((i) => i.kind === "volume");
  return volumes.length > 0 ? volumes : [...items];
};

export type TickState = "none" | "partial" | "all";

/** The series box: ticked when anything is selected; partly when known, not all, and fewer than its defaults. */
export function tickState(items: readonly SendableItem[] | undefined, selected: number): TickState {
  if (selected === 0) return "none";
  if (!items) return "all";
  if (selected < items.length && selected < defaultItems(items).length) return "partial";
  return "all";
}

/** A seed's picks: the items of its kind whose number is among the seed's, else the defaults. */
export function seededItems(
  items: readonly SendableItem[],
  nums: readonly number[],
  kind: string,
): SendableItem[] {
  if (nums.length === 0) return defaultItems(items);
  return items.filter((i) => {
    if (i.kind !== kind) return false;
    const n = itemNumber(i.label || i.name, kind === "chapter" ? "chapter" : "volume");
    return n !== null && nums.includes(n);
  });
}

const DAY = 86_400_000;

/** "Today", "Yesterday" or the long date (the year only when not this year). */
export function dayLabel(at: number, now = Date.now()): string {
  const start = (t: number) => {
    const d = new Date(t);
    d.setHours(0, 0, 0, 0);
    return d.getTime();
  };
  const days = Math.round((start(now) - start(at)) / DAY);
  if (days === 0) return "Today";
  if (days === 1) return "Yesterday";
  const d = new Date(at);
  const sameYear = d.getFullYear() === new Date(now).getFullYear();
  return d.toLocaleDateString(undefined, {
    weekday: "long",
    day: "numeric",
    month: "long",
    ...(sameYear ? {} : { year: "numeric" }),
  });
}

export function groupByDay(
  list: readonly HistoryRecord[],
  now = Date.now(),
): { label: string; records: HistoryRecord[] }[] {
  const out: { label: string; records: HistoryRecord[] }[] = [];
  for (const r of list) {
    const label = dayLabel(r.at, now);
    const last = out[out.length - 1];
    if (last && last.label === label) last.records.push(r);
    else out.push({ label, records: [r] });
  }
  return out;
}
