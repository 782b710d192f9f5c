// One library series on each active tracking site: its match, its list entry and the entry's fields.
import { useEffect, useRef, useState } from "react";

import {
  today,
  type Entry,
  type EntryPatch,
  type EntryStatus,
  type FuzzyDate,
  type Media,
  type SiteId,
} from "../../app/trackers/common";
import { closeTrackerMatch, openTrackerMatch } from "../../app/trackers/requests";
import {
  MEDIA_STATUS_WORDS,
  normTitle,
  scoreChoices,
  scoreWord,
  STATUS_ORDER,
  STATUS_WORDS,
} from "../../app/trackers/rules";
import {
  activeTrackers,
  allTrackers,
  clearTrackerMatch,
  openTrackerPage,
  removeTrackerEntry,
  resolveTrackerId,
  saveTrackerEntry,
  searchTracker,
  setTrackerMatch,
  trackerClient,
  trackerEntry,
  trackerFields,
  trackerLinkOf,
} from "../../app/trackers/store";
import type { TrackedSeries } from "../../app/trackers/records";
import { useTrackerState } from "../../app/trackers/useTrackers";
import { readFlagOff } from "../../app/bridge/storage";
import { errorText, Modal, SiteMark } from "./parts";

const countsLine = (m: Media) =>
  [
    m.status ? MEDIA_STATUS_WORDS[m.status] : "",
    m.chapters ? `${m.chapters} ch.` : "",
    m.volumes ? `${m.volumes} vol.` : "",
  ]
    .filter(Boolean)
    .join(" · ");

export function TrackingSheet({
  series,
  onClose,
  openPlugins,
}: {
  series: TrackedSeries;
  onClose(): void;
  openPlugins?: () => void;
}) {
  const st = useTrackerState();
  const active = activeTrackers();
  const [chosen, setChosen] = useState<SiteId | null>(null);
  const site = active.find((c) => c.id === chosen) ?? active[0] ?? null;
  void st.revision;
  const waiting = allTrackers()
    .filter((c) => c.configured() && !active.includes(c))
    .map((c) => c.name);
  return (
    <Modal
      title={
        <>
          Tracking <span className="trk-dim-text">{series.title}</span>
        </>
      }
      onClose={onClose}
      className="trk-sheet"
    >
      {active.length > 1 && (
        <div className="trk-tabs" role="tablist">
          {active.map((c) => (
            <button
              key={c.id}
              type="button"
              role="tab"
              aria-selected={c.id === site?.id}
              className={"trk-tab" + (c.id === site?.id ? " active" : "")}
              onClick={() => setChosen(c.id)}
            >
              <SiteMark site={c.id} /> {c.name}
            </button>
          ))}
        </div>
      )}
      {!site ? (
        <div className="trk-empty">
          <p>
            Connect a tracker{waiting.length > 0 ? ` (${waiting.join(", ")})` : ""} to track this series: your
            reading here moves your list there forward, and you can set its status, score and dates from this
            page.
          </p>
          {openPlugins && (
            <button
              type="button"
              className="kav-btn accent-solid"
              onClick={() => {
                onClose();
                openPlugins();
              }}
            >
              Connect a tracker in Plugins
            </button>
          )}
        </div>
      ) : (
        <SitePanel
          key={`${site.id}:${String(st.sites[site.id].auth?.user?.id ?? "")}`}
          site={site.id}
          series={series}
        />
      )}
    </Modal>
  );
}

