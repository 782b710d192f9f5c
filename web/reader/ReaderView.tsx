// The reader as the user sees it: toolbar, stage with the page, pages, strip or book, and the
// bottom bar with chapter and volume navigation and the scrubber.
import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from "react";
import { inDesktop } from "../app/bridge/bridge";
import { useFrame } from "../app/Frame";
import { useSeriesData, volumeStarts } from "../app/model/seriesData";
import { pendingOpenWantsVolumes, setPendingReaderOpen } from "../app/model/readerOpen";
import { EndOfVolume } from "./EndOfVolume";
import { readText, writeText } from "../app/bridge/storage";
import { push } from "../app/pieces/toasts";
import { onShareReceivedReload } from "../app/share/frame";
import { Book } from "./Book";
import { pageAddress } from "./spreads";
import type { ReaderMode } from "./prefs";
import { readerKeyAction, scrollRoom } from "./keys";
import { controller, setRemoteSurface } from "./instance";
import { PageError } from "./PageError";
import { Strip } from "./Strip";
import { refuseBook, refuseLayout, useTogether } from "./together/Together";
import { SwipeTracker } from "./swipe";
import { recordChapterUnits } from "../app/trackers/units";
import { NO_ZOOM, panBy, wheelLevel, zoomAt, type PageZoom } from "./zoom";
import "./reader.css";
import { backgroundStyle, Settings } from "./ReaderSettings";
import { AutoTurnSplit } from "./AutoTurnSplit";
import { ReaderProgress } from "./ReaderProgress";
import { Shortcuts } from "./ShortcutsSheet";
import { vol } from "./readerLabels";
import { toggleFullscreen } from "./fullscreen";

