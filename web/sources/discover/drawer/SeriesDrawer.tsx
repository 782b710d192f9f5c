// The series drawer of Discover: everything about one catalogue series, and every way to download
// it. The decisions live in rules.ts and download.ts; this file draws them and keeps the state.
import {
  useCallback,
  useEffect,
  useId,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type KeyboardEvent,
  type ReactNode,
} from "react";

import { onAppEvent } from "../../../app/bridge/appEvents";
import {
  titleKey,
  normalizeCover,
  relatedAndSimilar,
  seriesPagePath,
  type CatalogRecord,
} from "../../../app/catalog/match";
import CollectionControls from "../../../app/model/CollectionControls";
import { quillbrookOn } from "../../../app/account/quillbrook";
import type { PlanVolume } from "../../../app/bridge/toolCommands";
import { serviceOrigin } from "../../../app/bridge/deployment";
import { SourceSearchDialog, type DownloadAsk } from "../../../app/downloads/SourceSearchDialog";
import { SourcesCompare } from "../../../app/downloads/SourcesCompare";
import type { DownloadSeriesRecord } from "../../../app/downloads/queue";
import { useDownloadQueue } from "../../../app/downloads/store";
import { countOf, formatSize, scoreOutOfTen } from "../../../app/pieces/format";
import { useFrame, type SeriesCard } from "../../../app/Frame";
import { dedupeSources, orderSources, preferredSources, type Source } from "../../../app/sources/matching";
import { openOnSource } from "../../../app/sources/sourceSearch";
import { readFormat, readTemplate } from "../../../app/model/organize";
import {
  beyondPlan,
  joinTail,
  suggestRanges,
  withPlanOverride,
  type PlanSeries,
} from "../../../app/plan/plan";
import { PlanEditor } from "../../../app/plan/PlanEditor";
import { Icon } from "../../../app/pieces/pieces";
import { setPendingReaderOpen } from "../../../app/model/readerOpen";
import { downloadRoot } from "../../../app/roots/store";
import { seriesLookups } from "../../../app/model/seriesData";
import { previewRedownloadNames, openWebPage } from "../../../app/sources/suwayomi";
import { cardLabel, ownedChapterNumbers, ownedVolumes } from "../../../app/model/volumeCards";
import { freshness, isAdult, isAdultLabel, labelsOf, readFavorites, readNsfwMode } from "../discover";
import { chapterPageCounts, toggleFavorite, volumeCovers } from "./data";
import { downloadFromDiscover, drawerMatch, type DownloadOutcome } from "./download";
import {
  allChaptersRequest,
  chapterList,
  chapterQueueState,
  chapterRequest,
  selectedChaptersRequest,
  selectedVolumesRequest,
  volumeName,
  volumeQueueState,
  volumeRequest,
  type ChapterEntry,
  type ChapterState,
  type CopiesDeps,
} from "./rules";
import "./drawer.css";

export interface SeriesDrawerProps {
  series: CatalogRecord;
  onClose(): void;
  /** Another catalogue series chosen inside the drawer (related, similar). */
  onOpenSeries(series: CatalogRecord): void;
  /** "Show only {label}": Discover's filter set to that one label (the drawer closes after). */
  onShowOnly?(label: string): void;
}

const CLOSE_MS = 150;
const NOT_FOUND_MS = 2600;
const CLAMP_CHARS = 180;
const plain = (n: number) => String(Number(n));
const texts = (v: unknown): string[] =>
  Array.isArray(v) ? v.filter((x): x is string => typeof x === "string" && x.trim() !== "") : [];

/** The document's blur mode, as Discover sets it on the root element. */
const blurOn = () => document.documentElement.dataset.nsfwBlur === "1";

const HEART = "M10 17s-6.5-3.9-6.5-8.6A3.6 3.6 0 0 1 10 6.2a3.6 3.6 0 0 1 6.5 2.2C16.5 13.1 10 17 10 17z";
const BELL = "M10 2.5a5 5 0 0 0-5 5v3.2L3.6 13.5h12.8L15 10.7V7.5a5 5 0 0 0-5-5zM8 15.5a2 2 0 0 0 4 0";

/** A small line drawing of the heart or the bell, filled when on. */
function Glyph({ d, filled }: { d: string; filled: boolean }) {
  return (
    <svg viewBox="0 0 20 20" width="18" height="18" aria-hidden="true">
      <path
        d={d}
        fill={filled ? "currentColor" : "none"}
        stroke="currentColor"
        strokeWidth="1.5"
        strokeLinejoin="round"
      />
    </svg>
  );
}

type Tab = "volumes" | "chapters" | "related" | "sources";

/** The drawer's list of installed sources, as Discover shows them. */
function useSources(): Source[] {
  const { downloads } = useFrame();
  const list = useSyncExternalStore(downloads.subscribeSources, () => downloads.sources);
  useEffect(() => void downloads.refreshSources(), [downloads]);
  return useMemo(() => dedupeSources(orderSources(list as Source[], preferredSources())), [list]);
}

