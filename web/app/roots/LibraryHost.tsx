// Wires the roots logic into the frame: hands it the frame's operations, runs the start-up scan,
// follows the watcher and the network roots, and draws the two library dialogs.
import { useEffect, useLayoutEffect } from "react";

import { useFrame } from "../Frame";
import { watchLibraryChanges } from "../model/scan";
import { AddLibraryDialog, LibrarySeriesDialog } from "./AddLibraryDialog";
import { bindRootsFrame, pollNetworkRoots, startupScan, useRoots, watcherTarget } from "./roots";

export function LibraryHost() {
  const frame = useFrame();
  const { addLibraryOpen, seriesDialogRoot } = useRoots();
  useLayoutEffect(() => {
    bindRootsFrame({
      library: () => frame.library,
      setLibrary: frame.setLibrary,
      showLibrary: () => frame.setView("library"),
      selectedRoot: () => frame.selectedRoot,
      clearSelectedRoot: frame.clearSelectedRoot,
      askConfirm: frame.askConfirm,
    });
  });
  useEffect(() => {
    void startupScan();
    const stops = [watchLibraryChanges(watcherTarget), pollNetworkRoots()];
    return () => stops.forEach((s) => s());
  }, []);
  return (
    <>
      {addLibraryOpen && <AddLibraryDialog />}
      {seriesDialogRoot && <LibrarySeriesDialog root={seriesDialogRoot} />}
    </>
  );
}
