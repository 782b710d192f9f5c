// Opens the series named in the start address ("#series=<folder>"), so a series can be reached
// directly without going through the library page.
import { useEffect } from "react";

import { useFrame } from "./Frame";

export function SeriesRoute() {
  const frame = useFrame();
  useEffect(() => {
    const m = /^#series=(.+)$/.exec(window.location.hash);
    if (!m) return;
    const path = decodeURIComponent(m[1]!);
    const card = frame.library.find((s) => s.path === path);
    if (card) frame.openSeries(card);
    // Only the address the page started with counts.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return null;
}