export function SeriesDrawer({ series: given, onClose, onOpenSeries, onShowOnly }: SeriesDrawerProps) {
  const frame = useFrame();
  const id = String(given.id ?? "");
  const record = useMemo(
    () => frame.catalog.list.find((r) => String(r.id) === id) ?? given,
    [frame.catalog.list, id, given],
  );
  // --- plan --------------------------------------------------------------------------------
  const [loaded, setLoaded] = useState<CatalogRecord | null>(null);
  useEffect(() => {
    let wanted = true;
    void frame.catalog.withPlan(record).then(
      (r) => wanted && setLoaded(r),
      () => {},
    );
    return () => {
      wanted = false;
    };
    // once per series: the catalogue answers later plans through its list
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id]);
  const [overrideRound, setOverrideRound] = useState(0);
  useEffect(() => onAppEvent("kavrel:planoverride", () => setOverrideRound((n) => n + 1)), []);
  const planRecord = useMemo(() => {
    const withPlan = Array.isArray(record.volumePlan)
      ? record
      : loaded && String(loaded.id) === id
        ? loaded
        : record;
    return withPlanOverride(withPlan as PlanSeries) as CatalogRecord & PlanSeries;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [record, loaded, id, overrideRound]);
  const planState = frame.catalog.planState(record);
  const basePlan = useMemo(
    () => (Array.isArray(planRecord.volumePlan) ? planRecord.volumePlan : []) as PlanVolume[],
    [planRecord],
  );

  // --- match and page counts ---------------------------------------------------------------
  const [pages, setPages] = useState<Map<number, number> | null>(null);
  useEffect(() => {
    if (!quillbrookOn()) return;
    let wanted = true;
    void drawerMatch(planRecord)
      .then((m) => (m ? chapterPageCounts(id, m.mangaId) : null))
      .then(
        (counts) => wanted && counts && setPages(counts),
        () => {},
      );
    return () => {
      wanted = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id]);

  const beyond = useMemo(
    () => beyondPlan(planRecord, pages ? [...pages.keys()] : undefined),
    [planRecord, pages],
  );
  const plan = useMemo(() => joinTail(basePlan, beyond.tail) as PlanVolume[], [basePlan, beyond.tail]);
  const downloadSeries = useMemo<DownloadSeriesRecord>(
    () => ({
      ...(planRecord as DownloadSeriesRecord),
      volumePlan: plan,
      ...(beyond.tail.length > 0 ? { planTail: beyond.tail } : {}),
    }),
    [planRecord, plan, beyond.tail],
  );
  const lastNew = beyond.chapters.at(-1) ?? null;
  const suggestions = useMemo(
    () =>
      suggestRanges(
        plan,
        beyond.volumes.map((v) => Number(v.n)),
        lastNew,
      ),
    [plan, beyond.volumes, lastNew],
  );
  const chapters = useMemo(() => chapterList(plan, beyond.chapters), [plan, beyond.chapters]);

  // --- covers --------------------------------------------------------------------------------
  const [covers, setCovers] = useState<Map<number, string>>(new Map());
  useEffect(() => {
    let wanted = true;
    void volumeCovers(record, plan.length || Number(record.vols) || 1).then((c) => wanted && setCovers(c));
    return () => {
      wanted = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id, plan.length > 0]);

  // --- owned -------------------------------------------------------------------------------
  const key = titleKey(record.title);
  const libraryCard: SeriesCard | undefined = useMemo(
    () => (key ? frame.library.find((s) => titleKey(s.title) === key) : undefined),
    [frame.library, key],
  );
  const owned = !!libraryCard;
  const { items } = useDownloadQueue();
  const doneCount = items.filter((i) => i.status === "done" && String(i.series?.id ?? "") === id).length;
  const [have, setHave] = useState<{ vols: number[]; chapters: number[] }>({ vols: [], chapters: [] });
  useEffect(() => {
    let wanted = true;
    const lookup = { library: frame.library, ...seriesLookups };
    void Promise.all([ownedVolumes(record, lookup), ownedChapterNumbers(record, lookup)]).then(
      ([vols, chs]) => wanted && setHave({ vols, chapters: chs }),
      () => {},
    );
    return () => {
      wanted = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id, libraryCard, doneCount]);

  // --- requests being built ----------------------------------------------------------------
  const [building, setBuilding] = useState<ReadonlySet<string>>(new Set());
  const buildingRef = useRef(new Set<string>());
  const [dialog, setDialog] = useState<DownloadAsk | null>(null);
  const [closing, setClosing] = useState(false);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (closeTimer.current && clearTimeout(closeTimer.current)), []);
  const close = useCallback(() => {
    if (closeTimer.current) return;
    setClosing(true);
    closeTimer.current = setTimeout(onClose, CLOSE_MS);
  }, [onClose]);

  const copiesDeps: CopiesDeps = {
    askConfirm: frame.askConfirm,
    previewNames: async (unit, nums) => {
      const names = await previewRedownloadNames({
        libraryRoot: downloadRoot(),
        seriesName: record.title ?? "",
        chapters: unit === "chapter" ? [...nums] : [],
        volumes: unit === "volume" ? [...nums] : [],
        format: readFormat(),
        nameTemplate: readTemplate(),
        volumesInRoot: frame.downloads.options.volumesInRoot,
      });
      return unit === "chapter" ? (names?.chapters ?? []) : (names?.volumes ?? []);
    },
  };

  const download = (ask: DownloadAsk): Promise<DownloadOutcome> =>
    downloadFromDiscover(downloadSeries, ask, {
      confirmDownloadAll: (s) => frame.downloads.confirmDownloadAll({ ...s, format: readFormat() }),
      libraryRoot: downloadRoot,
      format: readFormat,
      nameTemplate: readTemplate,
      match: drawerMatch,
      enqueue: (r) => frame.downloads.enqueueDownload(r),
      openDialog: (request) => {
        setDialog(request);
        setClosing(true);
      },
    });

  /** Runs one request at a time per key; its items show "queued" while it is built. */
  const run = async (
    keyOf: string,
    build: () => Promise<DownloadAsk | null>,
  ): Promise<DownloadOutcome | null> => {
    if (buildingRef.current.has(keyOf)) return null;
    buildingRef.current.add(keyOf);
    setBuilding(new Set(buildingRef.current));
    try {
      const ask = await build();
      return ask ? await download(ask) : null;
    } finally {
      buildingRef.current.delete(keyOf);
      setBuilding(new Set(buildingRef.current));
    }
  };

  // --- states ------------------------------------------------------------------------------
  const volState = (n: number) =>
    building.has(`v:${n}`) || building.has("vols") ? "queued" : volumeQueueState(items, id, n);
  const volOwned = (n: number) => have.vols.includes(n) || volumeQueueState(items, id, n) === "done";
  const chState = (n: number): ChapterState =>
    building.has(`c:${n}`) || building.has("chs") || building.has("allch")
      ? "queued"
      : chapterQueueState(items, id, n, have.chapters);
  // In the library, or fetched by this run: a copy on its way does not make it missing.
  const chOwned = (n: number) =>
    have.chapters.some((c) => Math.abs(c - n) < 0.000001) || chapterQueueState(items, id, n, []) === "done";

  // --- other state ---------------------------------------------------------------------------
  const sources = useSources();
  const { related, similar } = useMemo(() => {
    const both = relatedAndSimilar(frame.catalog.list, record);
    const hide = readNsfwMode() === "hide";
    return hide
      ? { related: both.related.filter((r) => !isAdult(r)), similar: both.similar.filter((r) => !isAdult(r)) }
      : both;
  }, [frame.catalog.list, record]);
  const more = [...related, ...similar];
  const [tab, setTab] = useState<Tab>("volumes");
  const [viewer, setViewer] = useState<number | null>(null);
  const selection = useVolumeSelection();
  const [editor, setEditor] = useState<{ anchor: HTMLElement | null; focus?: number } | null>(null);
  const [favoriteOf, setFavoriteOf] = useState(() => ({ id, on: readFavorites().includes(id) }));
  const favorite = favoriteOf.id === id ? favoriteOf.on : readFavorites().includes(id);
  const [bigState, setBigState] = useState<"idle" | "working" | "queued">("idle");

  // Escape closes the viewer first, then the drawer, unless another dialog is on top.
  const panel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key !== "Escape" || dialog || editor) return;
      const modals = [...document.querySelectorAll('[aria-modal="true"]')];
      if (modals.some((m) => !panel.current?.contains(m) && m !== panel.current)) return;
      e.preventDefault();
      if (viewer !== null) setViewer(null);
      else close();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [dialog, editor, viewer, close]);
  useEffect(() => {
    const returnTo = document.activeElement as HTMLElement | null;
    panel.current?.focus({ preventScroll: true });
    return () => {
      if (returnTo?.isConnected) returnTo.focus({ preventScroll: true });
    };
  }, []);

  const headingId = useId();
  // What is new: announced volumes or a changed plan, and chapters, within the last 14 days.
  const fresh = useMemo(() => {
    const parts = freshness(record, frame.catalog.feed?.updates ?? {}).note.split(" · ");
    return {
      volumes: parts.some((p) => p.startsWith("Vol") || p === "New volume"),
      chapters: parts.some((p) => p.startsWith("Ch.") || p === "New chapters"),
    };
  }, [record, frame.catalog.feed]);
  const followable = String(record.status ?? "") === "Ongoing" && !owned;
  const followed = frame.catalog.followed.has(id);
  const size = Number(record.downloadSizeBytes) || plan.reduce((s, v) => s + (Number(v.sizeBytes) || 0), 0);
  const showTabs = plan.length > 0;
  const tabs: { id: Tab; label: string }[] = showTabs
    ? [
        { id: "volumes", label: `Volumes · ${plan.length}` },
        { id: "chapters", label: `Chapters · ${chapters.length || Number(record.chaps) || 0}` },
        ...(more.length > 0 ? [{ id: "related" as Tab, label: `More like this · ${more.length}` }] : []),
        ...(sources.length > 0 ? [{ id: "sources" as Tab, label: `Sources · ${sources.length}` }] : []),
      ]
    : [];
  const current = tabs.some((t) => t.id === tab) ? tab : "volumes";
  const tabRefs = useRef(new Map<Tab, HTMLButtonElement>());
  const onTabKey = (e: KeyboardEvent) => {
    const at = tabs.findIndex((t) => t.id === current);
    const to =
      e.key === "ArrowRight"
        ? (at + 1) % tabs.length
        : e.key === "ArrowLeft"
          ? (at - 1 + tabs.length) % tabs.length
          : e.key === "Home"
            ? 0
            : e.key === "End"
              ? tabs.length - 1
              : -1;
    if (to < 0) return;
    e.preventDefault();
    setTab(tabs[to]!.id);
    tabRefs.current.get(tabs[to]!.id)?.focus();
  };

  const startAll = async () => {
    if (bigState === "working") return;
    setBigState("working");
    const outcome = await run("all", async () => ({ plan: null, label: "", raw: false, force: false })).catch(
      () => null,
    );
    setBigState(outcome === "queued" ? "queued" : "idle");
  };

  const readVolume = (n: number) => {
    if (!libraryCard) return;
    void seriesLookups.breakdown(String(libraryCard.path ?? "")).then((breakdown) => {
      const v = breakdown?.find((b) => Number(b.n) === n);
      const start =
        v?.chapters[0]?.index ??
        Math.max(0, (plan.find((p) => Number(p.n) === n)?.chapters.map(Number)[0] ?? 1) - 1);
      frame.readSeries(libraryCard, "resume");
      // The reader takes the pending open when it mounts, after this.
      setPendingReaderOpen({ path: libraryCard.path ?? null, chapter: start, page: 0 });
    });
  };

  const downloadVolume = (v: PlanVolume) =>
    void run(`v:${Number(v.n)}`, () => volumeRequest(v, volOwned(Number(v.n)), copiesDeps));

  const hidden = closing || !!dialog;
  const cover = normalizeCover(record.coverImage ?? "");
  const adultBlur = isAdult(record) && blurOn();

  return (
    <>
      {!dialog && (
        <div
          className={`dd-backdrop${hidden ? " closing" : ""}`}
          onMouseDown={(e) => e.target === e.currentTarget && close()}
        >
          <div
            ref={panel}
            className={`dd-panel${hidden ? " closing" : ""}`}
            role="dialog"
            aria-modal="true"
            aria-labelledby={headingId}
            tabIndex={-1}
          >
            <div className="dd-topbar">
              <OpenOnMenu record={planRecord} sources={sources} />
              <button
                type="button"
                className="kav-btn small"
                title="Correct the volumes, chapters, status, cover or other details"
                onClick={() => frame.openRequests({ tab: "contribute", seriesId: record.id })}
              >
                Suggest a fix
              </button>
              <span className="dd-grow" />
              <button
                type="button"
                className="kav-icon-btn dd-close"
                aria-label="Close"
                title="Close"
                onClick={close}
              >
                <Icon name="close" />
              </button>
            </div>

            <div className="dd-scroll">
              <Hero
                record={planRecord}
                headingId={headingId}
                owned={owned}
                cover={cover}
                adultBlur={adultBlur}
                volumes={plan.length || Number(record.vols) || 0}
                onShowOnly={
                  onShowOnly
                    ? (label) => {
                        onShowOnly(label);
                        close();
                      }
                    : undefined
                }
              />

              <div className="dd-actions">
                {owned ? (
                  <button
                    type="button"
                    className="kav-btn accent-solid"
                    onClick={() => libraryCard && frame.openSeries(libraryCard)}
                  >
                    Open in library
                  </button>
                ) : (
                  <button
                    type="button"
                    className="kav-btn accent-solid"
                    disabled={bigState === "working"}
                    onClick={() => (bigState === "queued" ? frame.goDownloads() : void startAll())}
                  >
                    {bigState === "working"
                      ? "Starting download…"
                      : bigState === "queued"
                        ? "Downloading — see Downloads"
                        : `Download and Organize${size > 0 ? ` · ${formatSize(size)}` : ""}`}
                  </button>
                )}
                {owned &&
                  libraryCard &&
                  !libraryCard.volumeArchives &&
                  texts(libraryCard.organizedFormats).length === 0 && (
                    <button
                      type="button"
                      className="kav-btn"
                      onClick={() => frame.goOrganize(String(libraryCard.path ?? ""))}
                    >
                      Organize
                    </button>
                  )}
                {id && <CollectionControls seriesId={id} />}
                <button
                  type="button"
                  className={`kav-btn dd-heart${favorite ? " on" : ""}`}
                  aria-pressed={favorite}
                  aria-label={favorite ? "Remove from favorites" : "Add to favorites"}
                  title={favorite ? "Remove from favorites" : "Add to favorites"}
                  onClick={() => setFavoriteOf({ id, on: toggleFavorite(id) })}
                >
                  <Glyph d={HEART} filled={favorite} />
                </button>
                {followable && (
                  <button
                    type="button"
                    className={`kav-btn dd-bell${followed ? " on" : ""}`}
                    aria-pressed={followed}
                    title={
                      !followed
                        ? "Follow for new-chapter alerts"
                        : quillbrookOn()
                          ? "Following — click to stop"
                          : "Following — turn on Quillbrook in Plugins to get alerts"
                    }
                    aria-label={followed ? "Following — click to stop" : "Follow for new-chapter alerts"}
                    onClick={() => frame.catalog.toggleFollow(record)}
                  >
                    <Glyph d={BELL} filled={followed} />
                  </button>
                )}
                {owned && String(record.status ?? "") === "Ongoing" && (
                  <span
                    className="dd-auto"
                    title="It's in your library, so it's followed for new chapters without pressing Follow."
                  >
                    Following automatically
                  </span>
                )}
              </div>

              {(fresh.chapters || fresh.volumes) && (
                <p className="dd-fresh" role="status">
                  {fresh.chapters && fresh.volumes
                    ? "New chapters and a new volume organization were added recently."
                    : fresh.chapters
                      ? "New chapters are available to download."
                      : "A new volume organization was added recently."}
                </p>
              )}

              {planState === "loading" && plan.length === 0 && (
                <p className="dd-note">Loading the volumes…</p>
              )}
              {(planState === "limit" || planState === "error") && plan.length === 0 && (
                <p className="dd-note error">
                  Couldn't load the volumes. Check your connection and open the series again.
                </p>
              )}

              {showTabs && (
                <>
                  <div className="dd-tabs" role="tablist" aria-label="Series details" onKeyDown={onTabKey}>
                    {tabs.map((t) => (
                      <button
                        key={t.id}
                        ref={(el) => void (el ? tabRefs.current.set(t.id, el) : tabRefs.current.delete(t.id))}
                        type="button"
                        role="tab"
                        id={`${headingId}-${t.id}`}
                        aria-selected={current === t.id}
                        tabIndex={current === t.id ? 0 : -1}
                        className={current === t.id ? "on" : ""}
                        onClick={() => setTab(t.id)}
                      >
                        {t.label}
                      </button>
                    ))}
                  </div>
                  <div role="tabpanel" aria-labelledby={`${headingId}-${current}`} className="dd-tabpanel">
                    {current === "volumes" && (
                      <VolumesTab
                        plan={plan}
                        covers={covers}
                        fallbackCover={cover}
                        unverified={planRecord.unverified === true}
                        state={volState}
                        isOwned={(n) => have.vols.includes(n)}
                        pending={beyond.volumes.map((v) => Number(v.n))}
                        suggestions={suggestions}
                        newChapters={beyond.chapters}
                        onOpen={setViewer}
                        onRead={readVolume}
                        onDownload={downloadVolume}
                        onDownloadMany={(vols) =>
                          run("vols", () => selectedVolumesRequest(vols, volOwned, copiesDeps))
                        }
                        onEdit={(anchor, focus) => setEditor({ anchor, focus })}
                        onSeeChapters={() => setTab("chapters")}
                        selection={selection}
                      />
                    )}
                    {current === "chapters" && (
                      <ChaptersTab
                        chapters={chapters}
                        pages={pages}
                        state={chState}
                        ownedCount={chapters.filter((c) => chOwned(c.n)).length}
                        onOne={(c) => void run(`c:${c.n}`, () => chapterRequest(c, chOwned(c.n), copiesDeps))}
                        onMany={(list) =>
                          run("chs", () => selectedChaptersRequest(list, chOwned, copiesDeps))
                        }
                        onAll={() =>
                          void run("allch", () => allChaptersRequest(chapters, chOwned, copiesDeps))
                        }
                      />
                    )}
                    {current === "related" && (
                      <ul className="dd-related" aria-label="More like this">
                        {more.map((r) => (
                          <li key={String(r.id)}>
                            <button type="button" onClick={() => onOpenSeries(r)}>
                              <span
                                className={`dd-related-cover${isAdult(r) && blurOn() ? " nsfw-cover nsfw-peek" : ""}`}
                              >
                                {r.coverImage && (
                                  <img src={normalizeCover(r.coverImage)} alt="" loading="lazy" />
                                )}
                              </span>
                              <span className="dd-related-title">{r.title}</span>
                              <span className="dd-dim">{related.includes(r) ? "Related" : "Similar"}</span>
                            </button>
                          </li>
                        ))}
                      </ul>
                    )}
                    {current === "sources" && (
                      <SourcesCompare
                        series={downloadSeries}
                        sources={sources}
                        onAddSources={() => frame.focusSuwayomiSources()}
                      />
                    )}
                  </div>
                </>
              )}
            </div>

            {viewer !== null && (
              <VolumeViewer
                plan={plan}
                index={viewer}
                covers={covers}
                fallbackCover={cover}
                owned={(n) => have.vols.includes(n)}
                state={volState}
                onMove={setViewer}
                onClose={() => setViewer(null)}
                onDownload={downloadVolume}
                onRead={readVolume}
                selection={selection}
              />
            )}
          </div>
        </div>
      )}
      {editor && (
        <PlanEditor
          series={planRecord}
          anchor={editor.anchor}
          focusVolume={editor.focus}
          newChapters={beyond.chapters}
          onClose={() => setEditor(null)}
        />
      )}
      {dialog && (
        <SourceSearchDialog
          series={downloadSeries}
          request={dialog}
          libraryRoot={downloadRoot()}
          format={readFormat()}
          nameTemplate={readTemplate()}
          enqueue={(r) => frame.downloads.enqueueDownload(r)}
          onInstall={() => frame.promptSuwayomiInstall()}
          onClose={onClose}
        />
      )}
    </>
  );
}

// ---------------------------------------------------------------------------------------------

function OpenOnMenu({ record, sources }: { record: CatalogRecord & PlanSeries; sources: readonly Source[] }) {
  const [open, setOpen] = useState(false);
  const [missing, setMissing] = useState<string | null>(null);
  const items = useRef<(HTMLButtonElement | null)[]>([]);
  const box = useRef<HTMLDivElement>(null);
  const entries: { key: string; label: string; pick: () => Promise<boolean> }[] = [
    ...(record.contributed
      ? []
      : [
          {
            key: "kavrel",
            label: "Kavrel",
            pick: () => openWebPage(serviceOrigin() + seriesPagePath(record)).catch(() => false),
          },
        ]),
    ...sources.map((s) => ({
      key: String(s.id),
      label: (s as Source & { linkLabel?: string }).linkLabel || s.display_name || s.name,
      pick: () => openOnSource(record, s).catch(() => false),
    })),
  ];
  useEffect(() => {
    if (!missing) return;
    const t = setTimeout(() => setMissing(null), NOT_FOUND_MS);
    return () => clearTimeout(t);
  }, [missing]);
  useEffect(() => {
    if (!open) return;
    items.current[0]?.focus();
    const away = (e: MouseEvent) => !box.current?.contains(e.target as Node) && setOpen(false);
    document.addEventListener("mousedown", away);
    return () => document.removeEventListener("mousedown", away);
  }, [open]);
  const onKey = (e: KeyboardEvent) => {
    const at = items.current.findIndex((el) => el === document.activeElement);
    const n = entries.length;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const to = at < 0 ? 0 : (at + (e.key === "ArrowDown" ? 1 : n - 1)) % n;
      items.current[to]?.focus();
    } else if (e.key === "Escape") {
      e.stopPropagation();
      e.nativeEvent.stopImmediatePropagation();
      setOpen(false);
    }
  };
  return (
    <div className="dd-openon" ref={box} onKeyDown={onKey}>
      <button
        type="button"
        className="kav-btn small"
        aria-haspopup="menu"
        aria-expanded={open}
        title="Open this series on Kavrel or a source"
        onClick={() => setOpen((o) => !o)}
      >
        Open on ▾
      </button>
      {open && (
        <div className="dd-menu" role="menu" aria-label="Open on">
          {entries.map((e, i) => (
            <button
              key={e.key}
              ref={(el) => void (items.current[i] = el)}
              type="button"
              role="menuitem"
              tabIndex={-1}
              onClick={async () => {
                setOpen(false);
                if (!(await e.pick()) && e.key !== "kavrel") setMissing(e.label);
              }}
            >
              {e.label}
            </button>
          ))}
        </div>
      )}
      {missing && (
        <span
          className="dd-notfound"
          role="status"
          title={`${missing} — this series wasn't found on this source`}
        >
          Not found
        </span>
      )}
    </div>
  );
}

