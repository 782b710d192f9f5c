import { useSyncExternalStore } from "react";

import type { FlowEngine } from "./engine";
import type { RunRecord } from "./model";

/** The engine's current run, re-drawn on every change. */
export const useFlowRun = (engine: FlowEngine): RunRecord | null =>
  useSyncExternalStore(
    engine.subscribe,
    () => engine.run,
    () => engine.run,
  );

const BUSY = ["running", "waiting", "resuming"];
export const runBusy = (run: RunRecord | null) => !!run && BUSY.includes(run.status);