function SitePanel({ site, series }: { site: SiteId; series: TrackedSeries }) {
  const st = useTrackerState();
  const client = trackerClient(site);
  const fields = trackerFields(site);
  const { link } = trackerLinkOf(site, series);
  const [loaded, setLoaded] = useState<{ media: Media; entry: Entry | null } | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState("");
  const [save, setSave] = useState<"" | "saving" | "saved">("");
  const [asking, setAsking] = useState(false);
  const alive = useRef(true);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const linkId = link?.how === "off" ? null : (link?.id ?? null);
  void st.revision;

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      if (savedTimer.current) clearTimeout(savedTimer.current);
    };
  }, []);
  useEffect(() => {
    if (!link) void resolveTrackerId(site, series);
    // resolved once per panel
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [site]);
  useEffect(() => {
    if (linkId === null) return;
    // The loading line shows until the first answer; a later id starts again from it.
    queueMicrotask(() => {
      if (!alive.current) return;
      setLoading(true);
      setError("");
    });
    trackerEntry(site, linkId).then(
      (got) => alive.current && (setLoaded(got), setLoading(false)),
      (e) => alive.current && (setError(errorText(e, `${client.name} didn't answer.`)), setLoading(false)),
    );
  }, [site, linkId, client.name]);

  const run = async (patch: EntryPatch) => {
    if (!loaded) return;
    setSave("saving");
    setError("");
    try {
      const entry = await saveTrackerEntry(site, series, loaded.media, loaded.entry, patch);
      if (!alive.current) return;
      setLoaded({ ...loaded, entry });
      setSave("saved");
      if (savedTimer.current) clearTimeout(savedTimer.current);
      savedTimer.current = setTimeout(() => alive.current && setSave(""), 1600);
    } catch (e) {
      if (!alive.current) return;
      setSave("");
      setError(errorText(e, `${client.name} didn't save that.`));
    }
  };
  const remove = async () => {
    if (!loaded) return;
    setAsking(false);
    try {
      await removeTrackerEntry(site, series, loaded.media, loaded.entry);
      if (alive.current) setLoaded({ ...loaded, entry: null });
    } catch (e) {
      if (alive.current) setError(errorText(e, `${client.name} didn't remove it.`));
    }
  };

  if (link?.how === "off")
    return (
      <div className="trk-panel">
        <p>You stopped tracking this series on {client.name}: reading it doesn't update your list there.</p>
        <button
          type="button"
          className="kav-btn"
          onClick={() => {
            clearTrackerMatch(site, series);
            void resolveTrackerId(site, series);
          }}
        >
          Track it again
        </button>
      </div>
    );
  if (linkId === null)
    return (
      <div className="trk-panel">
        {link?.how === "none" ? (
          <>
            <p>
              Kavrel didn't find {series.title} on {client.name} by its title. Find it to start tracking.
            </p>
            <button
              type="button"
              className="kav-btn accent-solid"
              onClick={() => openTrackerMatch(site, series)}
            >
              Find on {client.name}…
            </button>
          </>
        ) : (
          <p className="trk-dim-text">Looking for it on {client.name}…</p>
        )}
      </div>
    );
  if (!loaded)
    return (
      <div className="trk-panel">
        {loading || !error ? <p className="trk-dim-text">Loading your {client.name} entry…</p> : null}
        {error && <p className="trk-error">{error}</p>}
      </div>
    );

  const { media, entry } = loaded;
  const setStatus = (s: EntryStatus) => {
    const patch: EntryPatch = { status: s };
    if (s === "completed") {
      if (!entry?.completedAt) patch.completedAt = today();
      if (media.chapters && media.chapters > (entry?.progress ?? 0)) patch.progress = media.chapters;
      if (fields.volumes && media.volumes && media.volumes > (entry?.volumes ?? 0))
        patch.volumes = media.volumes;
    }
    if ((s === "reading" || s === "completed") && !entry?.startedAt) patch.startedAt = today();
    void run(patch);
  };
  const step =
    site === "mangabaka" && (st.sites[site].auth?.user?.ratingSteps ?? 0) > client.scoreStep
      ? st.sites[site].auth!.user!.ratingSteps!
      : client.scoreStep;
  const choices = scoreChoices(step);
  const nearest = (v: number) => choices.reduce((a, b) => (Math.abs(b - v) < Math.abs(a - v) ? b : a), 0);

  return (
    <div className="trk-panel">
      <div className="trk-media">
        <button
          type="button"
          className="trk-cover"
          title={`Open on ${client.name}`}
          onClick={() => openTrackerPage(media.url)}
        >
          {media.cover ? <img src={media.cover} alt="" /> : <SiteMark site={site} size={40} />}
        </button>
        <div className="trk-media-body">
          <button type="button" className="trk-media-title" onClick={() => openTrackerPage(media.url)}>
            {media.title} ↗
          </button>
          <div className="trk-dim-text">{countsLine(media)}</div>
          <div className="trk-row">
            {entry ? (
              <span className={"trk-pill" + (entry.status === "completed" ? " done" : "")}>
                {STATUS_WORDS[entry.status]}
              </span>
            ) : (
              <span className="trk-pill dim">Not on your list</span>
            )}
            {save === "saving" && <span className="trk-dim-text">Saving…</span>}
            {save === "saved" && <span className="trk-ok">Saved to {client.name}</span>}
          </div>
        </div>
      </div>
      {error && <p className="trk-error">{error}</p>}
      {entry ? (
        <div className="trk-fields">
          <label>
            <span>Status</span>
            <select
              className="kav-input"
              value={entry.status}
              onChange={(e) => setStatus(e.target.value as EntryStatus)}
            >
              {STATUS_ORDER.map((s) => (
                <option key={s} value={s}>
                  {STATUS_WORDS[s]}
                </option>
              ))}
            </select>
          </label>
          <label>
            <span>Score</span>
            <select
              className="kav-input"
              value={nearest(entry.score)}
              onChange={(e) => void run({ score: Number(e.target.value) })}
            >
              {choices.map((v) => (
                <option key={v} value={v}>
                  {scoreWord(v)}
                </option>
              ))}
            </select>
          </label>
          <Stepper
            label="Chapters"
            unit="chapter"
            value={entry.progress}
            max={media.chapters}
            onCommit={(v) => void run({ progress: v })}
          />
          {fields.volumes && (
            <Stepper
              label="Volumes"
              unit="volume"
              value={entry.volumes}
              max={media.volumes}
              onCommit={(v) => void run({ volumes: v })}
            />
          )}
          {fields.dates && (
            <>
              <DateField
                label="Started"
                value={entry.startedAt}
                onCommit={(d) => void run({ startedAt: d })}
              />
              <DateField
                label="Finished"
                value={entry.completedAt}
                onCommit={(d) => void run({ completedAt: d })}
              />
            </>
          )}
        </div>
      ) : (
        <div className="trk-add">
          <p>This series isn't on your {client.name} list yet. It's added as you read, or add it now.</p>
          <div className="trk-row">
            <button type="button" className="kav-btn" onClick={() => void run({ status: "planning" })}>
              Plan to read
            </button>
            <button
              type="button"
              className="kav-btn accent-solid"
              onClick={() => void run({ status: "reading" })}
            >
              Add as Reading
            </button>
          </div>
        </div>
      )}
      <footer className="trk-foot">
        <button type="button" className="kav-link" onClick={() => openTrackerMatch(site, series)}>
          Wrong series? Change…
        </button>
        <span className="trk-space" />
        {entry &&
          (asking ? (
            <span className="trk-row">
              Remove from your {client.name} list?
              <button type="button" className="kav-btn" onClick={() => setAsking(false)}>
                Keep
              </button>
              <button type="button" className="kav-btn danger-solid" onClick={() => void remove()}>
                Remove
              </button>
            </span>
          ) : (
            <button type="button" className="kav-btn" onClick={() => setAsking(true)}>
              Remove from list
            </button>
          ))}
        {!asking && (
          <button
            type="button"
            className="kav-btn"
            title={`Reading this series stops updating ${client.name}; your list stays as it is`}
            onClick={() => setTrackerMatch(site, series, null)}
          >
            Stop tracking
          </button>
        )}
      </footer>
    </div>
  );
}