function Hero({
  record,
  headingId,
  owned,
  cover,
  adultBlur,
  volumes,
  onShowOnly,
}: {
  record: CatalogRecord & PlanSeries;
  headingId: string;
  owned: boolean;
  cover: string;
  adultBlur: boolean;
  volumes: number;
  onShowOnly?: (label: string) => void;
}) {
  const [expanded, setExpanded] = useState(false);
  const description = String(record.description ?? "");
  const alt = texts(record.altTitles).slice(0, 8);
  const labels = labelsOf(record).all;
  const clampable = description.length > CLAMP_CHARS || alt.length > 0 || labels.length > 0;
  const score = Number(record.score);
  const members = Number(record.popularity ?? record.members);
  return (
    <div className="dd-hero">
      <div
        className={`dd-cover${adultBlur ? " nsfw-cover nsfw-peek" : ""}`}
        title={adultBlur ? "18+ cover: hover to reveal" : undefined}
      >
        {cover ? (
          <img src={cover} alt={`Cover of ${record.title ?? "the series"}`} />
        ) : (
          <span className="dd-cover-ph" />
        )}
      </div>
      <div className="dd-hero-text">
        <h2 id={headingId}>{record.title || "Untitled"}</h2>
        <p className="dd-dim">
          by {record.author || "Unknown author"}
          {record.contributed && record.contributor ? ` · added by ${record.contributor}` : ""}
        </p>
        <p className="dd-facts">
          {score > 0 && <span>Rated {scoreOutOfTen(score)}/10 on AniList</span>}
          {members > 0 && <span>{members.toLocaleString()} AniList users have it on their list</span>}
          {volumes > 0 && <span>{countOf(volumes, "volume")}</span>}
          {owned && <span className="dd-badge ok">In library</span>}
          {record.unverified === true ? (
            <span
              className="dd-badge warn"
              title="Volume ranges come from community data and have not been checked yet. They may contain mistakes."
            >
              Unverified
            </span>
          ) : (
            Array.isArray(record.volumePlan) &&
            record.volumePlan.length > 0 && (
              <span className="dd-badge ok" title="Volume ranges have been checked.">
                Verified
              </span>
            )
          )}
        </p>
        {(description || clampable) && (
          <div className={`dd-desc${expanded ? " open" : ""}`}>
            {description && <p>{description}</p>}
            {expanded && alt.length > 0 && (
              <p>
                <b>Also known as</b> {alt.join(" · ")}
              </p>
            )}
            {expanded && labels.length > 0 && (
              <div className="dd-tags" aria-label="Tags">
                <b>Tags</b>
                {labels.map((l) =>
                  onShowOnly ? (
                    <button
                      key={l}
                      type="button"
                      className="kav-chip"
                      title={`Show only ${l}`}
                      onClick={() => onShowOnly(l)}
                    >
                      {l}
                      {isAdultLabel(l) && <span className="dd-adult"> 18+</span>}
                    </button>
                  ) : (
                    <span key={l} className="kav-chip">
                      {l}
                      {isAdultLabel(l) && <span className="dd-adult"> 18+</span>}
                    </span>
                  ),
                )}
              </div>
            )}
            {clampable && (
              <button type="button" className="dd-link" onClick={() => setExpanded((e) => !e)}>
                {expanded ? "Show less" : "Show more"}
              </button>
            )}
          </div>
        )}
      </div>
    </div>
  );
}

