// The tracker manager: every site at a glance, and one site's pane (account, sync switches and
// matches, each from a file of its own).
import { useState } from "react";
import type { SiteId, TrackerClient } from "../../app/trackers/common";
import {
  allTrackers,
  disconnectTracker,
  openTrackerPage,
  setTrackingOn,
  trackerConnected,
  trackerState,
} from "../../app/trackers/store";
import { useTrackerState } from "../../app/trackers/useTrackers";
import { Modal, SiteMark } from "./parts";
import { SeriesList } from "./SeriesList";
import { SyncBlock } from "./SyncBlock";
import { SignIn } from "./SignIn";

type Tone = "warning" | "danger" | "success" | "faint";
export function siteStateLabel(id: SiteId): { label: string; tone: Tone } {
  const c = allTrackers().find((t) => t.id === id)!;
  const s = trackerState().sites[id];
  if (!c.configured()) return { label: "Coming soon", tone: "faint" };
  if (!trackerConnected(id))
    return s.pending ? { label: "Signing in…", tone: "warning" } : { label: "Not connected", tone: "faint" };
  if (!trackerState().on || !s.on) return { label: "Paused", tone: "warning" };
  if (s.lastSync?.error) return { label: "Needs a look", tone: "danger" };
  return { label: "Syncing", tone: "success" };
}

export function keepsList(c: TrackerClient): string {
  const f = c.fields ?? {};
  return [
    "chapters",
    f.volumes !== false ? "volumes" : "",
    "status",
    `score (${c.scoreStep === 10 ? "1–10" : "0.5–10"})`,
    f.dates !== false ? "start and finish dates" : "",
    c.customLists ? "custom lists" : "",
  ]
    .filter(Boolean)
    .join(", ");
}

const LOGIN_WORDS = {
  oauth: "Sign in on the site",
  token: "Paste an access token",
  password: "Username and password",
};

export function TrackerManager({ site, onClose }: { site: SiteId | "all" | null; onClose(): void }) {
  const st = useTrackerState();
  const clients = allTrackers();
  const connected = clients.filter((c) => trackerConnected(c.id));
  const [selected, setSelected] = useState<SiteId | "all">(() => site ?? connected[0]?.id ?? "all");
  return (
    <Modal
      title={connected.length > 0 ? "Manage trackers" : "Connect a tracker"}
      onClose={onClose}
      wide
      className="trk-manager"
    >
      <div className="trk-sub">
        <span className="trk-dim-text">
          {connected.length > 0
            ? `${connected.length} of ${clients.length} sites connected`
            : `${clients.length} sites you can track your reading with`}
        </span>
        {connected.length > 0 && (
          <label className="trk-switch">
            <input
              type="checkbox"
              checked={st.on}
              onChange={(e) => setTrackingOn(e.target.checked)}
              aria-label="Tracking for every site"
            />
            Tracking {st.on ? "on" : "off"}
          </label>
        )}
      </div>
      <div className="trk-manager-body">
        <nav className="trk-nav" aria-label="Tracking sites">
          <button
            type="button"
            className={"trk-nav-item" + (selected === "all" ? " active" : "")}
            onClick={() => setSelected("all")}
          >
            <strong>All sites</strong>
            <span className="trk-dim-text">{connected.length} connected</span>
          </button>
          {clients.map((c) => {
            const user = st.sites[c.id].auth?.user;
            const stateLabel = siteStateLabel(c.id);
            return (
              <button
                key={c.id}
                type="button"
                className={"trk-nav-item" + (selected === c.id ? " active" : "")}
                onClick={() => setSelected(c.id)}
              >
                <span className="trk-row">
                  <SiteMark site={c.id} size={18} /> <strong>{c.name}</strong>
                </span>
                <span className={"trk-dim-text tone-" + stateLabel.tone}>
                  {trackerConnected(c.id) && user ? `${user.name} · ${stateLabel.label}` : stateLabel.label}
                </span>
              </button>
            );
          })}
        </nav>
        <section className="trk-pane">
          {selected === "all" ? <AllSites onPick={setSelected} /> : <SitePane key={selected} id={selected} />}
        </section>
      </div>
    </Modal>
  );
}

function AllSites({ onPick }: { onPick(id: SiteId): void }) {
  const st = useTrackerState();
  return (
    <>
      <h3>Tracking sites</h3>
      <p className="trk-dim-text">
        Connect the sites where you keep your reading list. What you read in Kavrel moves each one forward,
        and you can import from any of them.
      </p>
      <div className="trk-grid">
        {allTrackers().map((c) => {
          const on = trackerConnected(c.id);
          const label = siteStateLabel(c.id);
          return (
            <button key={c.id} type="button" className="trk-site-card" onClick={() => onPick(c.id)}>
              <span className="trk-row">
                <SiteMark site={c.id} size={22} /> <strong>{c.name}</strong>
              </span>
              <span className="trk-dim-text">{c.site}</span>
              <span className="trk-keeps">Keeps {keepsList(c)}.</span>
              <span className={"trk-dim-text tone-" + label.tone}>
                {on
                  ? `● ${st.sites[c.id].auth?.user?.name ?? "Connected"}`
                  : c.configured()
                    ? LOGIN_WORDS[c.login]
                    : label.label}
              </span>
              <span className="kav-link">{on ? "Manage" : c.configured() ? "Connect" : "Details"}</span>
            </button>
          );
        })}
      </div>
    </>
  );
}

function SitePane({ id }: { id: SiteId }) {
  const st = useTrackerState();
  const c = allTrackers().find((t) => t.id === id)!;
  const s = st.sites[id];
  const on = trackerConnected(id);
  return (
    <>
      <header className="trk-row trk-pane-head">
        <SiteMark site={id} size={28} />
        <div>
          <h3>{c.name}</h3>
          <button type="button" className="kav-link" onClick={() => openTrackerPage(`https://${c.site}`)}>
            {c.site}
          </button>
        </div>
      </header>
      <p className="trk-keeps">Keeps {keepsList(c)}.</p>
      <h4>Account</h4>
      {on ? (
        <div className="trk-row">
          {s.auth?.user?.avatar ? (
            <img className="trk-avatar" src={s.auth.user.avatar} alt="" />
          ) : (
            <SiteMark site={id} size={32} />
          )}
          <strong>{s.auth?.user?.name || "Connected"}</strong>
          <span className="trk-space" />
          {s.auth?.user?.url && (
            <button type="button" className="kav-btn" onClick={() => openTrackerPage(s.auth!.user!.url)}>
              Your profile
            </button>
          )}
          <button type="button" className="kav-btn" onClick={() => disconnectTracker(id)}>
            Disconnect
          </button>
        </div>
      ) : (
        <SignIn client={c} />
      )}
      {on && <SyncBlock client={c} />}
      {on && <SeriesList client={c} />}
    </>
  );
}
