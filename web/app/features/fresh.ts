// The rail's "fresh" marks: the views owning a feature not seen yet, and Plugins while a plug-in
// has release notes to show. The views on screen count as seen as soon as they are shown.
import { useEffect, useState } from "react";

import { pendingUpdate, subscribeUpdates } from "../update/updates";
import { endVisit, markViewSeen, subscribeNewFeatures, viewsWithNews } from "./markers";
import { anyPluginNews, subscribePluginNotes } from "./notes";

export function freshViews(): Set<string> {
  const views = viewsWithNews();
  if (anyPluginNews(pendingUpdate())) views.add("plugins");
  return views;
}

const sameSet = (a: ReadonlySet<string>, b: ReadonlySet<string>) =>
  a.size === b.size && [...a].every((x) => b.has(x));

export function useFreshViews(shown: readonly (string | null)[]): ReadonlySet<string> {
  const [fresh, setFresh] = useState<ReadonlySet<string>>(freshViews);
  useEffect(() => {
    const refresh = () =>
      setFresh((f) => {
        const next = freshViews();
        return sameSet(f, next) ? f : next;
      });
    const stops = [subscribeNewFeatures(refresh), subscribePluginNotes(refresh), subscribeUpdates(refresh)];
    return () => stops.forEach((s) => s());
  }, []);
  const key = shown.join("|");
  useEffect(() => {
    const views = key.split("|").filter(Boolean);
    for (const view of views) markViewSeen(view);
    return () => views.forEach(endVisit);
  }, [key]);
  return fresh;
}