/** The bar under a list while some of its items are chosen: how many, clear, download them. */
function SelectionBar(props: { count: number; noun: string; onClear(): void; onDownload(): void }) {
  return (
    <div className="dd-selbar" role="region" aria-label="Selection">
      <span>{countOf(props.count, props.noun)} selected</span>
      <button type="button" className="kav-btn small" onClick={props.onClear}>
        Clear
      </button>
      <button type="button" className="kav-btn small accent-solid" onClick={props.onDownload}>
        Download {props.count}
      </button>
    </div>
  );
}

interface VolumeSelection {
  selecting: boolean;
  setSelecting(on: boolean | ((on: boolean) => boolean)): void;
  selected: ReadonlySet<number>;
  setSelected(s: ReadonlySet<number>): void;
  toggle(n: number): void;
}

/** The chosen volumes, shared by the grid and the viewer. */
function useVolumeSelection(): VolumeSelection {
  const [selecting, setSelecting] = useState(false);
  const [selected, setSelected] = useState<ReadonlySet<number>>(new Set());
  const toggle = (n: number) =>
    setSelected((s) => {
      const next = new Set(s);
      if (next.has(n)) next.delete(n);
      else next.add(n);
      return next;
    });
  return { selecting, setSelecting, selected, setSelected, toggle };
}

