// The state the source views share: the series with the plan in force (re-read when an override
// or a source pick changes) and each source's check, where only the newest round of checks counts.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";

import { onAppEvent } from "../bridge/appEvents";
import type { MatchSeries, Source } from "../sources/matching";
import { withPlanOverride } from "../plan/plan";
import { checkSource, type SourceCheck } from "./sourceFit";

/** A counter that moves on every plan override and source pin, so views re-read them. */
export function usePlanRound(): number {
  const [round, setRound] = useState(0);
  useEffect(() => {
    const bump = () => setRound((n) => n + 1);
    const stops = [onAppEvent("kavrel:planoverride", bump), onAppEvent("kavrel:sourcepin", bump)];
    return () => stops.forEach((s) => s());
  }, []);
  return round;
}

/** The series with its plan override applied, recomputed on every override or pin change. */
export function usePlanInForce(series: MatchSeries): MatchSeries {
  const round = usePlanRound();
  const [state, setState] = useState(() => ({ series, round, value: withPlanOverride(series) }));
  if (state.series !== series || state.round !== round)
    setState({ series, round, value: withPlanOverride(series) });
  return state.value;
}

/** Each source's check, by source id (absent while checking); `recheck` starts a new round. */
export function useSourceChecks(
  sources: readonly Source[] | null,
  series: MatchSeries,
): { checks: Record<string, SourceCheck>; recheck: () => void } {
  const [round, setRound] = useState(0);
  const key = sources ? sources.map((s) => s.id).join("\n") : null;
  const tag = `${key}#${round}`;
  const [found, setFound] = useState<{ tag: string; checks: Record<string, SourceCheck> }>({
    tag,
    checks: {},
  });
  const seriesRef = useRef(series);
  useLayoutEffect(() => {
    seriesRef.current = series;
  });
  const sourcesRef = useRef(sources);
  useLayoutEffect(() => {
    sourcesRef.current = sources;
  });

  useEffect(() => {
    const list = sourcesRef.current;
    if (!list) return;
    let live = true;
    for (const source of list)
      void checkSource(source, seriesRef.current).then((check) => {
        if (!live) return;
        setFound((f) => ({ tag, checks: { ...(f.tag === tag ? f.checks : {}), [source.id]: check } }));
      });
    return () => {
      live = false;
    };
  }, [tag]);

  const recheck = useCallback(() => setRound((n) => n + 1), []);
  return { checks: found.tag === tag ? found.checks : {}, recheck };
}
