// The Tracking card's changing parts on the Plug-ins page: its state, tagline, site rows and buttons.
import type { ReactNode } from "react";

import { openTrackerManager } from "../../app/trackers/requests";
import { allTrackers, setTrackingOn, trackerConnected } from "../../app/trackers/store";
import { useTrackerState } from "../../app/trackers/useTrackers";
import { relativeTime, SiteMark } from "./parts";

export interface TrackingCardParts {
  state: "on" | "off";
  tagline: string;
  note: ReactNode;
  actions: ReactNode;
}

export function useTrackingCard(): TrackingCardParts {
  const st = useTrackerState();
  const all = allTrackers();
  const connected = all.filter((c) => trackerConnected(c.id));
  const on = st.on && connected.some((c) => st.sites[c.id].on);
  const note =
    connected.length > 0 ? (
      <div className="trk-card-rows">
        {connected.map((c) => {
          const s = st.sites[c.id];
          const tail =
            !st.on || !s.on
              ? " · paused"
              : s.syncing
                ? " · sending…"
                : s.lastSync?.error
                  ? " · needs a look"
                  : s.lastSync
                    ? ` · sent ${relativeTime(s.lastSync.at)}`
                    : "";
          return (
            <button
              key={c.id}
              type="button"
              className="trk-card-row"
              onClick={() => openTrackerManager(c.id)}
            >
              <SiteMark site={c.id} size={16} />
              <strong>{c.name}</strong>
              <span
                className={
                  "trk-dot tone-" +
                  (tail === " · needs a look" ? "danger" : tail === " · paused" ? "warning" : "success")
                }
                aria-hidden="true"
              >
                ●
              </span>
              <span className="trk-dim-text">
                {s.auth?.user?.name || "Connected"}
                {tail}
              </span>
            </button>
          );
        })}
      </div>
    ) : (
      `Track your reading on AniList, MyAnimeList and ${all.length - 2} more sites. Kavrel keeps your lists there moving as you read.`
    );
  const actions = (
    <>
      <button type="button" className="kav-btn accent-solid" onClick={() => openTrackerManager(null)}>
        {connected.length > 0 ? "Manage…" : "Connect a tracker…"}
      </button>
      {connected.length > 0 && (
        <>
          <button type="button" className="kav-btn" onClick={() => openTrackerManager("all")}>
            Add a site…
          </button>
          <button type="button" className="kav-btn" onClick={() => setTrackingOn(!st.on)}>
            {st.on ? "Turn off" : "Turn on"}
          </button>
        </>
      )}
    </>
  );
  return {
    state: on ? "on" : "off",
    tagline:
      connected.length > 0
        ? "Reading tracker · " + connected.map((c) => c.name).join(", ")
        : "Reading tracker",
    note,
    actions,
  };
}
