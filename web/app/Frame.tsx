// The application frame: the one long-lived view. It owns the pane state, the series list, the
// dialogs and the toasts, runs the start-up steps once after the first draw and hands the shared
// state to every view through FrameContext.
import {
  useCallback,
  useEffect,
  useSyncExternalStore,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from "react";

import { accountSignedIn, accountSignedOut, accountSignout } from "./account/effects";
import { AccountService } from "./account/service";
import { onAppEvent } from "./bridge/appEvents";
import { inDesktop, listen } from "./bridge/bridge";
import { setCloseToTray } from "./bridge/commands";
import { opdsSetLibraryMeta } from "./bridge/shareCommands";
import { DEMO_LIBRARY } from "./model/demoLibrary";
import { ConfirmDialog, type ConfirmAnswer, type ConfirmRequest } from "./pieces/dialogs";
import { pushThumbLimit } from "./bridge/jobs";
import {
  activeView,
  clampRatio,
  closePane,
  effectiveView,
  focusPane,
  INITIAL_PANES,
  openRight,
  PLACEHOLDER,
  showView,
  storedRatio,
  swapPanes,
  viewTitle,
  type Panes,
  type Side,
  type ViewId,
} from "./navigation/panes";
import { bindPageEditFrame } from "./model/pageEdits";
import { getVersion } from "./plugins/app";
import { setPendingReaderOpen } from "./model/readerOpen";
import { minimize } from "./plugins/window";
import { bindOrganizeFrame, organizeFrameFrom } from "./model/organize";
import { forwardShellSettings } from "./account/sync";
import { scheduleContributionStatus } from "./account/contrib";
import { useCatalog } from "./catalog/useCatalog";
import { useOrganizableCheck } from "./model/organizable";
import { CollectionsStore } from "./model/collections";
import { storedRoots } from "./roots/store";
import { withProgress, type SeriesCard } from "./model/series";
import { installShortcuts } from "./navigation/shortcuts";
import { applyAccessibility } from "./theme/theme";
import {
  loadLibraryCache,
  readFlagOff,
  readFlagOn,
  readLibraryCacheSync,
  readText,
  writeText,
} from "./bridge/storage";
import { push, toastError } from "./pieces/toasts";
import { Toasts } from "./pieces/Toasts";
import { FRAME_SLOTS, preloadViews } from "./views";
import { SplitDivider } from "./pieces/SplitDivider";
import { TooltipLayer } from "./pieces/Tooltip";
import { useFreshViews } from "./features/fresh";
import { usePluginSwitches } from "./features/switches";
import { makeDownloadRequests } from "./downloads/frame";
import { libraryChangedForRooms } from "./together/entry";
import {
  handleTrackerUrl,
  setCollectionsBridge,
  setTrackerCatalog,
  setTrackerLibrary,
  startTrackers,
} from "./trackers/store";
import { bindFlowsHost, makeFlowEngine } from "./flows/frame";
import {
  type CurrentSeries,
  type OrganizeGateAnswer,
  type BulkOrganizeGateAnswer,
  type Gate,
  type DiscoverSearch,
  type ToolSeed,
  type RequestsSeed,
  type FrameApi,
  type ReaderPageTarget,
  type SuwayomiRequest,
  FrameContext,
} from "./navigation/frameContext";
import { TitleBar, KEPT_VIEW, Pane } from "./navigation/Pane";
import { afterFirstPaint } from "./navigation/firstPaint";

// The views take the card type and the progress merge from the frame as well.
export { setProgressMerger, withProgress, type SeriesCard } from "./model/series";
export {
  useFrame,
  type BulkOrganizeGateAnswer,
  type CurrentSeries,
  type DiscoverSearch,
  type FrameApi,
  type OrganizeGateAnswer,
  type ReaderPageTarget,
  type RequestsOpen,
  type RequestsSeed,
  type SuwayomiRequest,
  type ToolSeed,
} from "./navigation/frameContext";

const SPLIT_KEY = "kavrel.split.ratio";

function initialLibrary(): SeriesCard[] {
  if (!inDesktop()) return DEMO_LIBRARY.map((s) => ({ ...s }));
  return withProgress(readLibraryCacheSync<SeriesCard>() ?? []);
}

/** A series on a network folder that is not connected cannot be opened; says so. */
function refuseOffline(card: SeriesCard): boolean {
  if (!card.offline) return false;
  toastError(
    `${card.title || "This series"} is on a network folder that isn't connected. Reconnect it from the library list in the sidebar.`,
  );
  return true;
}

/** The answer of a cancelled confirmation, by the kind of request. */
export function cancelledAnswer(request: ConfirmRequest): ConfirmAnswer | null {
  if (request.volumes) return { confirmed: false, checked: false, volumes: null };
  if (request.input) return null;
  if (request.checkbox) return { confirmed: false, checked: false };
  return false;
}

/** The answer of a confirmed one: the dialog's own answer reshaped for the caller. */
export function confirmedAnswer(request: ConfirmRequest, answer: ConfirmAnswer): ConfirmAnswer {
  if (request.volumes || request.input) return answer;
  if (answer && typeof answer === "object") return answer; // from the extra content's confirmWith
  if (request.checkbox) return { confirmed: true, checked: answer === true };
  return true;
}

export function Frame({ children }: { children?: ReactNode }) {
  const [panes, setPanesState] = useState<Panes>(INITIAL_PANES);
  const panesRef = useRef(panes);
  const setPanes = useCallback((next: Panes) => {
    panesRef.current = next;
    setPanesState(next);
  }, []);
  const [ratio, setRatio] = useState(() => storedRatio(readText(SPLIT_KEY)));
  const [rawLibrary, setLibraryState] = useState<SeriesCard[]>(initialLibrary);
  const libraryRef = useRef(rawLibrary);
  const setLibrary = useCallback((list: SeriesCard[]) => {
    libraryRef.current = list;
    setLibraryState(list);
  }, []);
  const [current, setCurrent] = useState<CurrentSeries>({ id: null, path: null });
  const [transient, setTransientSeries] = useState<SeriesCard | null>(null);
  const [selectedRoot, setSelectedRoot] = useState<string | null>(null);
  const [libraryScrollReset, setLibraryScrollReset] = useState(0);
  const [toolSeed, setToolSeed] = useState<ToolSeed | null>(null);
  const [settingsSection, setSettingsSection] = useState<string | null>(null);
  const [rankingsOpen, setRankingsOpen] = useState(false);
  const [requestsSeed, setRequestsSeed] = useState<RequestsSeed | null>(null);
  const [readerFullscreen, setReaderFullscreen] = useState(false);
  // The build's own version until the shell reports the running one.
  const [appVersion, setAppVersion] = useState(__KAVREL_VERSION__);
  const [confirm, setConfirm] = useState<Gate<ConfirmRequest, ConfirmAnswer | null> | null>(null);
  const [organizeGate, setOrganizeGate] = useState<Gate<unknown, OrganizeGateAnswer> | null>(null);
  const [bulkGate, setBulkGate] = useState<Gate<unknown, BulkOrganizeGateAnswer> | null>(null);

  const [account] = useState(() => new AccountService());
  const accountState = useSyncExternalStore(account.subscribe, account.snapshot);
  const [signInOpen, setSignInOpen] = useState(false);
  const userId = accountState.user?.id ?? null;
  const [collections] = useState(() => new CollectionsStore({ signedIn: () => account.user !== null }));
  const [discoverSearch, setDiscoverSearch] = useState<DiscoverSearch | null>(null);
  // Other readers' profile dialog and page, and the board the rankings open on.
  const [readerProfile, setReaderProfile] = useState<string | null>(null);
  const [readerPage, setReaderPage] = useState<ReaderPageTarget | null>(null);
  const [rankingsBoard, setRankingsBoard] = useState("chapters");

  const setView = useCallback((view: ViewId) => setPanes(showView(panesRef.current, view)), [setPanes]);
  const plugins = usePluginSwitches();
  const [suwayomiRequest, setSuwayomiRequest] = useState<SuwayomiRequest>({
    install: false,
    focusSources: false,
  });
  const freshViews = useFreshViews([panes.a, panes.b]);
  const preloadStarted = useRef(false);
  const apiForDownloads = useRef<FrameApi | null>(null);
  const [downloads] = useState(() =>
    makeDownloadRequests(() => {
      const api = apiForDownloads.current!;
      return {
        catalogByTitle: (title) => api.catalog.catalogByTitle(title),
        loadPlan: (match) => api.catalog.loadPlan(match),
        goDownloads: () => apiForDownloads.current!.goDownloads(),
        goPlugins: () => apiForDownloads.current!.goPlugins(),
        openDiscoverSearch: (text) => apiForDownloads.current!.openDiscoverSearch(text),
        askConfirm: (request) => apiForDownloads.current!.askConfirm(request),
        library: () => apiForDownloads.current!.library,
        focusSources: () => apiForDownloads.current!.focusSuwayomiSources(),
        goDownloadSettings: () => {
          setSettingsSection("downloads");
          apiForDownloads.current!.setView("settings");
        },
      };
    }),
  );
  const [flows] = useState(makeFlowEngine);
  useEffect(() => {
    flows.begin();
    return () => flows.dispose();
  }, [flows]);
  // Discover, once made, stays alive (hidden) in pane a, so its scroll and search survive.
  const [discoverAlive, setDiscoverAlive] = useState(false);

  // Start-up steps that need the shell; each failure is ignored and the defaults stay.
  useEffect(() => {
    if (!inDesktop()) return;
    let wanted = true;
    getVersion().then(
      (v) => wanted && typeof v === "string" && setAppVersion(v),
      () => {},
    );
    void pushThumbLimit();
    loadLibraryCache<SeriesCard>().then(
      (list) => {
        if (wanted && list && list.length > 0 && libraryRef.current.length === 0)
          setLibrary(withProgress(list));
      },
      () => {},
    );
    if (readFlagOff("kavrel.system.startMinimized")) minimize().catch(() => {});
    void setCloseToTray(readFlagOn("kavrel.system.closeToTray"));
    return () => {
      wanted = false;
    };
  }, [setLibrary]);

  useEffect(() => {
    account.start();
    return () => account.stop();
  }, [account]);
  // Before the account's effects below, so a stored sign-in at start reaches the document too.
  useEffect(() => {
    collections.start();
    return () => collections.stop();
  }, [collections]);

  // A user appearing closes the sign-in panel; the account-dependent work follows the user's id.
  const [seenUserId, setSeenUserId] = useState(userId);
  if (seenUserId !== userId) {
    setSeenUserId(userId);
    if (userId !== null) setSignInOpen(false);
  }
  useEffect(() => {
    const user = account.user;
    if (userId !== null && user) accountSignedIn(user);
    else accountSignedOut();
  }, [account, userId]);

  useEffect(() => {
    const stops = [
      onAppEvent("kavrel:signout", accountSignout),
      onAppEvent("kavrel:progress-synced", () => setLibrary(withProgress(libraryRef.current))),
      onAppEvent("kavrel:progress-changed", () => setLibrary(withProgress(libraryRef.current))),
      onAppEvent("kavrel:settings-synced", () => applyAccessibility()),
      forwardShellSettings((on) => void setCloseToTray(on)),
    ];
    applyAccessibility();
    return () => stops.forEach((s) => s());
  }, [setLibrary]);

  const catalogueHasEntries = useCallback(() => {
    if (preloadStarted.current) return;
    preloadStarted.current = true;
    setTimeout(() => {
      const idle = window.requestIdleCallback ?? ((cb: () => void) => setTimeout(cb, 0));
      idle(
        () => {
          void preloadViews();
          setDiscoverAlive(true);
        },
        { timeout: 4000 },
      );
    }, 2500);
  }, []);
  // The views see the library with the catalogue's covers and facts on matched series.
  const { matched: library, catalog } = useCatalog(rawLibrary, userId !== null, catalogueHasEntries);
  // Which library series Discover may offer to organize.
  // …and remote devices learn which ones they may ask to organize.
  useOrganizableCheck(rawLibrary, (found) => void opdsSetLibraryMeta(found.map((s) => s.id).filter(Boolean)));

  // Tracking sites follow the library and the catalogue; their sign-in returns arrive as deep links.
  // Both wait for the first paint: they go through every series, and nothing on screen needs them.
  useEffect(() => afterFirstPaint(() => setTrackerLibrary(library)), [library]);
  useEffect(() => afterFirstPaint(() => setTrackerCatalog(catalog.list)), [catalog.list]);
  useEffect(() => {
    setCollectionsBridge({
      data: () => collections.snapshot(),
      apply: (bulk) => collections.importBulk(bulk),
    });
    let stop = () => {};
    const cancel = afterFirstPaint(() => (stop = startTrackers()));
    const unlisten = listen<unknown>("deep-link", (urls) => {
      for (const url of Array.isArray(urls) ? urls : []) if (typeof url === "string") handleTrackerUrl(url);
    });
    return () => {
      cancel();
      stop();
      void unlisten.then((u) => u());
    };
  }, [collections]);

  const resolved = useMemo<SeriesCard | null>(() => {
    const byId = current.id ? library.find((s) => s.id === current.id) : undefined;
    if (byId) return byId;
    const byPath = current.path ? library.find((s) => s.path === current.path) : undefined;
    if (byPath) return byPath;
    if (transient && current.path && transient.path === current.path) return transient;
    return null;
  }, [library, current, transient]);
  const currentSeries = resolved ?? library[0] ?? null;

  // The series shown vanished from the library (its folder is gone).
  useEffect(() => {
    const p = panesRef.current;
    const showsSeries = p.a === "series" || p.b === "series";
    if (!showsSeries || (current.id === null && current.path === null) || resolved) return;
    setCurrent({ id: null, path: null });
    let next: Panes;
    if (p.b !== null && (p.a === "library" || p.b === "library"))
      next = closePane(p, p.a === "series" ? "a" : "b");
    else next = p.a === "series" ? { ...p, a: "library" } : { ...p, b: "library" };
    setPanes(next);
    push("That series is no longer on disk — it was removed from the library.", { kind: "error" });
  }, [resolved, current, setPanes]);

  const api = useMemo<FrameApi>(() => {
    const go = (view: ViewId) => () => setView(view);
    const withSeed = (view: ViewId) => (folder?: string) => {
      setToolSeed(folder ? { view, path: folder } : null);
      setView(view);
    };
    const ask = <Req, Ans>(set: (g: Gate<Req, Ans> | null) => void, request: Req) =>
      new Promise<Ans>((resolve) => set({ request, resolve }));
    // Answers the pending request and clears it.
    const answer =
      <Req, Ans>(set: (f: (g: Gate<Req, Ans> | null) => Gate<Req, Ans> | null) => void) =>
      (value: Ans) =>
        set((g) => {
          g?.resolve(value);
          return null;
        });
    return {
      panes,
      activeView: activeView(panes),
      effectiveView: effectiveView(panes),
      setView,
      closePane: (side) => setPanes(closePane(panesRef.current, side)),
      swapPanes: () => setPanes(swapPanes(panesRef.current)),
      focusPane: (side) => setPanes(focusPane(panesRef.current, side)),
      onOpenRight: (navigate) => {
        setPanes(
          openRight(panesRef.current, (p) => {
            panesRef.current = p;
            navigate();
            return panesRef.current;
          }),
        );
      },
      goLibrary: () => {
        setSelectedRoot(null);
        setLibraryScrollReset((n) => n + 1);
        setView("library");
      },
      onSelectRoot: (root) => {
        setSelectedRoot(root);
        setLibraryScrollReset((n) => n + 1);
        setView("library");
      },
      clearSelectedRoot: () => setSelectedRoot(null),
      goDiscover: go("discover"),
      goCollections: go("collections"),
      goSocial: go("social"),
      goDownloads: go("downloads"),
      goOrganize: withSeed("organize"),
      goOptimize: withSeed("optimize"),
      goDuplicates: go("duplicates"),
      goPages: go("pages"),
      goFlows: go("flows"),
      goPlugins: go("plugins"),
      goRequests: go("requests"),
      goShare: go("share"),
      goSettings: () => {
        setSettingsSection(null);
        setView("settings");
      },
      goAccountSettings: () => {
        setSettingsSection("account");
        setView("settings");
      },
      goSettingsAt: (section: string) => {
        setSettingsSection(section);
        setView("settings");
      },
      goProfile: go("profile"),
      goRankings: () => setRankingsOpen(true),
      selectedRoot,
      libraryScrollReset,
      toolSeed,
      settingsSection,
      rankingsOpen,
      setRankingsOpen,
      openRequests: (open) => {
        setRequestsSeed((s) => ({ ...open, serial: (s?.serial ?? 0) + 1 }));
        setView("requests");
      },
      requestsSeed,
      library,
      setLibrary,
      currentSeries,
      openSeries: (card) => {
        if (refuseOffline(card)) return;
        setCurrent({ id: card.id ?? null, path: card.path ?? null });
        setView("series");
      },
      readSeries: (card, at) => {
        if (refuseOffline(card)) return;
        // Without a pending open the reader starts at the series' resume point.
        const path = card.path ?? null;
        setPendingReaderOpen(
          at === "start"
            ? { path, chapter: 0, page: 0 }
            : typeof at === "object"
              ? { path, chapter: 0, page: 0, volume: at.volume }
              : null,
        );
        setCurrent({ id: card.id ?? null, path: card.path ?? null });
        setView("reader");
      },
      setTransientSeries,
      readerFullscreen,
      setReaderFullscreen,
      appVersion,
      catalogueHasEntries,
      catalog,
      account,
      accountState,
      signInOpen,
      openSignIn: () => {
        if (!account.user) setSignInOpen(true);
      },
      closeSignIn: () => setSignInOpen(false),
      accountLinked: (signup) => {
        setSignInOpen(false);
        push(
          signup
            ? "Thanks for creating your account! Your reading progress and follows now sync across your devices. 🎉"
            : "Account linked — your reading progress and follows now sync across your devices. 🎉",
          { kind: "success", duration: 7000 },
        );
      },
      collections,
      openDiscoverSearch: (text) => {
        setDiscoverSearch((d) => ({ text, seq: (d?.seq ?? 0) + 1 }));
        setView("discover");
      },
      openDiscoverSeries: (id) => {
        setDiscoverSearch((d) => ({ text: "", id, seq: (d?.seq ?? 0) + 1 }));
        setView("discover");
      },
      discoverSearch,
      askConfirm: (request) => ask(setConfirm, request).then((a) => a as ConfirmAnswer),
      closeConfirm: answer(setConfirm),
      organizeGate: organizeGate?.request ?? null,
      askOrganizeGate: (request) => ask(setOrganizeGate, request),
      closeOrganizeGate: answer(setOrganizeGate),
      bulkOrganizeGate: bulkGate?.request ?? null,
      askBulkOrganizeGate: (request) => ask(setBulkGate, request),
      closeBulkOrganizeGate: answer(setBulkGate),
      pluginSwitches: plugins.switches,
      pluginSupport: plugins.support,
      setPluginSwitch: plugins.setSwitch,
      suwayomiRequest,
      promptSuwayomiInstall: () => {
        setSuwayomiRequest((r) => ({ ...r, install: true }));
        setView("plugins");
      },
      focusSuwayomiSources: () => {
        setSuwayomiRequest((r) => ({ ...r, focusSources: true }));
        setView("plugins");
      },
      suwayomiRequestHandled: (kind) => setSuwayomiRequest((r) => ({ ...r, [kind]: false })),
      freshViews,
      downloads,
      flows,
      readerProfile,
      openReaderProfile: (username) => setReaderProfile(username),
      closeReaderProfile: () => setReaderProfile(null),
      readerPage,
      openReaderPage: (username) => {
        const from = activeView(panesRef.current);
        // The page takes over from the pop-ups it may be opened from.
        setReaderProfile(null);
        setRankingsOpen(false);
        setReaderPage((p) => ({ username, from: from === "user" ? (p?.from ?? null) : from }));
        setView("user");
      },
      rankingsBoard,
      openRankings: (board = "chapters") => {
        setRankingsBoard(board);
        setRankingsOpen(true);
      },
      closeRankings: () => {
        setRankingsOpen(false);
        setRankingsBoard("chapters");
      },
    };
  }, [
    panes,
    setView,
    setPanes,
    selectedRoot,
    libraryScrollReset,
    toolSeed,
    settingsSection,
    rankingsOpen,
    library,
    setLibrary,
    currentSeries,
    readerFullscreen,
    appVersion,
    catalogueHasEntries,
    catalog,
    organizeGate,
    bulkGate,
    account,
    accountState,
    signInOpen,
    requestsSeed,
    plugins.switches,
    plugins.support,
    plugins.setSwitch,
    suwayomiRequest,
    freshViews,
    collections,
    discoverSearch,
    downloads,
    flows,
    readerProfile,
    readerPage,
    rankingsBoard,
  ]);

  const apiRef = useRef(api);
  useLayoutEffect(() => {
    apiRef.current = api;
    apiForDownloads.current = api;
    bindFlowsHost({ catalog: api.catalog, library: api.library });
  });
  // The installed sources are read again whenever Settings or Plug-ins opens or closes (not at start:
  // a read counts as use and would keep an idle server from stopping).
  const sourcesPages = [panes.a, panes.b].filter((v) => v === "settings" || v === "plugins").join();
  const sourcesSeen = useRef(sourcesPages);
  useEffect(() => {
    if (sourcesSeen.current === sourcesPages) return;
    sourcesSeen.current = sourcesPages;
    void downloads.refreshSources();
  }, [downloads, sourcesPages]);
  // The organize controller lives as long as the frame and reads its state when it needs it.
  useLayoutEffect(() => {
    bindOrganizeFrame({
      ...organizeFrameFrom(
        () => apiRef.current,
        () => storedRoots()[0] ?? "",
      ),
      catalogByTitle: (title) => apiRef.current.catalog.catalogByTitle(title),
      loadPlan: (match) => apiRef.current.catalog.loadPlan(match),
      catalogLimit: () => apiRef.current.catalog.catalogLimit(),
      downloadIncomplete: (items, quiet) => void apiRef.current.downloads.downloadIncomplete(items, quiet),
    });
    return () => bindOrganizeFrame(null);
  }, []);
  useEffect(() => {
    bindPageEditFrame({
      library: () => libraryRef.current,
      resortLibrary: () => setLibrary(withProgress(libraryRef.current)),
      askConfirm: (request) => apiRef.current.askConfirm(request),
    });
    return () => bindPageEditFrame(null);
  }, [setLibrary]);
  // A Read Together room remembered from Social may open once its series is in the library.
  useEffect(() => libraryChangedForRooms(apiRef.current), [library]);
  // Contribution decisions are checked at sign-in and every 30 minutes while signed in.
  useEffect(() => {
    if (userId === null) return;
    return scheduleContributionStatus({ refreshCatalog: () => apiRef.current.catalog.refreshCatalog() });
  }, [userId]);
  useEffect(
    () =>
      installShortcuts({
        activeView: () => activeView(panesRef.current),
        goLibrary: () => apiRef.current.goLibrary(),
        goDiscover: () => apiRef.current.goDiscover(),
        goOrganize: () => apiRef.current.goOrganize(storedRoots()[0] ?? apiRef.current.currentSeries?.path),
        goOptimize: () => apiRef.current.goOptimize(apiRef.current.currentSeries?.path),
        goSettings: () => apiRef.current.goSettings(),
      }),
    [],
  );

  const titleContext = {
    seriesTitle: currentSeries?.title ?? null,
    userName: readerPage?.username ?? null,
  };
  const split = panes.b !== null;
  const hideChrome = readerFullscreen;
  const onlySide: Side | null = hideChrome
    ? panes.a === "reader"
      ? "a"
      : panes.b === "reader"
        ? "b"
        : null
    : null;

  if (!discoverAlive && (panes.a === KEPT_VIEW || panes.b === KEPT_VIEW)) setDiscoverAlive(true);

  const renderPane = (side: Side) => {
    const view = side === "a" ? panes.a : panes.b!;
    if (onlySide && onlySide !== side) return null;
    const title = view === PLACEHOLDER ? "" : viewTitle(view, titleContext);
    const share = split && !onlySide ? (side === "a" ? ratio : 1 - ratio) : null;
    return (
      <Pane
        key={side}
        side={side}
        view={view}
        title={title}
        share={share}
        bar={split && !hideChrome}
        focused={split && panes.focus === side}
        keepDiscover={side === "a" && discoverAlive && panes.b !== KEPT_VIEW}
      />
    );
  };

  return (
    <FrameContext.Provider value={api}>
      <div className={"kav-frame" + (hideChrome ? " fullscreen" : "")}>
        {!hideChrome && <TitleBar title={viewTitle(activeView(panes), titleContext)} />}
        {!hideChrome && FRAME_SLOTS.strip.map((Strip, i) => <Strip key={i} />)}
        <div className="kav-frame-body">
          {!hideChrome && FRAME_SLOTS.rail.map((Rail, i) => <Rail key={i} />)}
          <main className="kav-main" data-gamepad-zone="main">
            <div className="kav-panes">
              {renderPane("a")}
              {split && !hideChrome && (
                <SplitDivider
                  ratio={ratio}
                  onChange={setRatio}
                  onCommit={(r) => writeText(SPLIT_KEY, String(r))}
                  clamp={clampRatio}
                />
              )}
              {split && renderPane("b")}
            </div>
          </main>
        </div>
        {FRAME_SLOTS.overlay.map((Overlay, i) => (
          <Overlay key={i} />
        ))}
        {children}
        {confirm && (
          <ConfirmDialog
            request={confirm.request}
            onConfirm={(a) => api.closeConfirm(confirmedAnswer(confirm.request, a))}
            onCancel={() => api.closeConfirm(cancelledAnswer(confirm.request))}
          />
        )}
        <TooltipLayer />
        <Toasts />
      </div>
    </FrameContext.Provider>
  );
}
