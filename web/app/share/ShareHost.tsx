// Wires Kavrel Share and the OPDS start rules into the frame: binds the frame's operations and runs
// both for the whole life of the front end. Draws nothing.
import { useEffect, useLayoutEffect, useSyncExternalStore } from "react";

import { loadDesktopToken } from "../account/client";
import { useFrame } from "../Frame";
import { startOpdsFrame } from "../opds/opds";
import { rootsState, subscribeRoots, watcherTarget } from "../roots/roots";
import { watcherRescan } from "../model/scan";
import { onShareRunning, shareRunning } from "./client";
import { bindShareFrame, startShareFrame } from "./frame";

export function ShareHost() {
  const frame = useFrame();
  useLayoutEffect(() => {
    const shows = (view: string) => frame.panes.a === view || frame.panes.b === view;
    bindShareFrame({
      shareShowing: () => shows("share"),
      readerShowing: () => shows("reader"),
      goShare: frame.goShare,
      goLibrary: frame.goLibrary,
      library: () => frame.library,
      windowFocused: () => document.hasFocus(),
    });
  });
  useEffect(() => () => bindShareFrame(null), []);
  useEffect(() => startShareFrame(() => void watcherRescan(watcherTarget)), []);
  useEffect(() => startOpdsFrame(loadDesktopToken(), subscribeRoots, () => rootsState().roots), []);
  return null;
}

/** Whether Share is on, for the rail's live mark. */
export const useShareRunning = () => useSyncExternalStore(onShareRunning, shareRunning, shareRunning);
