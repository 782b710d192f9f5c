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
} from "react";
import { onAppEvent } from "../../../app/bridge/appEvents";
import { titleKey, normalizeCover, relatedAndSimilar, type CatalogRecord } from "../../../app/catalog/match";
import CollectionControls from "../../../app/model/CollectionControls";
import { quillbrookOn } from "../../../app/account/quillbrook";
import type { PlanVolume } from "../../../app/bridge/toolCommands";
import { SourceSearchDialog, type DownloadAsk } from "../../../app/downloads/SourceSearchDialog";
import { SourcesCompare } from "../../../app/downloads/SourcesCompare";
import type { DownloadSeriesRecord } from "../../../app/downloads/queue";
import { useDownloadQueue } from "../../../app/downloads/store";
import { formatSize } from "../../../app/pieces/format";
import { useFrame, type SeriesCard } from "../../../app/Frame";
import { dedupeSources, orderSources, preferredSources, type Source } from "../../../app/sources/matching";
import { readFormat, readTemplate } from "../../../app/model/organize";
import {
  beyondPlan,
  joinTail,
  suggestRanges,
  withPlanOverride,
  type PlanSeries,
} from "../../../app/plan/plan";
import { PlanEditor } from "../../../app/plan/PlanEditor";
import { Icon } from "../../../app/pieces/Icon";
import { setPendingReaderOpen } from "../../../app/model/readerOpen";
import { downloadRoot } from "../../../app/roots/store";
import { seriesLookups } from "../../../app/model/seriesData";
import { previewRedownloadNames } from "../../../app/sources/suwayomi";
import { ownedChapterNumbers, ownedVolumes } from "../../../app/model/volumeCards";
import { freshness, isAdult, readFavorites, readNsfwMode } from "../discover";
import { chapterPageCounts, toggleFavorite, volumeCovers } from "./data";
import { downloadFromDiscover, drawerMatch, type DownloadOutcome } from "./download";
import {
  allChaptersRequest,
  chapterList,
  chapterQueueState,
  chapterRequest,
  selectedChaptersRequest,
  selectedVolumesRequest,
  volumeQueueState,
  volumeRequest,
  type ChapterState,
  type CopiesDeps,
} from "./rules";
import { ChaptersTab } from "./ChaptersTab";
import { Hero } from "./Hero";
import { OpenOnMenu } from "./OpenOnMenu";
import { VolumeViewer, VolumesTab, useVolumeSelection } from "./VolumesTab";
import { texts } from "./text";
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
