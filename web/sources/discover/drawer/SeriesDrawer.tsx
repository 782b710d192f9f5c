import type { CatalogRecord } from "../../../app/catalog/match";

export interface SeriesDrawerProps {
  series: CatalogRecord;
  onClose(): void;
  /** Another catalogue series chosen inside the drawer (related, similar). */
  onOpenSeries(series: CatalogRecord): void;
}

/** The series drawer of Discover. */
export function SeriesDrawer(_props: SeriesDrawerProps) {
  return null;
}
