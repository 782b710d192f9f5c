// "Download with Suwayomi": for a download no automatic match could be made for, the user
// searches a source by hand and picks the entry. It waits for Suwayomi to come up first.
import { useCallback, useEffect, useRef, useState } from "react";

import type { PlanVolume } from "../bridge/toolCommands";
import { FailureNote } from "../pieces/FailureNote";
import { useModalDialog } from "../pieces/dialogs";
import { countOf, formatSize } from "../pieces/format";
import { searchTerms, titleSimilarity, type MatchSeries } from "../sources/matching";
import {
  listSources,
  openWebPage,
  pingSuwayomi,
  searchSource,
  sourcePageAddress,
  suwayomiAddress,
  suwayomiFailure,
  suwayomiImage,
  type SearchHit,
  type SuwayomiSource,
} from "../sources/suwayomi";
import "./sources.css";

export const SUWAYOMI_PROJECT_URL = "https://github.com/Suwayomi/Suwayomi-Server";
export const RETRY_PING_MS = 3500;
const NO_ROOT = "Set your library folder first (Settings → Library).";

export interface DownloadAsk {
  plan?: PlanVolume[] | null;
  label?: string;
  raw?: boolean;
  force?: boolean;
}

/** The queue request the dialog hands on (the queue's own fields). */
export interface ManualEnqueue {
  series: MatchSeries;
  mangaId: number;
  seriesTitle: string;
  matchTitle: string;
  libraryRoot: string;
  format: string;
  nameTemplate: string | null;
  plan: PlanVolume[] | null;
  raw: boolean;
  force: boolean;
}

export interface SourceSearchDialogProps {
  series: MatchSeries & { downloadSizeBytes?: number };
  request?: DownloadAsk | null;
  libraryRoot: string;
  format: string;
  nameTemplate: string | null;
  enqueue: (request: ManualEnqueue) => unknown;
  /** Asks the Plug-ins page for its install prompt. */
  onInstall: () => void;
  onClose: () => void;
}

type Stage =
  | { kind: "connecting" }
  | { kind: "disconnected"; message: string }
  | { kind: "nosources"; retrying: boolean; still: boolean }
  | { kind: "search" };

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));
const sourceName = (s: SuwayomiSource) => (s.lang ? `${s.name} (${s.lang})` : s.name);

function header(series: SourceSearchDialogProps["series"]): string {
  const plan = Array.isArray(series.volumePlan) ? series.volumePlan : [];
  const chapters = plan.reduce((n, v) => n + (v.chapters?.length ?? 0), 0);
  const planSize = plan.reduce((n, v) => n + (Number(v.sizeBytes) > 0 ? Number(v.sizeBytes) : 0), 0);
  const size = Number(series.downloadSizeBytes) > 0 ? Number(series.downloadSizeBytes) : planSize;
  return (
    `${plan.length} vols · ${countOf(chapters, "chapter")}` +
    (size > 0 ? ` · ≈ ${formatSize(size)}` : " in the plan")
  );
}

function HitCover({ path, title }: { path: string; title: string }) {
  const [src, setSrc] = useState({ path: "", value: "" });
  useEffect(() => {
    let wanted = true;
    void suwayomiImage(path).then(
      (value) => wanted && setSrc({ path, value }),
      () => {},
    );
    return () => {
      wanted = false;
    };
  }, [path]);
  return (
    <div className="src-hit-cover">
      {src.path === path && src.value && <img src={src.value} alt={`Cover of ${title}`} />}
    </div>
  );
}

