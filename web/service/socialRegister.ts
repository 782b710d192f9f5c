// Other readers' profile dialog and the rankings dialog are frame overlays, each loaded on first use.
import { createElement, lazy, Suspense } from "react";

import { useFrame } from "../app/Frame";
import { registerFrameSlot } from "../app/views";

const Rankings = lazy(() => import("./RankingsDialog").then((m) => ({ default: m.RankingsDialog })));
const Profile = lazy(() => import("./ReaderProfile").then((m) => ({ default: m.ReaderProfileDialog })));

function SocialOverlays() {
  const frame = useFrame();
  return createElement(
    Suspense,
    { fallback: null },
    frame.rankingsOpen ? createElement(Rankings, { key: "rankings" }) : null,
    frame.readerProfile ? createElement(Profile, { key: "profile" }) : null,
  );
}

registerFrameSlot("overlay", SocialOverlays);
