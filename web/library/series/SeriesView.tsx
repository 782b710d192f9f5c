// The page of one series: the hero with its facts and actions, then its volumes and chapters.
import { lazy, Suspense, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { inDesktop } from "../../app/bridge/bridge";
import { ScoreMark } from "../../app/pieces/pieces";
import { deleteSeries, openFolder, scanSeries } from "../../app/bridge/commands";
import { formatSizeRounded } from "../../app/pieces/format";
import { useSeriesAccent } from "../../app/backdrop/coverAccent";
import { useLocalCovers } from "../../app/model/covers";
import { useFrame, withProgress, type SeriesCard } from "../../app/Frame";
import { organizeCatalogSeries } from "../../app/model/organize";
import { rescanOneSeries } from "../../app/roots/roots";
import { storedRoots } from "../../app/roots/store";
import { trashName } from "../../app/titlebar/platform";
import { toRecord, type ScannedSeries } from "../../app/model/scan";
import { addCoversToVolumes, openCoverDialog, openPageEditor } from "../../app/model/pageEdits";
import { openTrackingSheet } from "../../app/trackers/requests";
import { connectedTrackers } from "../../app/trackers/store";
import { TrackerChips } from "../../app/trackers/TrackerChips";
import { chapterPagesOf, rememberedPage, setReadCount, setVolumeOverrides } from "../../app/model/progress";
import { setPendingReaderOpen, volumeOpenPoint } from "../../app/model/readerOpen";
import { forgetSeriesData, useSeriesData, volumeStarts } from "../../app/model/seriesData";
import { readText, saveLibraryCache, writeText } from "../../app/bridge/storage";
import { push, toastError, toastSuccess } from "../../app/pieces/toasts";
import { openShareWith } from "../../app/share/frame";
import { readTogether } from "../../app/together/entry";
import {
  cardChapterIndices,
  cardIsRead,
  cardLabel,
  cardReadFraction,
  type ReadInputs,
  type VolumeCard,
} from "../../app/model/volumeCards";
import {
  cardOfChapter,
  chapterGroups,
  entryState,
  factsOf,
  groupRange,
  markActions,
  pathUnderHome,
  progressTexts,
  readingLabel,
  unitWords,
} from "./model";
import { MissingItems } from "./MissingItems";
import { CatalogGrid, OpenElsewhereChips } from "./CatalogPieces";
import { relatedAndSimilar } from "../../app/catalog/match";
import { useUpdates } from "../../app/newChapters/store";
import { Cover, Description, Menu, type MenuItem } from "./SeriesPieces";
import { GridCard, ListCard } from "./VolumeCardViews";
import "./series.css";

// The status and collection pickers are a chunk of their own, shared with Discover.
const CollectionControls = lazy(() => import("../../app/model/CollectionControls"));

type Tab = "volumes" | "chapters" | "related" | "similar";
const TAB_ORDER: readonly Tab[] = ["volumes", "chapters", "related", "similar"];
const VIEW_KEY = "kavrel.series.volView";

function storedVolView(): "grid" | "list" {
  return readText(VIEW_KEY) === "list" ? "list" : "grid";
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export default function SeriesView() {
  const frame = useFrame();
  const series = frame.currentSeries;
  if (!series) return <div className="kav-pane-empty">No series</div>;
  return <SeriesPage key={series.path ?? series.id} series={series} />;
}

function SeriesPage({ series }: { series: SeriesCard }) {
  const frame = useFrame();
  const data = useSeriesData(series, { pages: true });
  const oneSeries = useMemo(() => [series], [series]);
  const localCovers = useLocalCovers(oneSeries);
  const { cards } = data;
  const facts = factsOf(series);
  const chapterUnit = cards[0]?.chapterUnit ?? false;
  const words = unitWords(chapterUnit);
  const [tab, setTab] = useState<Tab>(chapterUnit ? "chapters" : "volumes");
  const [lastUnit, setLastUnit] = useState(chapterUnit);
  if (lastUnit !== chapterUnit) {
    setLastUnit(chapterUnit);
    setTab(chapterUnit ? "chapters" : "volumes");
  }
  const [volView, setVolView] = useState(storedVolView);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [collapsed, setCollapsed] = useState<Set<string>>(new Set());
  const [rescanning, setRescanning] = useState(false);
  const [showBar, setShowBar] = useState(false);
  const rootRef = useRef<HTMLDivElement>(null);
  const heroRef = useRef<HTMLElement>(null);

  const chapterPages = chapterPagesOf(series);
  const overrides = (series.volOverrides as Record<string, boolean> | null | undefined) ?? null;
  const inputs: ReadInputs = { read: facts.read, overrides, pageCounts: data.pageCounts, chapterPages };
  const { progressW, progressLabel } = progressTexts(facts);
  const label = readingLabel(cards, facts.lastChapterIndex);
  const desktop = inDesktop() && !!series.path;

  // Navigation into the reader.
  const openAt = (chapter: number, page?: number) => {
    setPendingReaderOpen({
      path: series.path ?? null,
      chapter,
      page: page ?? rememberedPage(series, chapter) ?? 0,
    });
    frame.setView("reader");
  };
  const openVolume = (startIndex: number) => {
    const last = { chapter: facts.lastChapterIndex, page: Number(series.lastPageIndex) || 0 };
    const at = volumeOpenPoint(volumeStarts(series, cards), startIndex, last);
    if (at.resume) openAt(last.chapter, last.page);
    else openAt(at.chapter);
  };
  const read = () => frame.setView("reader");

  const storeOverrides = (labels: string[], value: boolean) => {
    const next = { ...(overrides ?? {}) };
    for (const l of labels) next[l] = value;
    setVolumeOverrides(series, next);
    setSelected(new Set());
  };

  const rescan = async () => {
    setRescanning(true);
    try {
      if (frame.library.some((s) => s.path === series.path) || !desktop) await rescanOneSeries(series);
      else await rescanTransient();
    } finally {
      setRescanning(false);
    }
  };
  // A series opened from a file outside the library is read again without joining the library.
  const rescanTransient = async () => {
    try {
      const rec = await scanSeries<ScannedSeries>(series.path!);
      if (!rec) {
        push("No chapters found in this folder.");
        return;
      }
      frame.setTransientSeries({ ...withProgress([toRecord(rec, "")])[0]!, id: series.id });
      forgetSeriesData(series.path!);
      toastSuccess("Series re-scanned.");
    } catch (e) {
      toastError(e instanceof Error ? e.message : String(e));
    }
  };

  const remove = async () => {
    const ok = await frame.askConfirm({
      title: `Move this series to the ${trashName()}?`,
      body: `The files go to your system ${trashName()}, so you can restore them from there.`,
      detail: series.title,
      okLabel: `Move to ${trashName()}`,
      cancelLabel: "Cancel",
      danger: true,
    });
    if (ok !== true) return;
    try {
      await deleteSeries(storedRoots(), [series.path!]);
    } catch (e) {
      toastError(e instanceof Error ? e.message : String(e));
      return;
    }
    const next = frame.library.filter((s) => s.path !== series.path);
    frame.setLibrary(next);
    void saveLibraryCache(next).catch(() => {});
    toastSuccess(`Moved ${series.title} to the ${trashName()}.`);
    frame.goLibrary();
  };

  // The compact bar shows once the hero has almost scrolled away.
  useEffect(() => {
    const root = rootRef.current;
    if (!root) return;
    const onScroll = () => {
      const hero = heroRef.current;
      if (!hero) return;
      const bottom = hero.getBoundingClientRect().bottom - root.getBoundingClientRect().top;
      setShowBar(bottom < 90);
    };
    root.addEventListener("scroll", onScroll, { passive: true });
    return () => root.removeEventListener("scroll", onScroll);
  }, []);

  const readLabel = facts.read > 0 ? "Continue reading" : "Read";
  const genres = (Array.isArray(series.genres) ? (series.genres as string[]) : [String(series.genre ?? "")])
    .filter((g) => g && g.toLowerCase() !== "local")
    .slice(0, 5);
  const altNames = (Array.isArray(series.altTitles) ? (series.altTitles as unknown[]) : []).filter(
    (n): n is string => typeof n === "string" && n.trim() !== "" && n !== series.title,
  );
  const counts = [
    !series.volumesEstimated && Number(series.vols) > 0
      ? plural(Number(series.vols), "volume", "volumes")
      : "",
    series.chaptersPending ? "chapters pending" : plural(facts.chapters, "chapter", "chapters"),
  ].filter(Boolean);
  const groups = useMemo(() => chapterGroups(cards), [cards]);
  const entryCount = groups.reduce((n, g) => n + g.entries.length, 0);
  // The catalogue's record of a matched series: its related and similar series, its chips.
  const catalogId = typeof series.catalogId === "string" ? series.catalogId : "";
  const catalogList = frame.catalog.list;
  const record = useMemo(
    () => (catalogId ? (catalogList.find((r) => String(r.id ?? "") === catalogId) ?? null) : null),
    [catalogList, catalogId],
  );
  const kin = useMemo(
    () => (record ? relatedAndSimilar(catalogList, record, 12) : { related: [], similar: [] }),
    [catalogList, record],
  );
  const releaseTracker = useUpdates().on;
  const tabs: { id: Tab; label: string; count: number }[] = [
    ...(chapterUnit ? [] : [{ id: "volumes" as Tab, label: "Volumes", count: cards.length }]),
    { id: "chapters", label: "Chapters", count: chapterUnit ? cards.length : entryCount },
    ...(kin.related.length > 0
      ? [{ id: "related" as Tab, label: "Related", count: kin.related.length }]
      : []),
    ...(kin.similar.length > 0
      ? [{ id: "similar" as Tab, label: "Similar", count: kin.similar.length }]
      : []),
  ];
  const activeTab = tabs.some((t) => t.id === tab) ? tab : tabs[0]!.id;
  // The content slides in from the side of the tab it comes from.
  const [slide, setSlide] = useState<{ tab: Tab; from: "right" | "left" | "" }>({ tab: activeTab, from: "" });
  if (slide.tab !== activeTab)
    setSlide({
      tab: activeTab,
      from: TAB_ORDER.indexOf(activeTab) > TAB_ORDER.indexOf(slide.tab) ? "right" : "left",
    });

  const toggle = (set: Set<string>, key: string) => {
    const next = new Set(set);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    return next;
  };

  const cardActions = (list: VolumeCard[]): MenuItem[] => {
    const states = list.map((c) => cardIsRead(c, inputs));
    const marks = markActions(states);
    return [
      ...(marks.read
        ? [
            {
              label: "Mark read",
              run: () =>
                storeOverrides(
                  list.map((c) => c.n),
                  true,
                ),
            },
          ]
        : []),
      ...(marks.unread
        ? [
            {
              label: "Mark unread",
              run: () =>
                storeOverrides(
                  list.map((c) => c.n),
                  false,
                ),
            },
          ]
        : []),
      ...(desktop && list.length > 0 ? fileActions(list) : []),
    ];
  };

  // The page editor and the covers work on the cards' files.
  const fileActions = (list: VolumeCard[]): MenuItem[] => {
    const indicesOf = (c: VolumeCard) => cardChapterIndices(c, cards);
    const titleOf = (c: VolumeCard) => `${series.title} · ${words.name(c.n)}`;
    const indices = [...new Set(list.flatMap(indicesOf))].sort((x, y) => x - y);
    const editTitle =
      list.length === 1 ? titleOf(list[0]!) : `${series.title} · ${list.length} ${words.plural}`;
    const volCount = Math.max(0, ...cards.map((c) => Number(c.n)).filter((n) => Number.isFinite(n)));
    const volumes = list.map((c) => ({ n: c.n, indices: indicesOf(c), title: titleOf(c) }));
    const edit: MenuItem = {
      label: "Edit pages",
      sub: "Reorder, delete, rotate",
      run: () => {
        setSelected(new Set());
        openPageEditor({ path: series.path!, indices, title: editTitle, series });
      },
    };
    const kind = chapterUnit ? "chapter" : "volume";
    const what =
      list.length === 1 ? words.name(list[0]!.n) : `${list.length} ${chapterUnit ? "chapters" : "volumes"}`;
    const send: MenuItem = {
      label: "Send to a device…",
      sub: "Opens Share with these picked",
      title: `Send ${what} to another device on this Wi‑Fi`,
      run: () => {
        setSelected(new Set());
        const numbers = list.map((c) => Number(c.n)).filter((n) => Number.isFinite(n));
        openShareWith(series, numbers, kind);
      },
    };
    if (chapterUnit) return [edit, send];
    const one = volumes[0]!;
    return [
      edit,
      send,
      list.length === 1
        ? {
            label: "Add cover…",
            sub: "From MangaDex or an image",
            run: () => {
              setSelected(new Set());
              openCoverDialog({ ...one, path: series.path!, seriesTitle: series.title, volCount, series });
            },
          }
        : {
            label: "Add covers",
            sub: "From MangaDex, to those without one",
            run: () => {
              setSelected(new Set());
              void addCoversToVolumes(series, volumes, volCount);
            },
          },
    ];
  };

  const moreItems: MenuItem[] = [
    { label: "Read together…", sub: "Start a room on this series", run: () => readTogether(frame, series) },
    ...(desktop
      ? [
          {
            label: "Send to a device…",
            pill: "new",
            run: () => openShareWith(series, [], chapterUnit ? "chapter" : "volume"),
          },
        ]
      : []),
    {
      label: "Tracking",
      sub:
        connectedTrackers().length > 0
          ? `Your ${connectedTrackers()
              .map((c) => c.name)
              .join(", ")} ${connectedTrackers().length === 1 ? "entry" : "entries"}`
          : "Sync with a tracking site",
      run: () => openTrackingSheet(series),
    },
    ...(catalogId
      ? [
          {
            label: "View in Discover",
            sub: "Volumes, plan and sources",
            run: () => frame.openDiscoverSeries(catalogId),
          },
        ]
      : []),
    ...(desktop && chapterUnit
      ? [
          {
            label: "Organize into volumes…",
            sub: "Pack the loose chapters by volume",
            run: () => {
              void organizeCatalogSeries(null, series.path!);
              frame.goOrganize();
            },
          },
        ]
      : []),
    ...(desktop
      ? [
          { label: rescanning ? "Re-scanning…" : "Re-scan folder", run: rescan, disabled: rescanning },
          {
            label: "Open folder",
            sub: pathUnderHome(series.path!),
            title: series.path,
            run: () => void openFolder(series.path!),
          },
        ]
      : []),
    ...(facts.read < facts.chapters || facts.read > 0 ? [{ divider: true, label: "" }] : []),
    ...(facts.read < facts.chapters
      ? [{ label: "Mark all read", run: () => setReadCount(series, facts.chapters) }]
      : []),
    ...(facts.read > 0 ? [{ label: "Mark unread", run: () => setReadCount(series, 0) }] : []),
    ...(desktop
      ? [
          { divider: true, label: "" },
          {
            label: "Delete series…",
            sub: `Moves the folder to the ${trashName()}`,
            danger: true,
            run: remove,
          },
        ]
      : []),
  ];

  const selectedCards = cards.filter((c) => selected.has(c.n));
  const cover =
    (series.coverImage as string | undefined) ||
    (series.cover as string | undefined) ||
    localCovers.get(series.path ?? "") ||
    "";
  const accent = useSeriesAccent({
    id: series.id,
    path: series.path ?? null,
    title: series.title,
    coverImage: cover || null,
    coverFallback: (series.coverFallback as string | undefined) ?? null,
  });

  const shared = (card: VolumeCard) => ({
    card,
    name: words.name(card.n),
    preview: data.preview(card.n)?.src ?? "",
    fraction: cardReadFraction(card, inputs),
    isRead: cardIsRead(card, inputs),
    actions: cardActions([card]),
  });

  const missing = <MissingItems series={series} cards={cards} list={false} />;
  const renderGrid = (list: VolumeCard[], extra?: ReactNode) => (
    <div className="ser-grid" role="list">
      {list.map((card) => (
        <GridCard
          key={card.n}
          {...shared(card)}
          current={facts.read > 0 && cardOfChapter(cards, facts.lastChapterIndex) === card}
          selected={selected.has(card.n)}
          selecting={selected.size > 0}
          onToggle={() => setSelected((s) => toggle(s, card.n))}
          onOpen={() => (card.chapterUnit ? openAt(card.startIndex) : openVolume(card.startIndex))}
        />
      ))}
      {extra}
    </div>
  );

  return (
    <div className="ser-root" ref={rootRef} data-testid="series-view" style={accent}>
      {showBar && (
        <div className="ser-bar">
          <button type="button" className="kav-btn" onClick={frame.goLibrary}>
            Back to Library
          </button>
          <Cover src={cover} kanji={String(series.kanji ?? "")} small />
          <span className="ser-bar-title">{series.title}</span>
          <span className="ser-dim">
            {facts.read > 0 && label ? `${label} · ` : ""}
            {progressW} read
          </span>
          <button type="button" className="kav-btn accent-solid" onClick={read}>
            {readLabel}
          </button>
        </div>
      )}
      <header
        className="ser-hero"
        ref={heroRef}
        style={{ ["--ser-bg" as string]: String(series.bg ?? "#2b3340") }}
      >
        <button type="button" className="ser-back" onClick={frame.goLibrary}>
          ← Library
        </button>
        <div className="ser-hero-body">
          <div className="ser-cover-wrap">
            <Cover src={cover} kanji={String(series.kanji ?? "")} />
            {facts.read > 0 && (
              <div className="ser-cover-bar">
                <span style={{ width: progressW }} />
              </div>
            )}
          </div>
          <div className="ser-facts">
            <h1 className="ser-title">{series.title}</h1>
            <div className="ser-author">
              by {String(series.author || "Unknown author")}
              {typeof series.score === "number" && series.score > 0 && <ScoreMark score={series.score} />}
            </div>
            <div className="ser-pills">
              {series.statusLabel ? <span className="ser-pill">{String(series.statusLabel)}</span> : null}
              {genres.map((g) => (
                <span key={g} className="ser-pill dim">
                  {g}
                </span>
              ))}
            </div>
            <div className="ser-counts">
              {counts.join(" · ")}
              {facts.read > 0 && (
                <span className="ser-pill accent" title={`${progressLabel} chapters read`}>
                  {progressW} read
                </span>
              )}
            </div>
            <TrackerChips series={series} />
            {record && <OpenElsewhereChips record={record} withSources={releaseTracker && desktop} />}
            {series.description || altNames.length > 0 ? (
              <Description text={String(series.description ?? "")} names={altNames} />
            ) : null}
            <div className="ser-actions">
              <button type="button" className="kav-btn accent-solid ser-read" onClick={read}>
                {readLabel}
                {facts.read > 0 && label ? <span className="ser-read-sub">{label}</span> : null}
              </button>
              {typeof series.catalogId === "string" && series.catalogId && (
                <Suspense fallback={null}>
                  <CollectionControls seriesId={series.catalogId} />
                </Suspense>
              )}
              <Menu label="More actions" items={moreItems} />
            </div>
          </div>
        </div>
      </header>

      <div className="ser-tabs" role="tablist">
        {tabs.map((t) => (
          <button
            key={t.id}
            type="button"
            role="tab"
            aria-selected={activeTab === t.id}
            className={"ser-tab" + (activeTab === t.id ? " active" : "")}
            onClick={() => setTab(t.id)}
          >
            {t.label} · {t.count}
          </button>
        ))}
        <span className="ser-tab-space" />
        {data.bytes > 0 && (activeTab === "volumes" || activeTab === "chapters") && (
          <span className="ser-dim">{formatSizeRounded(data.bytes)} on disk</span>
        )}
        {activeTab === "chapters" && !chapterUnit && groups.length > 1 && (
          <button
            type="button"
            className="kav-btn"
            title={collapsed.size === groups.length ? "Expand every volume" : "Collapse every volume"}
            onClick={() =>
              setCollapsed(
                collapsed.size === groups.length ? new Set() : new Set(groups.map((g) => g.volume)),
              )
            }
          >
            {collapsed.size === groups.length ? "Expand all" : "Collapse all"}
          </button>
        )}
        {activeTab === "volumes" && (
          <>
            <button
              type="button"
              className={"kav-icon-btn" + (volView === "grid" ? " active" : "")}
              aria-pressed={volView === "grid"}
              title="Grid view"
              aria-label="Grid view"
              onClick={() => {
                setVolView("grid");
                writeText(VIEW_KEY, "grid");
              }}
            >
              ▦
            </button>
            <button
              type="button"
              className={"kav-icon-btn" + (volView === "list" ? " active" : "")}
              aria-pressed={volView === "list"}
              title="List view"
              aria-label="List view"
              onClick={() => {
                setVolView("list");
                setSelected(new Set());
                writeText(VIEW_KEY, "list");
              }}
            >
              ☰
            </button>
          </>
        )}
      </div>

      <section className={"ser-content" + (slide.from ? ` from-${slide.from}` : "")} key={activeTab}>
        {(activeTab === "related" || activeTab === "similar") && (
          <CatalogGrid
            list={activeTab === "related" ? kin.related : kin.similar}
            library={frame.library}
            onOpenSeries={frame.openSeries}
            onOpenDiscover={frame.openDiscoverSeries}
          />
        )}
        {activeTab === "volumes" &&
          (volView === "grid" ? (
            renderGrid(cards, missing)
          ) : (
            <div className="ser-list" role="list">
              {cards.map((card) => (
                <ListCard
                  key={card.n}
                  {...shared(card)}
                  hasOverride={typeof overrides?.[card.n] === "boolean"}
                  expanded={expanded.has(card.n)}
                  onToggle={() => setExpanded((s) => toggle(s, card.n))}
                  onOpen={() => openVolume(card.startIndex)}
                  onChapter={(i) => openAt(i)}
                />
              ))}
            </div>
          ))}
        {activeTab === "chapters" &&
          (chapterUnit ? (
            renderGrid(cards, missing)
          ) : (
            <div className="ser-groups">
              {groups.map((g) => {
                const open = !collapsed.has(g.volume);
                const readCount = g.entries.filter((e) => e.index < facts.read).length;
                return (
                  <div key={g.volume} className="ser-group">
                    <button
                      type="button"
                      className="ser-group-head"
                      aria-expanded={open}
                      onClick={() => setCollapsed((s) => toggle(s, g.volume))}
                    >
                      <span className="ser-group-caret">{open ? "▾" : "▸"}</span>
                      <span className="ser-group-name">Vol. {cardLabel(g.volume)}</span>
                      <span className="ser-dim">{groupRange(g)}</span>
                      <span className="ser-tab-space" />
                      <span className="ser-dim">
                        {readCount}/{g.entries.length}
                        {readCount === g.entries.length ? " ✓" : ""}
                      </span>
                    </button>
                    {open && (
                      <div className="ser-entries">
                        {g.entries.map((e) => {
                          const state = entryState(
                            e,
                            facts,
                            chapterPages[String(e.index)],
                            data.pageCounts?.[e.index],
                          );
                          const what = e.whole ? `Volume ${e.num}` : `Chapter ${e.num}`;
                          return (
                            <button
                              key={e.index}
                              type="button"
                              className={"ser-entry " + state.split(" ")[0]}
                              title={`${what} · ${state}`}
                              onClick={() => openAt(e.index)}
                            >
                              <span className="ser-entry-num">{e.whole ? `Vol. ${e.num}` : e.num}</span>
                              <span className="ser-entry-state">{state}</span>
                            </button>
                          );
                        })}
                      </div>
                    )}
                  </div>
                );
              })}
            </div>
          ))}
        {activeTab === "volumes" && volView === "list" && !chapterUnit && (
          <MissingItems series={series} cards={cards} list />
        )}
      </section>

      {selected.size > 0 && (
        <div className="ser-selection" role="toolbar" aria-label="Selection">
          <span>{selected.size} selected</span>
          {selected.size === cards.length ? (
            <button type="button" className="kav-btn" onClick={() => setSelected(new Set())}>
              Deselect all
            </button>
          ) : (
            <button
              type="button"
              className="kav-btn"
              onClick={() => setSelected(new Set(cards.map((c) => c.n)))}
            >
              Select all ({cards.length})
            </button>
          )}
          {cardActions(selectedCards).map((a) => (
            <button key={a.label} type="button" className="kav-btn" title={a.title} onClick={a.run}>
              {a.label}
            </button>
          ))}
          <button
            type="button"
            className="kav-icon-btn"
            title="Clear selection"
            aria-label="Clear selection"
            onClick={() => setSelected(new Set())}
          >
            ×
          </button>
        </div>
      )}
    </div>
  );
}