/** Digits only, committed on a button, on leaving the field or on Enter, held within 0 and the count. */
export function clampCount(text: string, max: number): number {
  const digits = text.replace(/\D/g, "");
  const n = Math.floor(Number(digits || "0"));
  return Math.min(max > 0 ? max : 99999, Math.max(0, n));
}

function Stepper({
  label,
  unit,
  value,
  max,
  onCommit,
}: {
  label: string;
  unit: string;
  value: number;
  max: number;
  onCommit(v: number): void;
}) {
  const [text, setText] = useState(String(value));
  const [shown, setShown] = useState(value);
  if (shown !== value) {
    setShown(value);
    setText(String(value));
  }
  const commit = (raw: string) => {
    const v = clampCount(raw, max);
    setText(String(v));
    if (v !== value) onCommit(v);
  };
  return (
    <label>
      <span>{label}</span>
      <span className="trk-stepper">
        <button
          type="button"
          className="kav-btn"
          aria-label={`One ${unit} less`}
          onClick={() => commit(String(clampCount(text, max) - 1))}
        >
          −
        </button>
        <input
          className="kav-input"
          inputMode="numeric"
          aria-label={label}
          value={text}
          onChange={(e) => setText(e.target.value.replace(/\D/g, ""))}
          onBlur={() => commit(text)}
          onKeyDown={(e) => e.key === "Enter" && commit(text)}
        />
        <button
          type="button"
          className="kav-btn"
          aria-label={`One ${unit} more`}
          onClick={() => commit(String(clampCount(text, max) + 1))}
        >
          +
        </button>
        <span className="trk-dim-text">/ {max > 0 ? max : "?"}</span>
      </span>
    </label>
  );
}

