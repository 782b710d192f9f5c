// The tracker dialogs as frame overlays: the sheet, the match dialog, the manager and the sync dialog.
import { lazy, Suspense } from "react";

import {
  closeTrackerManager,
  closeTrackerMatch,
  closeTrackerSync,
  closeTrackingSheet,
  useTrackerRequests,
} from "../../app/trackers/requests";
import { useFrame } from "../../app/Frame";

const Sheet = lazy(() => import("./TrackingSheet").then((m) => ({ default: m.TrackingSheet })));
const Match = lazy(() => import("./TrackingSheet").then((m) => ({ default: m.MatchDialog })));
const Manager = lazy(() => import("./Manager").then((m) => ({ default: m.TrackerManager })));
const Sync = lazy(() => import("./SyncDialog").then((m) => ({ default: m.SyncDialog })));

export function TrackerOverlays() {
  const r = useTrackerRequests();
  const frame = useFrame();
  return (
    <Suspense fallback={null}>
      {r.manager && <Manager site={r.manager.site} onClose={closeTrackerManager} />}
      {r.sheet && (
        <Sheet series={r.sheet} onClose={closeTrackingSheet} openPlugins={() => frame.goPlugins()} />
      )}
      {r.sync && <Sync site={r.sync.site} mode={r.sync.mode} onClose={closeTrackerSync} />}
      {r.match && <Match site={r.match.site} series={r.match.series} onClose={closeTrackerMatch} />}
    </Suspense>
  );
}
