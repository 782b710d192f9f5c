// One site's sync block: the last sync, its switches and the buttons that start a sync.
import type { TrackerClient } from "../../app/trackers/common";
import { openTrackerSync } from "../../app/trackers/requests";
import { refreshTrackerList, setTrackerOn, setTrackerPrefs } from "../../app/trackers/store";
import { useTrackerState } from "../../app/trackers/useTrackers";
import { counted, relativeTime } from "./parts";

export function SyncBlock({ client: c }: { client: TrackerClient }) {
  const st = useTrackerState();
  const s = st.sites[c.id];
  const last = s.lastSync;
  const status = s.syncing
    ? "Sending…"
    : s.error || last?.error
      ? s.error || last!.error
      : last
        ? `Last sent ${relativeTime(last.at)}${last.sent > 0 ? ` · ${counted(last.sent, "series", "series")}` : ""}`
        : "";
  return (
    <div className="trk-sync">
      <h4>
        Sync <span className="trk-dim-text trk-sync-status">{status}</span>
      </h4>
      <label className="trk-switch">
        <input type="checkbox" checked={s.on} onChange={(e) => setTrackerOn(c.id, e.target.checked)} />
        <span>
          Send my progress as I read
          <small>
            {st.on
              ? "A little after you stop reading, chapters and volumes go out. Progress there never goes down."
              : "Tracking is off for every site. Turn it on at the top."}
          </small>
        </span>
      </label>
      <label className="trk-switch">
        <input
          type="checkbox"
          checked={s.prefs.autoAdd}
          disabled={!s.on}
          onChange={(e) => setTrackerPrefs(c.id, { autoAdd: e.target.checked })}
        />
        <span>
          Add series that aren't on my list
          <small>Off: only series already on your {c.name} list move forward.</small>
        </span>
      </label>
      <label className="trk-switch">
        <input
          type="checkbox"
          checked={s.prefs.chip}
          onChange={(e) => setTrackerPrefs(c.id, { chip: e.target.checked })}
        />
        <span>
          Show it on series pages<small>The {c.name} pill next to a series' other links.</small>
        </span>
      </label>
      <div className="trk-row">
        <button type="button" className="kav-btn" onClick={() => openTrackerSync(c.id, "pull")}>
          Import from {c.name}…
        </button>
        <button
          type="button"
          className="kav-btn"
          disabled={s.syncing}
          onClick={() => openTrackerSync(c.id, "push")}
        >
          Send to {c.name}…
        </button>
        <button
          type="button"
          className="kav-btn"
          onClick={() => void refreshTrackerList(c.id, true).catch(() => {})}
        >
          {s.listLoading ? "Refreshing…" : "Refresh your list"}
        </button>
        {s.list && <span className="trk-dim-text">{s.list.entries.length} on your list</span>}
      </div>
    </div>
  );
}
