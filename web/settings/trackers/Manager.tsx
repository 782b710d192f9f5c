// The tracker manager (every site, one site's account, sync switches and matches) and the sync
// dialog that previews and sends progress to a site or imports its list.
import { useEffect, useMemo, useRef, useState } from "react";

import type { SiteId, TrackerClient } from "../../app/trackers/common";
import { openTrackerMatch, openTrackerSync } from "../../app/trackers/requests";
import { normTitle, STATUS_WORDS } from "../../app/trackers/rules";
import {
  allTrackers,
  clearTrackerMatch,
  connectTracker,
  connectTrackerWithPassword,
  connectTrackerWithToken,
  disconnectTracker,
  matchUnmatched,
  openTrackerPage,
  refreshTrackerList,
  setTrackerMatch,
  setTrackerOn,
  setTrackerPrefs,
  setTrackingOn,
  trackerConnected,
  trackerConnecting,
  trackerSeriesRows,
  trackerState,
  type Progress,
} from "../../app/trackers/store";
import { applyImport, previewImport, type ImportPreview } from "../../app/trackers/importList";
import { previewSend, sendChanges, type SendPreview } from "../../app/trackers/bulkSend";
import { detailOf } from "../../app/trackers/core";
import { useTrackerState } from "../../app/trackers/useTrackers";
import { statusLabel } from "../../app/model/collections";
import { counted, errorText, Modal, numbersText, relativeTime, SiteMark } from "./parts";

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

