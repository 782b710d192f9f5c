// The frame's flow engine, wired to the frame's download queue, catalogue, library and toasts.
import { downloadQueue } from "../downloads/store";
import type { CatalogView } from "../catalog/useCatalog";
import { preferredSources } from "../sources/matching";
import { organizeState } from "../model/organize";
import { downloadRoot } from "../roots/store";
import { cancelSeriesDownload } from "../sources/suwayomi";
import { push } from "../pieces/toasts";
import { FlowEngine } from "./engine";
import { suwayomiDeps, type LibraryEntry } from "./deps";

export interface FlowsHost {
  catalog: CatalogView;
  library: readonly LibraryEntry[];
}

// The frame's latest catalogue and library, bound after every render of the frame.
let host: FlowsHost | null = null;
export const bindFlowsHost = (h: FlowsHost | null) => void (host = h);

export function makeFlowEngine(): FlowEngine {
  return new FlowEngine({
    queue: downloadQueue(),
    catalog: () => host?.catalog.list ?? [],
    withPlan: (record) => (host ? host.catalog.withPlan(record) : Promise.resolve(record)),
    library: () => host?.library ?? [],
    preferredIds: () => preferredSources(),
    organizer: () => {
      const s = organizeState();
      return { orgFormat: s.orgFormat, orgNameTemplate: s.orgNameTemplate };
    },
    downloadRoot: () => downloadRoot(),
    toast: (message, kind) => void push(message, { kind }),
    cancelDownload: () => void cancelSeriesDownload(),
    ...suwayomiDeps,
  });
}