export function SourceSearchDialog({
  series,
  request,
  libraryRoot,
  format,
  nameTemplate,
  enqueue,
  onInstall,
  onClose,
}: SourceSearchDialogProps) {
  const { headingId, props } = useModalDialog();
  const title = String(series.title ?? "");
  const [stage, setStage] = useState<Stage>({ kind: "connecting" });
  const [sources, setSources] = useState<SuwayomiSource[]>([]);
  const [sourceId, setSourceId] = useState("");
  const [query, setQuery] = useState(title);
  const [searching, setSearching] = useState(false);
  const [searchedFor, setSearchedFor] = useState("");
  const [hits, setHits] = useState<SearchHit[] | null>(null);
  const [failure, setFailure] = useState("");
  const [error, setError] = useState("");
  const generation = useRef(0);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const search = useCallback(
    async (id: string, text: string) => {
      const mine = ++generation.current;
      setSearching(true);
      setSearchedFor(text);
      setFailure("");
      let found: SearchHit[] = [];
      let firstFailure = "";
      let anyAnswer = false;
      for (const term of searchTerms(text, series)) {
        try {
          found = await searchSource(id, term);
          anyAnswer = true;
        } catch (e) {
          firstFailure ||= messageOf(e);
          found = [];
        }
        if (mine !== generation.current || !alive.current) return;
        if (found.length > 0) break;
      }
      const against = title || text;
      const ranked = found
        .map((h) => ({ h, s: titleSimilarity(h.title, against) }))
        .sort((a, b) => b.s - a.s)
        .slice(0, 8)
        .map((x) => x.h);
      setHits(ranked);
      setFailure(anyAnswer ? "" : firstFailure);
      setSearching(false);
    },
    [series, title],
  );

  const readSources = useCallback(
    async (retry: boolean) => {
      let list: SuwayomiSource[];
      try {
        list = await listSources();
      } catch (e) {
        if (alive.current) setStage({ kind: "disconnected", message: messageOf(e) });
        return;
      }
      if (!alive.current) return;
      setSources(list);
      if (list.length === 0) {
        setStage({ kind: "nosources", retrying: false, still: retry });
        return;
      }
      setSourceId(list[0]!.id);
      setStage({ kind: "search" });
      void search(list[0]!.id, title);
    },
    [search, title],
  );

  // Pinged on opening, then every few seconds until Suwayomi answers.
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const attempt = async () => {
      const ping = await pingSuwayomi();
      if (!alive.current) return;
      if (ping.connected) {
        void readSources(false);
        return;
      }
      setStage({ kind: "disconnected", message: ping.message ?? "" });
      timer = setTimeout(() => void attempt(), RETRY_PING_MS);
    };
    void attempt();
    return () => clearTimeout(timer);
  }, [readSources]);

  const download = (hit: SearchHit) => {
    if (!libraryRoot) {
      setError(NO_ROOT);
      return;
    }
    const label = request?.label ?? "";
    enqueue({
      series,
      mangaId: hit.id,
      seriesTitle: label ? `${title} · ${label}` : title,
      matchTitle: hit.title,
      libraryRoot,
      format,
      nameTemplate,
      plan: request?.plan ?? null,
      raw: !!request?.raw,
      force: !!request?.force,
    });
    onClose();
  };
  const selected = sources.find((s) => s.id === sourceId);

  return (
    <div
      className="kav-dim"
      onPointerDown={(e) => e.target === e.currentTarget && onClose()}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.preventDefault();
          onClose();
        }
      }}
    >
      <div {...props} className="kav-confirm kav-pop src-dialog" data-state="open">
        <div className="src-dialog-head">
          <div>
            <h2 id={headingId} className="src-dialog-title">
              Download with Suwayomi
            </h2>
            <div className="src-dialog-series">{title}</div>
            <div className="src-dialog-meta">{header(series)}</div>
            {request?.label && (
              <div className="src-dialog-meta">
                Downloading: {request.label}
                {request.raw ? " (loose chapters, not packed)" : ""}
              </div>
            )}
          </div>
          <button type="button" className="kav-icon-btn" aria-label="Close" title="Close" onClick={onClose}>
            ×
          </button>
        </div>

        {stage.kind === "connecting" && (
          <p className="src-dialog-status" role="status">
            Connecting to Suwayomi…
          </p>
        )}

        {stage.kind === "disconnected" && (
          <div className="src-dialog-state">
            <h3>Suwayomi is not connected</h3>
            {stage.message && (
              <FailureNote className="src-dialog-message" failure={suwayomiFailure(stage.message)} />
            )}
            <p>
              Suwayomi is a free, separate app that downloads manga. Install it and open it — Kavrel connects
              automatically, then you can pick a match here.
            </p>
            <div className="src-dialog-buttons">
              <button type="button" className="kav-btn accent-solid" onClick={onInstall}>
                Install Suwayomi
              </button>
              <button
                type="button"
                className="kav-btn"
                onClick={() => void openWebPage(SUWAYOMI_PROJECT_URL)}
              >
                Learn more
              </button>
            </div>
          </div>
        )}

        {stage.kind === "nosources" && (
          <div className="src-dialog-state">
            <h3>No download sources in Suwayomi yet</h3>
            <p>
              Suwayomi is connected, but it has no source to fetch manga from — so there&apos;s nothing to
              search. This is a one-time Suwayomi setup, not a Kavrel error:
            </p>
            <ol className="src-dialog-steps">
              <li>
                1. In Suwayomi go to Browse → Extension → Settings → Extension Repositories → Add repository
              </li>
              <li>2. Go to Extensions and install a source (e.g. Weeb Central, English).</li>
            </ol>
            <p>Then come back and retry.</p>
            {stage.still && (
              <p className="src-dialog-message" role="alert">
                Still no sources. In Suwayomi, add a repository and install a source in the Extensions tab,
                then retry.
              </p>
            )}
            <div className="src-dialog-buttons">
              <button type="button" className="kav-btn" onClick={() => void openWebPage(suwayomiAddress())}>
                Open Suwayomi
              </button>
              <button
                type="button"
                className="kav-btn accent-solid"
                disabled={stage.retrying}
                onClick={() => {
                  setStage({ kind: "nosources", retrying: true, still: false });
                  void readSources(true);
                }}
              >
                {stage.retrying ? "Checking…" : "I've installed one — retry"}
              </button>
            </div>
          </div>
        )}

        {stage.kind === "search" && (
          <div className="src-dialog-search">
            <p className="src-dialog-intro">
              Kavrel couldn&apos;t be sure which series to grab from the source, so confirm it here. Give the
              search a moment — then check the cover and title, open a result&apos;s page if you&apos;re
              unsure, and download the right one. If the match looks wrong, edit the search or switch source.
            </p>
            <form
              className="src-dialog-form"
              onSubmit={(e) => {
                e.preventDefault();
                void search(sourceId, query);
              }}
            >
              <select
                className="kav-input src-dialog-source"
                aria-label="Source"
                value={sourceId}
                onChange={(e) => {
                  setSourceId(e.target.value);
                  void search(e.target.value, query);
                }}
              >
                {sources.map((s) => (
                  <option key={s.id} value={s.id}>
                    {sourceName(s)}
                  </option>
                ))}
              </select>
              <input
                className="kav-input src-dialog-query"
                aria-label="Search title on the source"
                placeholder="Search title on the source"
                value={query}
                onChange={(e) => setQuery(e.target.value)}
              />
              <button type="submit" className="kav-btn">
                {searching ? "Searching…" : "Search"}
              </button>
            </form>
            {error && (
              <p className="src-dialog-message" role="alert">
                {error}
              </p>
            )}
            {searching ? (
              <p className="src-dialog-status" role="status">
                Searching the source for “{searchedFor}”…
              </p>
            ) : failure ? (
              <FailureNote className="src-dialog-message" failure={suwayomiFailure(failure)} />
            ) : hits && hits.length === 0 ? (
              <p className="src-dialog-status">
                No matches on this source. Try another source, edit the search, or install a source that
                carries this title in Suwayomi → Extensions.
              </p>
            ) : (
              <ul className="src-hits">
                {(hits ?? []).map((h, i) => (
                  <li key={h.id} className="src-hit">
                    <HitCover path={h.thumbnail_url} title={h.title} />
                    <div className="src-hit-text">
                      <span className="src-hit-title">{h.title}</span>
                      <span className="src-hit-tags">
                        {i === 0 && <span className="src-best">Best match</span>}
                        {h.in_library && <span className="src-hit-lib">· in Suwayomi</span>}
                      </span>
                    </div>
                    <button
                      type="button"
                      className="kav-btn"
                      title="Open this series' page on the source to confirm it's the right one"
                      onClick={() => {
                        const address = sourcePageAddress(selected?.base_url, h.url, h.id);
                        if (address) void openWebPage(address);
                      }}
                    >
                      View page
                    </button>
                    <button type="button" className="kav-btn accent-solid" onClick={() => download(h)}>
                      Download
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </div>
        )}
      </div>
    </div>
  );
}
