// The plug-in cards' shared rules: folding long feature lists, and what a release-note bar shows.
import {
  changesOf,
  notesInUpdate,
  notesSinceSeen,
  type ReleaseEntry,
  type UpdateLike,
} from "../../app/features/notes";

export interface Feature {
  text: string;
  soon?: boolean;
}

/** Three entries and a fold when there are more than four; four or fewer all at once. */
export function foldFeatures(
  list: readonly Feature[],
  expanded: boolean,
): { shown: Feature[]; fold: string | null } {
  if (list.length <= 4) return { shown: [...list], fold: null };
  return expanded
    ? { shown: [...list], fold: "Show fewer" }
    : { shown: list.slice(0, 3), fold: `All ${list.length} features` };
}

export interface NoteBar {
  pending: boolean;
  entries: ReleaseEntry[];
  version: string;
  first: string;
  link: string;
}

/** The bar of a card: the pending update's notes, else those since the seen version; null for none. */
export function noteBar(id: string, update: UpdateLike | null): NoteBar | null {
  const fromUpdate = update ? notesInUpdate(id, update) : [];
  const pending = fromUpdate.length > 0;
  const entries = pending ? fromUpdate : notesSinceSeen(id);
  if (entries.length === 0) return null;
  const changes = changesOf(entries);
  return {
    pending,
    entries,
    version: entries[0]!.version,
    first: changesOf([entries[0]!])[0]?.text ?? "",
    link: changes.length > 1 ? `See all ${changes.length} changes →` : "What's new →",
  };
}