export default function ReaderView() {
  const frame = useFrame();
  const series = frame.currentSeries;
  const state = useSyncExternalStore(controller.subscribe, controller.getState);
  const data = useSeriesData(series);
  const volumes = useMemo(() => volumeStarts(series, data.cards), [series, data.cards]);
  // The tracking sites learn this series' chapter and volume numbers once its groups are known.
  useEffect(() => {
    if (series && data.cards.length > 0) recordChapterUnits(series, data.cards);
  }, [series, data.cards]);
  const together = useTogether(frame, volumes);
  const [bars, setBars] = useState(false);
  const [pinned, setPinned] = useState(() => readText("kavrel.reader.pinBars") === "1");
  const [popup, setPopup] = useState<null | "settings" | "auto" | "shortcuts">(null);
  const [viewZoom, setViewZoom] = useState(100);
  const [zoom, setZoom] = useState<PageZoom>(NO_ZOOM);
  const [dragging, setDragging] = useState(false);
  const boxRef = useRef<HTMLDivElement>(null);
  const stripRef = useRef<HTMLDivElement>(null);
  const containerRef = useRef<HTMLDivElement>(null);
  const clickTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const swipe = useRef(new SwipeTracker());
  const lastPos = useRef<{ c: number; p: number } | null>(null);
  const [slide, setSlide] = useState<"" | "from-right" | "from-left">("");
  // Page addresses whose picture failed to load: they show the error state, not a broken image.
  const [failed, setFailed] = useState<ReadonlySet<string>>(new Set());
  const pictureFailed = useCallback((src: string) => setFailed((f) => new Set(f).add(src)), []);

  const { page, second, mode, direction, fit, book: bookFlag } = state;
  const book = bookFlag && mode === "double";
  const strip = mode === "webtoon";
  const rtl = direction === "rtl";
  const paging = controller.volumePaging();

  // Opening: when the view shows a series, or the series changes while it shows.
  const path = series?.path ?? null;
  // A pending open of a volume waits for the series' breakdown to know where that volume starts.
  const waitsForVolumes = pendingOpenWantsVolumes(path) && !data.breakdownReady;
  useEffect(() => {
    if (!series || !inDesktop() || waitsForVolumes) return;
    void controller.open(series, volumes);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [path, waitsForVolumes]);
  useEffect(() => controller.setVolumes(volumes), [volumes]);
  // After the end-of-volume panel's rescan: the new chapters open with the series as re-read.
  const [continueAt, setContinueAt] = useState<{ chapter: number } | null>(null);
  useEffect(() => {
    if (continueAt === null || !series) return;
    setPendingReaderOpen({ path: series.path ?? null, chapter: continueAt.chapter, page: 0 });
    void controller.open(series, volumes);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [continueAt]);
  useEffect(() => () => controller.leave(), []);
  // Files received through Share may add chapters to the series on show.
  useEffect(() => onShareReceivedReload(() => controller.reloadChapters()), []);

  // Book mode stored on with another layout than double is turned off on mount.
  const [bookStored, setBookStored] = useState(
    () => readText("kavrel.reader.bookAnim") === "1" && controller.getState().mode === "double",
  );
  useEffect(() => {
    if (!bookStored) writeText("kavrel.reader.bookAnim", "0");
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useEffect(() => controller.setBook(bookStored), [bookStored]);

  const setBook = useCallback(
    (on: boolean) => {
      const refused = on ? refuseBook() : "";
      if (refused) return void push(refused);
      if (on && controller.getState().mode !== "double") {
        controller.setMode("double");
        push("Switched to two pages — book mode shows a two-page spread.");
      }
      writeText("kavrel.reader.bookAnim", on ? "1" : "0");
      setBookStored(on);
    },
    [setBookStored],
  );
  const chooseMode = useCallback(
    (m: ReaderMode) => {
      const refused = refuseLayout(m);
      if (refused) return void push(refused);
      if (m !== "double" && controller.getState().book) {
        setBook(false);
        push("Book mode turned off — it only works with the two-page layout.");
      }
      controller.setMode(m);
    },
    [setBook],
  );

  const setFs = useCallback(
    (on: boolean) => {
      controller.setFullscreenFlag(on);
      frame.setReaderFullscreen(on);
      void toggleFullscreen(on);
    },
    [frame],
  );
  const leave = useCallback(() => {
    if (controller.getState().fullscreen) setFs(false);
    controller.leave();
    frame.setView("series");
  }, [frame, setFs]);
  // Remote commands use the same switches as the toolbar while this view shows.
  useEffect(() => {
    setRemoteSurface({ chooseMode, setBook, setFullscreen: setFs, leave });
    return () => setRemoteSurface(null);
  }, [chooseMode, setBook, setFs, leave]);

  // The page box returns to its top and the zoom re-applies on every new page.
  const pageKey = page ? `${page.chapter_index}:${page.page_index}` : "";
  useEffect(() => {
    if (!page) return;
    const prev = lastPos.current;
    lastPos.current = { c: page.chapter_index, p: page.page_index };
    if (!strip) boxRef.current?.scrollTo({ top: 0 });
    if (prev && !strip && !book) {
      const forward =
        page.chapter_index > prev.c || (page.chapter_index === prev.c && page.page_index > prev.p);
      setSlide(forward !== rtl ? "from-right" : "from-left");
    }
    const el = containerRef.current;
    if (viewZoom > 100 && el)
      setZoom(
        zoomAt(
          NO_ZOOM,
          viewZoom / 100,
          el.clientWidth / 2,
          el.clientHeight / 2,
          el.clientWidth,
          el.clientHeight,
        ),
      );
    else setZoom(NO_ZOOM);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pageKey]);

  const scroller = () => (strip ? stripRef.current : boxRef.current);
  const scrollable = strip || (!second && (fit === "width" || state.zoom !== 1));

  // Keys, while the reader is the active view of the focused pane.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (frame.activeView !== "reader") return;
      const action = readerKeyAction(e);
      if (!action) return;
      const s = controller.getState();
      const box = scroller();
      const room = box ? scrollRoom(box) : null;
      const canScroll = scrollable && room;
      e.preventDefault();
      switch (action) {
        case "next":
          void controller.next();
          break;
        case "prev":
          void controller.prev();
          break;
        case "down":
          if (canScroll && room.down) box!.scrollBy({ top: room.step, behavior: "smooth" });
          else void controller.next();
          break;
        case "up":
          if (canScroll && room.up) box!.scrollBy({ top: -room.step, behavior: "smooth" });
          else void controller.prev();
          break;
        case "home":
          if (s.mode === "webtoon") box?.scrollTo({ top: 0 });
          else void controller.firstPage();
          break;
        case "end":
          if (s.mode === "webtoon") box?.scrollTo({ top: box.scrollHeight });
          else void controller.lastPage();
          break;
        case "fullscreen":
          setFs(!s.fullscreen);
          break;
        case "autoTurn":
          controller.setAutoTurn(!s.autoTurn);
          break;
        case "escape":
          if (popup) setPopup(null);
          else if (s.fullscreen) setFs(false);
          else leave();
          break;
        case "shortcuts":
          setPopup((p) => (p === "shortcuts" ? null : "shortcuts"));
          setBars(true);
          break;
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  // Auto-turn: one wait per page, layout and tick.
  useEffect(() => {
    if (!state.autoTurn || !page) return;
    const t = setTimeout(() => {
      const box = scroller();
      const room = box ? scrollRoom(box) : null;
      controller.autoTurnElapsed(
        {
          canScrollDown: !!(scrollable && room?.down),
          scrollDown: () => box?.scrollBy({ top: room!.step, behavior: "smooth" }),
        },
        document.hidden,
      );
    }, state.autoTurnSecs * 1000);
    return () => clearTimeout(t);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [
    state.autoTurn,
    state.autoTurnTick,
    state.autoTurnSecs,
    pageKey,
    mode,
    second,
    fit,
    state.zoom,
    state.loading,
  ]);

  // Open bars close by themselves unless a pop-up is open.
  useEffect(() => {
    if (!bars || popup || pinned) return;
    const t = setTimeout(() => setBars(false), 3500);
    return () => clearTimeout(t);
  }, [bars, popup, pinned]);

  const onStageClick = (e: React.MouseEvent) => {
    if (e.detail > 1) return;
    if (clickTimer.current) clearTimeout(clickTimer.current);
    clickTimer.current = setTimeout(() => {
      clickTimer.current = null;
      setBars((b) => !b);
    }, 230);
  };
  const onStageDouble = (e: React.MouseEvent) => {
    if (clickTimer.current) clearTimeout(clickTimer.current);
    clickTimer.current = null;
    const el = containerRef.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    if (zoom.z > 1) {
      setZoom(NO_ZOOM);
      setViewZoom(100);
    } else setZoom(zoomAt(zoom, 2.5, e.clientX - r.left, e.clientY - r.top, r.width, r.height));
  };

  // Wheel: Ctrl zooms at the pointer; a horizontal two-finger swipe turns one page.
  useEffect(() => {
    const el = containerRef.current;
    if (!el || strip) return;
    const onWheel = (e: WheelEvent) => {
      if ((e.target as HTMLElement).closest?.(".reader-popup")) return;
      const r = el.getBoundingClientRect();
      if (e.ctrlKey) {
        e.preventDefault();
        setZoom((z) => {
          const next = zoomAt(
            z,
            wheelLevel(z.z, e.deltaY),
            e.clientX - r.left,
            e.clientY - r.top,
            r.width,
            r.height,
          );
          if (next.z <= 1) setViewZoom(100);
          return next;
        });
        return;
      }
      const scale = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? r.width : 1;
      const result = swipe.current.feed(e.deltaX * scale, e.deltaY * scale, e.timeStamp, zoom.z > 1, !rtl);
      if (result === "pan") {
        e.preventDefault();
        setZoom((z) => panBy(z, -e.deltaX * scale, -e.deltaY * scale, r.width, r.height));
      } else if (result !== "pass") {
        e.preventDefault();
        if (result === "next") void controller.next();
        if (result === "prev") void controller.prev();
      }
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, [strip, zoom.z, rtl]);

  const alt = (label: string) =>
    [series?.title ?? "", page?.chapter_label ?? "", label].filter(Boolean).join(" — ");
  const pageLabel = page
    ? second
      ? `Pages ${page.page_index + 1}-${second.page_index + 1} / ${page.total_pages}`
      : `Page ${page.page_index + 1} / ${page.total_pages}`
    : "";

  const currentVolume = (() => {
    if (!page || volumes.length === 0) return null;
    let best: number | null = null;
    for (const v of volumes) if (v.startIndex <= page.chapter_index) best = v.n;
    return best;
  })();
  const volIndex = volumes.findIndex((v) => v.n === currentVolume);
  const prevVol = volIndex > 0 ? volumes[volIndex - 1]! : null;
  const nextVol = volIndex >= 0 && volIndex + 1 < volumes.length ? volumes[volIndex + 1]! : null;
  const chapterLabel = (i: number) => state.chapters[i]?.label ?? `Chapter ${i + 1}`;
  const chapterLabels = useMemo(() => state.chapters.map((c) => c.label), [state.chapters]);
  // Also around a chapter that failed to open, so the reader can move past it.
  const atChapter = controller.currentChapter() ?? 0;
  const hasPrevCh = controller.currentChapter() !== null && atChapter > 0;
  const hasNextCh = controller.currentChapter() !== null && atChapter + 1 < controller.chapterCount();

  const chapterSrc = page ? pageAddress(page.src, page.chapter_index, 0) : "";
  const stripPages = useMemo(
    () =>
      strip && page
        ? Array.from({ length: page.total_pages }, (_, i) => pageAddress(chapterSrc, page.chapter_index, i))
        : [],
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [strip, chapterSrc, page?.total_pages],
  );
  const volumeBook = paging ? paging.bookPages.join("\n") : "";
  const bookPages = useMemo(() => {
    if (!book || !page) return [] as string[];
    if (paging) return paging.bookPages;
    return Array.from({ length: page.total_pages }, (_, i) => pageAddress(page.src, page.chapter_index, i));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [book, volumeBook, chapterSrc, page?.total_pages]);
  const bookStart = paging ? paging.current - 1 : (page?.page_index ?? 0);

  const onBookFlip = (i: number) => {
    if (paging) {
      const at = controller.volumePosition(i, paging);
      if (at) controller.reportBookPage(at.chapter, at.page);
    } else if (page) controller.reportBookPage(page.chapter_index, i);
  };

  const classes = [
    "reader-root",
    state.fullscreen ? "reader-fullscreen" : "",
    pinned ? "reader-pinned" : "",
    bars && !pinned ? "reader-bars-open" : "",
    book && !strip ? "reader-book" : "",
  ]
    .filter(Boolean)
    .join(" ");

  const stageContent = (): ReactNode => {
    if (!page && state.error) {
      const label = chapterLabel(state.errorChapter ?? 0);
      return <PageError title={state.error} detail={state.error.includes(label) ? undefined : label} />;
    }
    if (strip)
      return (
        <Strip
          pages={stripPages}
          seek={state.seek}
          maxWidth={`min(98vw, ${(900 * viewZoom) / 100}px)`}
          alt={(i) => alt(`Page ${i + 1} / ${page?.total_pages ?? 0}`)}
          loading={state.loading}
          boxRef={stripRef}
          onReport={(p) => controller.reportWebtoonPage(p)}
          onCtrlWheel={(dy) => {
            const z = Math.round((state.zoom + (dy < 0 ? 0.25 : -0.25)) * 100) / 100;
            controller.setZoom(Math.min(3, Math.max(0.5, z)));
          }}
          onClick={onStageClick}
          failed={failed}
          onFailed={pictureFailed}
        />
      );
    if (!page) return <div className="reader-message">{state.error || "Loading page…"}</div>;
    if (book)
      return (
        <div className="reader-book-stage" ref={containerRef}>
          <Book
            pages={bookPages}
            start={bookStart}
            seekNonce={state.seek.nonce}
            rtl={rtl}
            alt={alt("")}
            onFlip={onBookFlip}
            onPastEnd={() => void controller.nextChapter()}
            onBeforeStart={() => hasPrevCh && void controller.openPage(page.chapter_index - 1, 999999)}
            register={(h) => (controller.book = h)}
          />
        </div>
      );
    const images = [page, ...(second && mode === "double" ? [second] : [])];
    if (rtl) images.reverse();
    const one = images.length === 1;
    const transform = `translate(${zoom.x}px, ${zoom.y}px) scale(${zoom.z})`;
    return (
      <div
        className={
          "reader-box" + (one ? " one" : " two") + (one && fit === "width" ? " fit-width" : " fit-page")
        }
        ref={boxRef}
        style={{ ["--reader-zoom" as string]: String(state.zoom) }}
      >
        <div
          key={pageKey}
          className={"reader-pages " + slide}
          ref={containerRef}
          onClick={onStageClick}
          onDoubleClick={onStageDouble}
        >
          <div className="reader-zoom" style={{ transform, transition: dragging ? "none" : undefined }}>
            {images.map((rec) =>
              failed.has(rec.src) ? (
                <PageError
                  key={rec.src}
                  page
                  title="This page couldn't be loaded"
                  detail={`Page ${rec.page_index + 1} / ${rec.total_pages}`}
                />
              ) : (
                <img
                  key={rec.src}
                  className="reader-page-img"
                  src={rec.src}
                  alt={alt(`Page ${rec.page_index + 1} / ${rec.total_pages}`)}
                  data-chapter={rec.chapter_index}
                  data-page={rec.page_index}
                  draggable={false}
                  onError={() => pictureFailed(rec.src)}
                />
              ),
            )}
          </div>
          {zoom.z > 1 && (
            <div
              className="reader-pan"
              onPointerDown={(e) => {
                (e.target as HTMLElement).setPointerCapture(e.pointerId);
                setDragging(true);
              }}
              onPointerMove={(e) => {
                if (!dragging) return;
                const r = containerRef.current!.getBoundingClientRect();
                setZoom((z) => panBy(z, e.movementX, e.movementY, r.width, r.height));
              }}
              onPointerUp={() => setDragging(false)}
              onPointerCancel={() => setDragging(false)}
            />
          )}
        </div>
      </div>
    );
  };

  const scrub = paging
    ? { current: paging.current, total: paging.pages, ticks: paging.starts, labels: paging.labels }
    : page
      ? { current: page.page_index + 1, total: page.total_pages, ticks: [], labels: [] }
      : null;
  const seekTo = (f: number) => {
    if (strip) {
      const box = stripRef.current;
      if (box) box.scrollTop = f * (box.scrollHeight - box.clientHeight);
      return;
    }
    void (paging ? controller.seekVolumeFraction(f) : controller.seekFraction(f));
  };

  if (!series) return <div className="kav-pane-empty">No series</div>;

  return (
    <div className={classes} style={backgroundStyle(state.bg)} data-testid="reader">
      {!pinned && <div className="reader-hotzone-top" />}
      <div className="reader-toolbar" onPointerEnter={() => setBars(true)}>
        <button type="button" className="reader-btn" onClick={leave}>
          ← Back
        </button>
        <div className="reader-titles">
          <span className="reader-title">{series.title}</span>
          <span className="reader-chapter">{page?.chapter_label ?? ""}</span>
        </div>
        <select
          className="reader-select"
          aria-label="Chapter"
          value={atChapter}
          onChange={(e) => void controller.chooseChapter(Number(e.target.value))}
        >
          {(state.chapters.length > 0
            ? state.chapters
            : page
              ? [{ index: page.chapter_index, label: page.chapter_label }]
              : []
          ).map((c) => (
            <option key={c.index} value={c.index}>
              {c.label}
            </option>
          ))}
        </select>
        {volumes.length > 0 && (
          <select
            className="reader-select"
            aria-label="Volume"
            value={currentVolume ?? ""}
            onChange={(e) => void controller.chooseVolume(Number(e.target.value))}
          >
            {volumes.map((v) => (
              <option key={v.n} value={v.n}>
                {vol(v.n)}
              </option>
            ))}
          </select>
        )}
        <span className="reader-space" />
        {together.button}
        <AutoTurnSplit
          on={state.autoTurn}
          secs={state.autoTurnSecs}
          open={popup === "auto"}
          onToggle={() => setPopup(popup === "auto" ? null : "auto")}
          onClose={() => setPopup(null)}
        />
        <button
          type="button"
          className="reader-btn"
          title="Keyboard shortcuts (?)"
          aria-label="Keyboard shortcuts (?)"
          onClick={() => setPopup(popup === "shortcuts" ? null : "shortcuts")}
        >
          ?
        </button>
        <button
          type="button"
          className="reader-btn"
          title="Reader settings"
          aria-label="Reader settings"
          aria-expanded={popup === "settings"}
          onClick={() => setPopup(popup === "settings" ? null : "settings")}
        >
          ⚙
        </button>
        <button
          type="button"
          className="reader-btn"
          title="Fullscreen (F)"
          aria-label="Fullscreen"
          onClick={() => setFs(!state.fullscreen)}
        >
          ⤢
        </button>
        {popup === "settings" && (
          <Settings
            book={book}
            setBook={setBook}
            chooseMode={chooseMode}
            viewZoom={viewZoom}
            setViewZoom={(p) => {
              setViewZoom(p);
              const el = containerRef.current;
              if (el)
                setZoom(
                  zoomAt(
                    NO_ZOOM,
                    p / 100,
                    el.clientWidth / 2,
                    el.clientHeight / 2,
                    el.clientWidth,
                    el.clientHeight,
                  ),
                );
            }}
            pinned={pinned}
            setPinned={(on) => {
              setPinned(on);
              writeText("kavrel.reader.pinBars", on ? "1" : "0");
            }}
            onClose={() => setPopup(null)}
          />
        )}
      </div>
      <div className="reader-stage" data-chapter={page?.chapter_index} data-page={page?.page_index}>
        {stageContent()}
        {together.layer}
        {state.fullscreen && !strip && together.readyNext && (
          // The room turns the page once everyone is ready: the edge only says I am.
          <button
            type="button"
            className={"reader-edge " + (rtl ? "left" : "right")}
            aria-label="Ready for the next page"
            title="Ready for the next page"
            onClick={together.markReady}
          />
        )}
        {state.fullscreen && !strip && !together.readyNext && (
          <>
            <button
              type="button"
              className="reader-edge left"
              aria-label="Previous page"
              onClick={() => void (rtl ? controller.next() : controller.prev())}
            />
            <button
              type="button"
              className="reader-edge right"
              aria-label="Next page"
              onClick={() => void (rtl ? controller.prev() : controller.next())}
            />
          </>
        )}
        {page && (
          <div className="reader-counter" data-testid="reader-counter">
            {page.page_index + 1}/{page.total_pages}
          </div>
        )}
        <EndOfVolume
          series={series}
          chapterIndex={page?.chapter_index ?? -1}
          chapterLabels={chapterLabels}
          volume={currentVolume}
          atEnd={!!page && page.page_index + (second ? 2 : 1) >= page.total_pages}
          onContinue={(firstNew) => setContinueAt({ chapter: firstNew })}
        />
        {state.autoTurn && (
          <div
            key={`${pageKey}-${state.autoTurnTick}`}
            className="reader-autoturn-line"
            style={{ animationDuration: `${state.autoTurnSecs}s` }}
          />
        )}
        {popup === "shortcuts" && <Shortcuts strip={strip} onClose={() => setPopup(null)} />}
      </div>
      {!pinned && <div className="reader-hotzone-bottom" />}
      <ReaderProgress
        hasVolumes={volumes.length > 0}
        prevVol={prevVol}
        nextVol={nextVol}
        prevChapter={hasPrevCh ? chapterLabel(atChapter - 1) : null}
        nextChapter={hasNextCh ? chapterLabel(atChapter + 1) : null}
        scrub={scrub}
        pageLabel={pageLabel}
        onSeek={seekTo}
        onEnter={() => setBars(true)}
      />
    </div>
  );
}