function SignIn({ client: c }: { client: TrackerClient }) {
  const st = useTrackerState();
  const s = st.sites[c.id];
  const [values, setValues] = useState<Record<string, string>>({});
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [detail, setDetail] = useState("");
  if (!c.configured())
    return <p>{c.name} needs Kavrel to be registered with it first. It's coming in a later update.</p>;
  if (c.login === "oauth")
    return (
      <div className="trk-signin">
        <p>
          Kavrel opens {c.site} in your browser to sign in, then comes back here. Your sign-in stays on this
          computer.
        </p>
        {s.error && <p className="trk-error">{s.error}</p>}
        {s.error && s.errorDetail && <p className="trk-error-detail">Details: {s.errorDetail}</p>}
        <button type="button" className="kav-btn accent-solid" onClick={() => void connectTracker(c.id)}>
          {s.pending ? "Try again" : `Connect ${c.name}`}
        </button>
        {s.pending && (
          <p className="trk-dim-text">Waiting for {c.name}… finish signing in in your browser.</p>
        )}
      </div>
    );
  const fields =
    c.login === "token"
      ? [{ name: "token", label: "Access token", type: "password", autoComplete: "off" }]
      : (c.loginFields ?? []);
  const ready = fields.every((f) => (values[f.name] ?? "").trim() !== "");
  const submit = async () => {
    setBusy(true);
    setError("");
    setDetail("");
    try {
      if (c.login === "token") await connectTrackerWithToken(c.id, values.token ?? "");
      else await connectTrackerWithPassword(c.id, values.username ?? "", values.password ?? "");
      await trackerConnecting(c.id);
      const after = trackerState().sites[c.id];
      if (after.error) {
        setError(after.error);
        setDetail(after.errorDetail);
      } else setValues({});
    } catch (e) {
      setError(errorText(e, `${c.name} didn't sign you in.`));
      setDetail(detailOf(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <form
      className="trk-signin"
      onSubmit={(e) => {
        e.preventDefault();
        if (ready && !busy) void submit();
      }}
    >
      {c.login === "token" ? (
        <p>
          {c.tokenHelp?.label}{" "}
          <button type="button" className="kav-link" onClick={() => openTrackerPage(c.tokenHelp!.url)}>
            Open {c.site}
          </button>
        </p>
      ) : (
        <p>{c.loginNote}</p>
      )}
      {fields.map((f) => (
        <label key={f.name} className="trk-field">
          <span>{f.label}</span>
          <input
            className="kav-input"
            type={f.type}
            autoComplete={f.autoComplete}
            value={values[f.name] ?? ""}
            onChange={(e) => setValues({ ...values, [f.name]: e.target.value })}
          />
        </label>
      ))}
      {error && <p className="trk-error">{error}</p>}
      {error && detail && <p className="trk-error-detail">Details: {detail}</p>}
      <button type="submit" className="kav-btn accent-solid" disabled={!ready || busy}>
        {busy ? "Signing in…" : `Connect ${c.name}`}
      </button>
    </form>
  );
}

function SyncBlock({ client: c }: { client: TrackerClient }) {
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

type Filter = "read" | "none" | "off" | "matched" | "all";
function SeriesList({ client: c }: { client: TrackerClient }) {
  const st = useTrackerState();
  const rows = useMemo(() => trackerSeriesRows(c.id), [c.id, st.revision]); // eslint-disable-line react-hooks/exhaustive-deps
  const [filter, setFilter] = useState<Filter>("read");
  const [text, setText] = useState("");
  const [limit, setLimit] = useState(60);
  const [matching, setMatching] = useState<{ done: number; total: number } | null>(null);
  const [matchResult, setMatchResult] = useState("");
  const tests: Record<Filter, (r: (typeof rows)[number]) => boolean> = {
    read: (r) => r.read > 0,
    none: (r) => r.link?.how === "none",
    off: (r) => r.link?.how === "off",
    matched: (r) => r.link?.id != null && r.link.how !== "off",
    all: () => true,
  };
  const needle = normTitle(text);
  const shown = rows.filter(
    (r) => tests[filter](r) && (!needle || normTitle(r.series.title).includes(needle)),
  );
  const unmatched = rows.filter((r) => r.read > 0 && !r.link).length;
  const runMatch = async () => {
    setMatchResult("");
    setMatching({ done: 0, total: unmatched });
    try {
      const r = await matchUnmatched(c.id, setMatching);
      setMatchResult(`${r.matched} of ${counted(r.total, "series", "series")} matched.`);
    } catch (e) {
      setMatchResult(errorText(e, `${c.name} didn't answer.`));
    }
    setMatching(null);
  };
  const labels: [Filter, string][] = [
    ["read", "With progress"],
    ["none", "Not found"],
    ["off", "Not tracked"],
    ["matched", "Matched"],
    ["all", "All"],
  ];
  return (
    <div className="trk-series">
      <h4>Your series</h4>
      <div className="trk-row trk-filters">
        {labels.map(([f, label]) => (
          <button
            key={f}
            type="button"
            className={"kav-btn" + (filter === f ? " accent-solid" : "")}
            onClick={() => {
              setFilter(f);
              setLimit(60);
            }}
          >
            {label} {rows.filter(tests[f]).length}
          </button>
        ))}
        <input
          className="kav-input trk-filter-text"
          placeholder="Filter by title"
          aria-label="Filter by title"
          value={text}
          onChange={(e) => {
            setText(e.target.value);
            setLimit(60);
          }}
        />
      </div>
      {unmatched > 0 && !matching && (
        <button type="button" className="kav-btn" onClick={() => void runMatch()}>
          Match {unmatched} now
        </button>
      )}
      {matching && (
        <p className="trk-dim-text">
          Matching with {c.name}… {matching.done} / {matching.total}
        </p>
      )}
      {matchResult && <p className="trk-dim-text">{matchResult}</p>}
      {rows.length === 0 ? (
        <p className="trk-dim-text">Your library is empty, or still being scanned.</p>
      ) : shown.length === 0 ? (
        <p className="trk-dim-text">No series here.</p>
      ) : (
        <ul className="trk-series-list">
          {shown.slice(0, limit).map((r) => {
            const link = r.link;
            const line =
              link?.how === "off"
                ? "Not tracked"
                : link?.id != null && link.title && normTitle(link.title) !== normTitle(r.series.title)
                  ? `As “${link.title}”`
                  : link?.how === "manual"
                    ? "Picked by you"
                    : link?.id != null
                      ? "Matched"
                      : link?.how === "none"
                        ? "Not found"
                        : "Not matched yet";
            const sent = readSent(c.id, r.key);
            return (
              <li key={r.key}>
                {typeof r.series.cover === "string" && r.series.cover ? (
                  <img className="trk-row-cover" src={r.series.cover} alt="" loading="lazy" />
                ) : (
                  <span className="trk-row-cover" aria-hidden="true" />
                )}
                <div className="trk-media-body">
                  <strong>{r.series.title}</strong>
                  <span className="trk-dim-text">
                    {line}
                    {r.read > 0 ? ` · ${r.read} read here` : ""}
                    {sent ? ` · sent ch. ${sent}` : ""}
                  </span>
                </div>
                {link?.how === "off" ? (
                  <button type="button" className="kav-btn" onClick={() => clearTrackerMatch(c.id, r.series)}>
                    Track again
                  </button>
                ) : (
                  <>
                    <button
                      type="button"
                      className="kav-btn"
                      onClick={() => openTrackerMatch(c.id, r.series)}
                    >
                      {link?.id != null ? "Change…" : "Find…"}
                    </button>
                    <button
                      type="button"
                      className="kav-btn"
                      title={`Reading it stops updating ${c.name}`}
                      onClick={() => setTrackerMatch(c.id, r.series, null)}
                    >
                      Stop
                    </button>
                  </>
                )}
              </li>
            );
          })}
        </ul>
      )}
      {shown.length > limit && (
        <button type="button" className="kav-btn" onClick={() => setLimit(limit + 60)}>
          Show {Math.min(60, shown.length - limit)} more of {shown.length - limit}
        </button>
      )}
    </div>
  );
}

function readSent(id: SiteId, key: string): number {
  try {
    const all = JSON.parse(localStorage.getItem(`kavrel.${id}.sent`) ?? "{}");
    return Number(all?.[key]?.progress) || 0;
  } catch {
    return 0;
  }
}

// ---------------------------------------------------------------------------------------------
// Sync dialog

const PHASES: Record<string, (name: string) => string> = {
  numbers: () => "Reading chapter numbers from your files",
  match: (n) => `Matching your series with ${n}`,
  compare: () => "Comparing with your list",
  list: (n) => `Fetching your ${n} list`,
  send: (n) => `Sending to ${n}`,
};

export function SyncDialog({
  site,
  mode,
  onClose,
}: {
  site: SiteId;
  mode: "push" | "pull";
  onClose(): void;
}) {
  const c = allTrackers().find((t) => t.id === site)!;
  const [progress, setProgress] = useState<Progress | null>({ done: 0, total: 0 });
  const [push, setPush] = useState<SendPreview | null>(null);
  const [pull, setPull] = useState<ImportPreview | null>(null);
  const [error, setError] = useState("");
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  const [result, setResult] = useState<{ title: string; detail: string } | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    const report = (p: Progress) => alive.current && setProgress(p);
    (async () => {
      try {
        if (mode === "push") {
          const p = await previewSend(site, report);
          if (!alive.current) return;
          setPush(p);
          setTicked(new Set(p.rows.filter((r) => r.kind !== "new" || !r.estimated).map((r) => "p:" + r.key)));
        } else {
          report({ phase: "list", done: 0, total: 0 });
          const list = await refreshTrackerList(site, true);
          const p = await previewImport(site, list, report);
          if (!alive.current) return;
          setPull(p);
          setTicked(
            new Set([
              ...p.progress.filter((r) => !r.estimated).map((r) => "r:" + r.key),
              ...p.statuses.filter((r) => !r.from).map((r) => "s:" + r.id),
              ...p.lists.map((r) => "l:" + r.name),
            ]),
          );
        }
      } catch (e) {
        if (alive.current) setError(errorText(e, `${c.name} didn't answer.`));
      }
      if (alive.current) setProgress(null);
    })();
    return () => void (alive.current = false);
  }, [site, mode, c.name]);

  const working = progress !== null;
  const title = mode === "push" ? `Send to ${c.name}` : `Import from ${c.name}`;
  const toggle = (k: string) => setTicked((t) => (t.has(k) ? (t.delete(k), new Set(t)) : new Set(t).add(k)));

  const groups: {
    name: string;
    note: string;
    rows: { key: string; title: string; line: string; change: string; guessed: boolean }[];
  }[] = [];
  if (push) {
    const row = (r: SendPreview["rows"][number]) => ({
      key: "p:" + r.key,
      title: r.title,
      line: normTitle(r.siteTitle) !== normTitle(r.title) ? `On ${c.name} as “${r.siteTitle}”` : "",
      change:
        r.kind === "new"
          ? `${STATUS_WORDS[r.patch.status ?? "reading"]} ${numbersText(r.patch.progress ?? 0, r.patch.volumes ?? 0)}`
          : `${numbersText(r.before?.progress ?? 0, r.before?.volumes ?? 0)} → ${numbersText(r.patch.progress ?? 0, r.patch.volumes ?? 0)}${
              r.patch.status && r.patch.status !== r.before?.status
                ? ` · ${STATUS_WORDS[r.patch.status]}`
                : ""
            }`,
      guessed: r.estimated,
    });
    groups.push({
      name: "Move forward",
      note: "",
      rows: push.rows.filter((r) => r.kind === "forward").map(row),
    });
    groups.push({
      name: "Mark completed",
      note: "You finished these and the series has ended.",
      rows: push.rows.filter((r) => r.kind === "complete").map(row),
    });
    groups.push({
      name: "Add to your list",
      note: `Read in Kavrel but not on your ${c.name} list yet.`,
      rows: push.rows.filter((r) => r.kind === "new").map(row),
    });
  }
  if (pull) {
    groups.push({
      name: "Reading progress",
      note: `Further along on ${c.name} than in your library. Only moves forward.`,
      rows: pull.progress.map((r) => ({
        key: "r:" + r.key,
        title: r.title,
        line: `${c.name}: ${r.label}`,
        change: `${r.from} read → ${r.to} of ${r.chapters}`,
        guessed: r.estimated,
      })),
    });
    groups.push({
      name: "Reading status",
      note: "Shown in Collections. Ones that would replace a status you set in Kavrel start unticked.",
      rows: pull.statuses.map((r) => ({
        key: "s:" + r.id,
        title: r.title,
        line: r.from ? "You set a different status in Kavrel" : "",
        change: `${statusLabel(r.from) ?? "—"} → ${statusLabel(r.to) ?? r.to}`,
        guessed: false,
      })),
    });
    groups.push({
      name: "Custom lists",
      note: "Each becomes a Kavrel collection with the same name.",
      rows: pull.lists.map((r) => ({
        key: "l:" + r.name,
        title: r.name,
        line: r.exists ? "Adds to your collection with this name" : "Creates a new collection",
        change: `+${counted(r.ids.length, "series", "series")}`,
        guessed: false,
      })),
    });
  }
  const total = groups.reduce((n, g) => n + g.rows.length, 0);
  const count = groups.reduce((n, g) => n + g.rows.filter((r) => ticked.has(r.key)).length, 0);
  const guessedAny = groups.some((g) => g.rows.some((r) => r.guessed));

  const apply = async () => {
    if (push) {
      const rows = push.rows.filter((r) => ticked.has("p:" + r.key));
      setProgress({ phase: "send", done: 0, total: rows.length });
      const r = await sendChanges(site, rows, (p) => alive.current && setProgress(p)).catch((e) => ({
        sent: 0,
        error: errorText(e, ""),
      }));
      if (!alive.current) return;
      setProgress(null);
      setResult(
        r.error
          ? { title: `${r.sent} of ${rows.length} sent`, detail: `${r.error} Send again to try the rest.` }
          : {
              title: `${counted(r.sent, "series", "series")} updated on ${c.name}`,
              detail: `Your list on ${c.site} now matches your library.`,
            },
      );
    } else if (pull) {
      const r = applyImport(
        pull.progress.filter((x) => ticked.has("r:" + x.key)),
        pull.statuses.filter((x) => ticked.has("s:" + x.id)),
        pull.lists.filter((x) => ticked.has("l:" + x.name)),
      );
      const parts = [
        r.moved ? `${counted(r.moved, "series", "series")} moved forward in your library` : "",
        r.statuses ? `${counted(r.statuses, "reading status", "reading statuses")} set in Collections` : "",
        r.lists ? `${counted(r.lists, "collection")} filled` : "",
      ].filter(Boolean);
      setResult({
        title: `Imported from ${c.name}`,
        detail: parts.length ? parts.join(" · ") + "." : "Nothing changed.",
      });
    }
  };

  return (
    <Modal title={title} onClose={onClose} closable={!working} wide className="trk-syncdlg">
      <p className="trk-dim-text">
        {mode === "push" ? `Your library's progress → your ${c.name} list` : `Your ${c.name} list → Kavrel`}
      </p>
      {working && (
        <div className="trk-progress" role="status">
          <span>
            {progress.phase
              ? PHASES[progress.phase]!(c.name)
              : mode === "push"
                ? "Looking at your library"
                : `Fetching your ${c.name} list`}
            …{progress.total > 0 ? ` ${progress.done} / ${progress.total}` : ""}
          </span>
          {progress.total > 0 && (
            <span className="trk-bar">
              <span style={{ width: `${(100 * progress.done) / progress.total}%` }} />
            </span>
          )}
        </div>
      )}
      {error && (
        <div className="trk-result">
          <strong>Couldn't reach {c.name}</strong>
          <p>{error}</p>
        </div>
      )}
      {result ? (
        <div className="trk-result">
          <strong>{result.title}</strong>
          <p>{result.detail}</p>
          <button type="button" className="kav-btn accent-solid" onClick={onClose}>
            Done
          </button>
        </div>
      ) : (
        !working &&
        !error &&
        (push || pull) && (
          <>
            {total === 0 ? (
              <div className="trk-result">
                <strong>
                  {mode === "push" ? `${c.name} is already up to date` : "Nothing new to import"}
                </strong>
                <p>
                  {mode === "push"
                    ? "Every series you've read here is as far along on your list."
                    : `Kavrel already has everything from your ${c.name} list.`}
                </p>
              </div>
            ) : (
              <div className="trk-review">
                <p className="trk-counts">
                  {push
                    ? [
                        [groups[0]!.rows.length, "move forward"],
                        [groups[1]!.rows.length, "to complete"],
                        [groups[2]!.rows.length, "new on your list"],
                        [push.upToDate, "up to date"],
                        [push.completedThere, "completed there, left alone"],
                      ]
                        .filter(([n]) => n)
                        .map(([n, w]) => `${n} ${w}`)
                        .join(" · ")
                    : [
                        `${pull!.progress.length} further on ${c.name}`,
                        counted(pull!.statuses.length, "reading status", "reading statuses"),
                        counted(pull!.lists.length, "custom list"),
                        `${pull!.size} on your ${c.name}`,
                      ].join(" · ")}
                </p>
                {guessedAny && (
                  <p className="trk-guess-note">
                    <span className="trk-pill">≈ guessed</span>: these series have no chapter numbers in their
                    file names, so Kavrel counted their files. Check the number before you tick them.
                  </p>
                )}
                {groups
                  .filter((g) => g.rows.length > 0)
                  .map((g) => {
                    const n = g.rows.filter((r) => ticked.has(r.key)).length;
                    return (
                      <section key={g.name} className="trk-group">
                        <header className="trk-row">
                          <strong>{g.name}</strong>
                          <span className="trk-dim-text">
                            {n}/{g.rows.length}
                          </span>
                          <span className="trk-space" />
                          <button
                            type="button"
                            className="kav-link"
                            onClick={() =>
                              setTicked((t) => {
                                const next = new Set(t);
                                for (const r of g.rows)
                                  if (n === g.rows.length) next.delete(r.key);
                                  else next.add(r.key);
                                return next;
                              })
                            }
                          >
                            {n === g.rows.length ? "Untick all" : "Tick all"}
                          </button>
                        </header>
                        {g.note && <p className="trk-dim-text">{g.note}</p>}
                        {g.rows.map((r) => (
                          <label key={r.key} className="trk-sync-row">
                            <input
                              type="checkbox"
                              checked={ticked.has(r.key)}
                              onChange={() => toggle(r.key)}
                            />
                            <span className="trk-media-body">
                              <strong>{r.title}</strong>
                              {r.line && <span className="trk-dim-text">{r.line}</span>}
                            </span>
                            {r.guessed && (
                              <span
                                className="trk-pill"
                                title="This series' file names carry no chapter numbers, so Kavrel counted its files. Check the number before applying."
                              >
                                ≈ guessed
                              </span>
                            )}
                            <span className="trk-change">{r.change}</span>
                          </label>
                        ))}
                      </section>
                    );
                  })}
              </div>
            )}
            {push && push.unmatched.length > 0 && (
              <details className="trk-unmatched">
                <summary>
                  {push.unmatched.length} not found on {c.name}
                </summary>
                <p className="trk-dim-text">
                  No exact title match. Open the series and use Tracking in its ⋯ menu to pick the right
                  entry.
                </p>
                <ul>
                  {push.unmatched.map((u) => (
                    <li key={u.key}>{u.title}</li>
                  ))}
                </ul>
              </details>
            )}
            {pull && pull.notInCatalog > 0 && (
              <p className="trk-dim-text">
                {counted(pull.notInCatalog, "series", "series")} on your list aren't in Kavrel's catalog, so
                they get no status here.
              </p>
            )}
            <footer className="trk-foot">
              <span className="trk-dim-text">
                {count} of {total} selected
              </span>
              <span className="trk-space" />
              <button type="button" className="kav-btn" onClick={onClose}>
                Cancel
              </button>
              {total > 0 && (
                <button
                  type="button"
                  className="kav-btn accent-solid"
                  disabled={count === 0}
                  onClick={() => void apply()}
                >
                  {mode === "push" ? "Send " : "Apply "}
                  {counted(count, "change")}
                </button>
              )}
            </footer>
          </>
        )
      )}
    </Modal>
  );
}
