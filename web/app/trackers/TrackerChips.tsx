// The series hero's tracker pills: one per connected site whose pill is on and that tracks the series.
import { useEffect } from "react";

import type { SiteId } from "./common";
import {
  connectedTrackers,
  openTrackerPage,
  resolveTrackerId,
  trackerLinkOf,
  trackerListEntry,
} from "./store";
import type { TrackedSeries } from "./records";
import { useTrackerState } from "./useTrackers";

const numbers = (c: number, v: number) =>
  [c ? `ch. ${c}` : "", v ? `vol. ${v}` : ""].filter(Boolean).join(" · ");

export function TrackerChips({ series }: { series: TrackedSeries }) {
  const st = useTrackerState();
  const sites = connectedTrackers();
  const siteIds = sites.map((c) => c.id).join(",");
  // Each connected site without a stored link for this series is asked once to find one.
  useEffect(() => {
    for (const id of siteIds.split(",").filter(Boolean) as SiteId[])
      if (!trackerLinkOf(id, series).link) void resolveTrackerId(id, series);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [siteIds, series.title]);
  void st.revision;
  const chips = sites.flatMap((c) => {
    if (!st.sites[c.id].prefs.chip) return [];
    const { link, sent } = trackerLinkOf(c.id, series);
    if (!link || link.how === "off" || link.id == null) return [];
    const listed = trackerListEntry(c.id, link.id);
    const progress = listed
      ? numbers(listed.progress, listed.volumes)
      : sent
        ? numbers(sent.progress, sent.volumes)
        : "";
    const url = listed?.url || "";
    return [{ c, label: progress ? `${c.name} · ${progress}` : c.name, url }];
  });
  if (chips.length === 0) return null;
  return (
    <div className="trk-chips">
      {chips.map(({ c, label, url }) => (
        <button
          key={c.id}
          type="button"
          className="trk-chip"
          title={`Open ${series.title} on ${c.name}`}
          onClick={() => openTrackerPage(url)}
        >
          <span className="trk-chip-dot" style={{ background: c.color }} aria-hidden="true" />
          {label}
        </button>
      ))}
    </div>
  );
}