function DateField({
  label,
  value,
  onCommit,
}: {
  label: string;
  value: FuzzyDate | null;
  onCommit(d: FuzzyDate | null): void;
}) {
  const two = (n: number | null) => String(n || 1).padStart(2, "0");
  const text = value ? `${value.year}-${two(value.month)}-${two(value.day)}` : "";
  return (
    <label>
      <span>{label}</span>
      <input
        type="date"
        className="kav-input"
        aria-label={label}
        value={text}
        onChange={(e) => {
          const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(e.target.value);
          onCommit(m ? { year: Number(m[1]), month: Number(m[2]), day: Number(m[3]) } : null);
        }}
      />
    </label>
  );
}

export function MatchDialog({
  site,
  series,
  onClose,
}: {
  site: SiteId;
  series: TrackedSeries;
  onClose(): void;
}) {
  const client = trackerClient(site);
  const { link } = trackerLinkOf(site, series);
  const [query, setQuery] = useState(series.title);
  const [results, setResults] = useState<Media[] | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const generation = useRef(0);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);
  const search = (q: string) => {
    const mine = ++generation.current;
    setBusy(true);
    setError("");
    searchTracker(site, q, !readFlagOff("kavrel.discover.hideAdult")).then(
      (list) => {
        if (!alive.current || mine !== generation.current) return;
        setResults(list);
        setBusy(false);
      },
      (e) => {
        if (!alive.current || mine !== generation.current) return;
        setResults([]);
        setError(errorText(e, `${client.name} didn't answer.`));
        setBusy(false);
      },
    );
  };
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => queueMicrotask(() => search(series.title)), []);
  const current = link?.how !== "off" ? link?.id : null;
  return (
    <Modal
      title={current != null ? `Change ${client.name} match` : `Find on ${client.name}`}
      onClose={onClose}
      className="trk-match"
    >
      <p className="trk-dim-text">Pick the entry that reading {series.title} should update.</p>
      <form
        className="trk-row"
        onSubmit={(e) => {
          e.preventDefault();
          search(query);
        }}
      >
        <input
          className="kav-input"
          aria-label={`Search ${client.name}`}
          placeholder={`Search ${client.name}`}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        <button type="submit" className="kav-btn accent-solid">
          {busy ? "Searching…" : "Search"}
        </button>
      </form>
      {error && <p className="trk-error">{error}</p>}
      {results && results.length === 0 && !error && (
        <p>Nothing on {client.name} by that name. Try the Japanese or romaji title.</p>
      )}
      <ul className="trk-results">
        {(results ?? []).map((m) => {
          const mine = current != null && String(current) === String(m.id);
          return (
            <li key={String(m.id)}>
              {m.cover ? <img src={m.cover} alt="" /> : <SiteMark site={site} size={36} />}
              <div className="trk-media-body">
                <strong>{m.title}</strong>
                {m.subtitle && normTitle(m.subtitle) !== normTitle(m.title) && (
                  <span className="trk-dim-text">{m.subtitle}</span>
                )}
                <span className="trk-dim-text">
                  {[
                    m.format,
                    m.year ? String(m.year) : "",
                    m.chapters ? `${m.chapters} ch.` : "",
                    m.volumes ? `${m.volumes} vol.` : "",
                  ]
                    .filter(Boolean)
                    .join(" · ")}
                </span>
              </div>
              <button
                type="button"
                className={"kav-btn" + (mine ? "" : " accent-solid")}
                onClick={() => {
                  setTrackerMatch(site, series, m);
                  onClose();
                }}
              >
                {mine ? "Current" : "Use"}
              </button>
            </li>
          );
        })}
      </ul>
    </Modal>
  );
}

export { closeTrackerMatch };
