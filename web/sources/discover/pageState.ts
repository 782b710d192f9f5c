// What the Discover page keeps between visits: the filters plus sort, range, scroll and how far it has loaded.
import { type Filters, type SortId } from "./discover";

export interface PageState extends Filters {
  sort: SortId;
  reversed: boolean;
  seeAllFrom: { sort: SortId; reversed: boolean } | null;
  addedRange: string;
  scrollTop: number;
  limit: number;
}
