// One site's series list: filters, matches and what was last sent for each series.
import { useMemo, useState } from "react";
import type { SiteId, TrackerClient } from "../../app/trackers/common";
import { openTrackerMatch } from "../../app/trackers/requests";
import { normTitle } from "../../app/trackers/rules";
import {
  clearTrackerMatch,
  matchUnmatched,
  setTrackerMatch,
  trackerSeriesRows,
} from "../../app/trackers/store";
import { useTrackerState } from "../../app/trackers/useTrackers";
import { counted, errorText } from "./parts";

type Filter = "read" | "none" | "off" | "matched" | "all";
export function SeriesList({ client: c }: { client: TrackerClient }) {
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