const volumeStateText = (s: string | null, owned: boolean) =>
  s === "active"
    ? "Downloading…"
    : s === "queued"
      ? "Queued for download"
      : owned || s === "done"
        ? "In your library"
        : "";

function rangeText(v: PlanVolume): string {
  const nums = (v.chapters ?? []).map(Number).filter(Number.isFinite);
  if (nums.length === 0) return "";
  const a = Math.min(...nums);
  const b = Math.max(...nums);
  return a === b ? `Ch. ${plain(a)}` : `Ch. ${plain(a)} – ${plain(b)}`;
}

function VolumesTab(props: {
  plan: PlanVolume[];
  covers: Map<number, string>;
  fallbackCover: string;
  unverified: boolean;
  state(n: number): string | null;
  isOwned(n: number): boolean;
  pending: number[];
  suggestions: Map<number, { start: number; end: number }>;
  newChapters: number[];
  onOpen(index: number): void;
  onRead(n: number): void;
  onDownload(v: PlanVolume): void;
  onDownloadMany(vols: PlanVolume[]): Promise<unknown>;
  onEdit(anchor: HTMLElement | null, focus?: number): void;
  onSeeChapters(): void;
  selection: VolumeSelection;
}) {
  const { selecting, setSelecting, selected, setSelected, toggle } = props.selection;
  const chosen = props.plan.filter((v) => selected.has(Number(v.n)));
  const anySuggested = props.pending.some((n) => props.suggestions.has(n));
  return (
    <div className="dd-volumes">
      {props.unverified && (
        <div className="dd-unverified">
          <b>These volume ranges haven't been checked yet</b>
          <span>
            Spot a chapter in the wrong volume? Suggest the right order and help verify this series.
          </span>
          <button type="button" className="kav-btn small" onClick={(e) => props.onEdit(e.currentTarget)}>
            Edit volume plan
          </button>
        </div>
      )}
      <div className="dd-vol-tools">
        <button
          type="button"
          className="kav-btn small"
          aria-pressed={selecting}
          onClick={() => {
            setSelecting((s) => !s);
            setSelected(new Set());
          }}
        >
          {selecting ? "Done" : "Select"}
        </button>
        {!props.unverified && (
          <button type="button" className="kav-btn small" onClick={(e) => props.onEdit(e.currentTarget)}>
            Edit volume plan
          </button>
        )}
      </div>
      <ul className="dd-vol-grid" aria-label="Volumes">
        {props.plan.map((v, i) => {
          const n = Number(v.n);
          const state = props.state(n);
          const owned = props.isOwned(n);
          const text = volumeStateText(state, owned);
          const src = props.covers.get(n) || props.fallbackCover;
          const on = selected.has(n);
          return (
            <li
              key={n}
              className={`dd-vol${state ? ` ${state}` : ""}${owned ? " owned" : ""}${on ? " selected" : ""}`}
            >
              <button
                type="button"
                className="dd-vol-cover"
                aria-label={
                  selecting
                    ? `${on ? "Deselect" : "Select"} volume ${plain(n)}`
                    : `${volumeName(n)}, ${rangeText(v)}`
                }
                aria-pressed={selecting ? on : undefined}
                onClick={() => (selecting ? toggle(n) : props.onOpen(i))}
              >
                {src ? <img src={src} alt="" loading="lazy" /> : <span className="dd-cover-ph" />}
                {state === "active" || state === "queued" ? (
                  <span className="kav-spinner dd-vol-spin" aria-hidden="true" />
                ) : null}
              </button>
              <span className="dd-vol-label">VOL. {cardLabel(n)}</span>
              <span className="dd-dim">{rangeText(v)}</span>
              {text ? <span className="dd-vol-state">{text}</span> : null}
              {!selecting &&
                (owned ? (
                  <button type="button" className="dd-link" onClick={() => props.onRead(n)}>
                    Read this volume
                  </button>
                ) : (
                  !state && (
                    <button type="button" className="kav-btn small" onClick={() => props.onDownload(v)}>
                      Download just this volume
                    </button>
                  )
                ))}
            </li>
          );
        })}
      </ul>
      {selecting && chosen.length > 0 && (
        <SelectionBar
          count={chosen.length}
          noun="volume"
          onClear={() => setSelected(new Set())}
          onDownload={() => void props.onDownloadMany(chosen).then(() => setSelected(new Set()))}
        />
      )}
      {props.pending.length > 0 && (
        <section className="dd-new">
          <h3>New volumes with no ranges</h3>
          <p className="dd-dim">
            {anySuggested
              ? "Suggested ranges follow the earlier volumes. Check one and add it; it's reviewed like any fix."
              : "Know which chapters one holds? Add its range and it's reviewed like any fix."}
          </p>
          <ul>
            {props.pending.map((n) => {
              const s = props.suggestions.get(n);
              return (
                <li key={n}>
                  <span>{volumeName(n)}</span>
                  {s && (
                    <span className="dd-dim">
                      ~Ch. {s.start}–{s.end}
                    </span>
                  )}
                  <button
                    type="button"
                    className="kav-btn small"
                    onClick={(e) => props.onEdit(e.currentTarget, n)}
                  >
                    {s ? "Suggested · Add" : "No range yet · Add"}
                  </button>
                </li>
              );
            })}
          </ul>
        </section>
      )}
      {props.newChapters.length > 0 && (
        <section className="dd-new">
          <h3>New chapters</h3>
          <p className="dd-dim">Out already, not in a volume yet.</p>
          <p>
            {countOf(props.newChapters.length, "new chapter")} · Ch. {plain(props.newChapters[0]!)}–
            {plain(props.newChapters.at(-1)!)}{" "}
            <button type="button" className="dd-link" onClick={props.onSeeChapters}>
              See chapters
            </button>
          </p>
        </section>
      )}
    </div>
  );
}

