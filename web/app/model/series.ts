// The series card that the frame, its services and the views share, and the merge of reading
// progress into a list of cards. Kept apart from the frame so its services need not import it.
import { applyProgress } from "./progress";

/** A series of the library as the views use it (the scan's record merged with progress). */
export interface SeriesCard {
  id: string;
  title: string;
  path?: string;
  offline?: boolean;
  cover?: string;
  coverFallback?: string;
  [field: string]: unknown;
}

/** Merges reading progress into the series list. */
let mergeProgress: (list: SeriesCard[]) => SeriesCard[] = applyProgress;
export function setProgressMerger(merge: (list: SeriesCard[]) => SeriesCard[]): void {
  mergeProgress = merge;
}
export const withProgress = <T extends SeriesCard>(list: T[]): T[] => mergeProgress(list) as T[];