function VolumeViewer(props: {
  plan: PlanVolume[];
  index: number;
  covers: Map<number, string>;
  fallbackCover: string;
  owned(n: number): boolean;
  state(n: number): string | null;
  onMove(index: number): void;
  onClose(): void;
  onDownload(v: PlanVolume): void;
  onRead(n: number): void;
  selection: VolumeSelection;
}) {
  const { plan, index } = props;
  const v = plan[index]!;
  const n = Number(v.n);
  const picked = props.selection.selected.has(n);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => box.current?.focus(), []);
  const go = (to: number) => to >= 0 && to < plan.length && props.onMove(to);
  const state = props.state(n);
  const owned = props.owned(n);
  const src = props.covers.get(n) || props.fallbackCover;
  const nums = (v.chapters ?? []).map(Number);
  return (
    <div
      ref={box}
      className="dd-viewer"
      role="group"
      aria-label={`Volume ${index + 1} of ${plan.length}`}
      tabIndex={-1}
      onKeyDown={(e) => {
        if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
        e.preventDefault();
        go(index + (e.key === "ArrowLeft" ? -1 : 1));
      }}
    >
      <div className="dd-viewer-bar">
        <span>
          Volume {index + 1} of {plan.length}
        </span>
        <span className="dd-grow" />
        <button
          type="button"
          className="kav-btn small"
          aria-label="Previous"
          disabled={index === 0}
          onClick={() => go(index - 1)}
        >
          <Icon name="chevronLeft" />
        </button>
        <button
          type="button"
          className="kav-btn small"
          aria-label="Next"
          disabled={index === plan.length - 1}
          onClick={() => go(index + 1)}
        >
          <Icon name="chevronRight" />
        </button>
        <button
          type="button"
          className="kav-icon-btn"
          aria-label="Close (Esc)"
          title="Close (Esc)"
          onClick={props.onClose}
        >
          <Icon name="close" />
        </button>
      </div>
      <div className="dd-viewer-body">
        <div className="dd-viewer-cover">
          {src ? <img src={src} alt={`Cover of ${volumeName(n)}`} /> : <span className="dd-cover-ph" />}
        </div>
        <div className="dd-viewer-info">
          <h3>{volumeName(n)}</h3>
          {nums.length > 0 && (
            <p>
              Ch. {plain(nums[0]!)} – {plain(nums.at(-1)!)}
            </p>
          )}
          {Number(v.sizeBytes) > 0 && <p className="dd-dim">{formatSize(Number(v.sizeBytes))}</p>}
          {volumeStateText(state, owned) && <p className="dd-vol-state">{volumeStateText(state, owned)}</p>}
          <div className="dd-viewer-actions">
            <button
              type="button"
              className="kav-btn small"
              aria-pressed={picked}
              onClick={() => {
                props.selection.setSelecting(true);
                props.selection.toggle(n);
              }}
            >
              {picked ? "Selected" : "Select"}
            </button>
            {!state && (
              <button
                type="button"
                className="kav-btn small accent-solid"
                onClick={() => props.onDownload(v)}
              >
                Download this volume
              </button>
            )}
            {owned && (
              <button type="button" className="kav-btn small" onClick={() => props.onRead(n)}>
                Read this volume
              </button>
            )}
          </div>
        </div>
      </div>
    </div>
  );
}

function ChaptersTab(props: {
  chapters: ChapterEntry[];
  pages: Map<number, number> | null;
  state(n: number): ChapterState;
  ownedCount: number;
  onOne(c: ChapterEntry): void;
  onMany(list: ChapterEntry[]): Promise<unknown>;
  onAll(): void;
}) {
  const [selected, setSelected] = useState<ReadonlySet<number>>(new Set());
  const groups = useMemo(() => {
    const out = new Map<number, ChapterEntry[]>();
    for (const c of props.chapters) out.set(c.vol, [...(out.get(c.vol) ?? []), c]);
    // Chapters without a volume come after the volumes.
    return [...out].sort((a, b) => (a[0] === 0 ? 1 : b[0] === 0 ? -1 : a[0] - b[0]));
  }, [props.chapters]);
  const [open, setOpen] = useState<ReadonlySet<number>>(
    () => new Set(groups.length > 0 ? [groups[0]![0]] : []),
  );
  if (props.chapters.length === 0)
    return <p className="dd-note">No chapter list is available for this series yet.</p>;
  const free = (list: ChapterEntry[]) => list.filter((c) => !props.state(c.n));
  const setMany = (list: ChapterEntry[], on: boolean) =>
    setSelected((s) => {
      const next = new Set(s);
      for (const c of list)
        if (on) next.add(c.n);
        else next.delete(c.n);
      return next;
    });
  const chosen = props.chapters.filter((c) => selected.has(c.n));
  return (
    <div className="dd-chapters">
      <div className="dd-ch-tools">
        <span className="dd-dim">
          {props.ownedCount} of {props.chapters.length} in library
        </span>
        <span className="dd-grow" />
        <button type="button" className="kav-btn small" onClick={() => setMany(free(props.chapters), true)}>
          Select all
        </button>
        <button type="button" className="kav-btn small" onClick={() => setSelected(new Set())}>
          None
        </button>
        <button type="button" className="kav-btn small accent-solid" onClick={props.onAll}>
          Download all
        </button>
      </div>
      {groups.map(([vol, list]) => {
        const isOpen = open.has(vol);
        const name = vol === 0 ? "Sin volumen" : volumeName(vol);
        return (
          <section key={vol} className="dd-ch-group">
            <div className="dd-ch-head">
              <button
                type="button"
                className="dd-ch-toggle"
                aria-expanded={isOpen}
                onClick={() =>
                  setOpen((o) => {
                    const next = new Set(o);
                    if (next.has(vol)) next.delete(vol);
                    else next.add(vol);
                    return next;
                  })
                }
              >
                <span aria-hidden="true">{isOpen ? "▾" : "▸"}</span> {name}{" "}
                <span className="dd-dim">· {list.length}</span>
              </button>
              <span className="dd-grow" />
              <button
                type="button"
                className="dd-link"
                aria-label={`Select vol. ${name}`}
                onClick={() => setMany(free(list), true)}
              >
                Select vol.
              </button>
              <button
                type="button"
                className="dd-link"
                aria-label={`None of ${name}`}
                onClick={() => setMany(list, false)}
              >
                None
              </button>
            </div>
            {isOpen && (
              <ul className="dd-ch-rows">
                {list.map((c) => (
                  <ChapterRow
                    key={c.n}
                    entry={c}
                    pages={props.pages?.get(c.n)}
                    state={props.state(c.n)}
                    selected={selected.has(c.n)}
                    onSelect={(on) => setMany([c], on)}
                    onDownload={() => props.onOne(c)}
                  />
                ))}
              </ul>
            )}
          </section>
        );
      })}
      {chosen.length > 0 && (
        <SelectionBar
          count={chosen.length}
          noun="chapter"
          onClear={() => setSelected(new Set())}
          onDownload={() => void props.onMany(chosen).then(() => setSelected(new Set()))}
        />
      )}
    </div>
  );
}

function ChapterRow({
  entry,
  pages,
  state,
  selected,
  onSelect,
  onDownload,
}: {
  entry: ChapterEntry;
  pages: number | undefined;
  state: ChapterState;
  selected: boolean;
  onSelect(on: boolean): void;
  onDownload(): void;
}) {
  const n = plain(entry.n);
  let end: ReactNode;
  if (state === "owned" || state === "done")
    end = (
      <>
        <span className="dd-badge ok">{state === "owned" ? "In library" : "Downloaded"}</span>
        <button
          type="button"
          className="kav-icon-btn"
          aria-label={`Download chapter ${n} again`}
          title={`Download chapter ${n} again`}
          onClick={onDownload}
        >
          <Icon name="restore" />
        </button>
      </>
    );
  else if (state === "active" || state === "queued")
    end = (
      <span className="dd-dim dd-ch-busy">
        <span className="kav-spinner" aria-hidden="true" /> {state === "active" ? "Downloading…" : "Queued"}
      </span>
    );
  else
    end = (
      <button
        type="button"
        className="kav-icon-btn"
        aria-label={`Download chapter ${n} (loose)`}
        title={`Download chapter ${n} (loose)`}
        onClick={onDownload}
      >
        ↓
      </button>
    );
  return (
    <li className="dd-ch-row">
      <label>
        <input
          type="checkbox"
          checked={selected}
          disabled={!!state}
          onChange={(e) => onSelect(e.target.checked)}
          aria-label={`Select chapter ${n}`}
        />
        Ch. {n}
      </label>
      {pages !== undefined && pages > 0 && <span className="dd-dim">{countOf(pages, "page")}</span>}
      <span className="dd-grow" />
      {end}
    </li>
  );
}
