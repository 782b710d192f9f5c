// The reader controller: which page is shown, what "next" and "previous" mean in each layout, the
// page-record cache with its look-ahead, seeks in a chapter or a whole volume, the stored reading
// preferences and the progress writes. No React here; the surface subscribes to it.
import {
  chapterPageLandscape,
  readerChapters,
  readerPage,
  type PageRecord,
  type ReaderChapter,
} from "../app/bridge/commands";
import {
  applyProgress,
  recordReaderPage,
  rememberedPage,
  resumePoint,
  seriesKey,
} from "../app/model/progress";
import {
  pendingOpenPoint,
  takePendingReaderOpen,
  volumeRangeOf,
  type VolumeStart,
} from "../app/model/readerOpen";
import { readJson, readNumber, readText, writeJson, writeText } from "../app/bridge/storage";
import {
  MODES,
  readPrefs,
  seriesPrefsKey,
  validBg,
  validZoom,
  type BubbleOrder,
  type ReaderDirection,
  type ReaderFit,
  type ReaderMode,
  type ReaderPrefs,
  type ReaderSeries,
} from "./prefs";
import { pageAddress, spreadStart, spreadStep } from "./spreads";

export interface ReaderState extends ReaderPrefs {
  series: ReaderSeries | null;
  page: PageRecord | null;
  second: PageRecord | null;
  loading: boolean;
  error: string;
  /** The chapter whose open failed (with `error`), so turning can go on past it. */
  errorChapter: number | null;
  chapters: ReaderChapter[];
  volumes: VolumeStart[];
  spreadsSolo: boolean;
  autoTurn: boolean;
  autoTurnSecs: number;
  autoTurnTick: number;
  fullscreen: boolean;
  /** A page the strip and the book should move to; the nonce tells repeated asks apart. */
  seek: { page: number; nonce: number };
  /** Book mode as the surface has it (only in double mode). */
  book: boolean;
}

export interface VolumePaging {
  start: number;
  end: number;
  pages: number;
  current: number;
  starts: number[];
  labels: string[];
  bookPages: string[];
}

export interface BookHandle {
  flipNext(): void;
  flipPrev(): void;
}

const CACHE_LIMIT = 36;
const THROTTLE_MS = 300;
const LAST_PAGE = 999999;

export interface ControllerDeps {
  now?: () => number;
  /** Hands a page's address to an off-screen image so the picture arrives ahead; settles once decoded. */
  prefetch?: (src: string) => Promise<void> | void;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (t: unknown) => void;
}

function imagePrefetch(src: string): Promise<void> | void {
  if (typeof Image === "undefined" || !src) return;
  const img = new Image();
  img.decoding = "async";
  img.src = src;
  return img.decode().catch(() => {});
}

// How long a turn waits for its picture to be decoded before it shows the page anyway.
const DECODE_WAIT_MS = 150;

export class ReaderController {
  private state: ReaderState;
  private listeners = new Set<() => void>();
  private cache = new Map<string, Promise<PageRecord>>();
  private decoded = new Map<string, Promise<void>>();
  private flagsByChapter = new Map<number, Promise<boolean[] | null>>();
  private request = 0;
  // The page turns waiting their turn, and the series they were asked on (see queueTurn).
  private turns: Promise<void> = Promise.resolve();
  private turnEpoch = 0;
  private knownChapters = 0;
  private lastWrite = -Infinity;
  private report: { c: number; p: number; n: number } | null = null;
  private timer: unknown = null;
  private now: () => number;
  private prefetch: (src: string) => Promise<void> | void;
  private setTimer: (fn: () => void, ms: number) => unknown;
  private clearTimer: (t: unknown) => void;
  book: BookHandle | null = null;

  constructor(deps: ControllerDeps = {}) {
    this.now = deps.now ?? (() => Date.now());
    this.prefetch = deps.prefetch ?? imagePrefetch;
    this.setTimer = deps.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
    this.clearTimer = deps.clearTimer ?? ((t) => clearTimeout(t as ReturnType<typeof setTimeout>));
    this.state = {
      ...readPrefs(null),
      series: null,
      page: null,
      second: null,
      loading: false,
      error: "",
      errorChapter: null,
      chapters: [],
      volumes: [],
      spreadsSolo: readText("kavrel.reader.spreadsSolo") === "1",
      autoTurn: false,
      autoTurnSecs: readNumber("kavrel.reader.autoTurnSecs", 10, { min: 2, max: 300 }),
      autoTurnTick: 0,
      fullscreen: false,
      seek: { page: 0, nonce: 0 },
      book: false,
    };
  }

  // --- store -----------------------------------------------------------------------------------
  getState = (): ReaderState => this.state;
  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
  private set(patch: Partial<ReaderState>) {
    this.state = { ...this.state, ...patch };
    for (const l of this.listeners) l();
  }

  // --- loading -----------------------------------------------------------------------------------
  /** Cached page-record fetch; the picture itself is fetched ahead by an off-screen image. */
  getReaderPage(path: string, chapter: number, page: number): Promise<PageRecord> {
    const key = `${path}::${chapter}::${page}`;
    const hit = this.cache.get(key);
    if (hit) return hit;
    const pending = readerPage(path, chapter, page).then((rec) => {
      if (!rec) throw new Error("No page");
      const ready = this.prefetch(rec.src);
      if (ready) this.decoded.set(key, ready);
      return rec;
    });
    pending.catch(() => this.cache.delete(key));
    this.cache.set(key, pending);
    while (this.cache.size > CACHE_LIMIT) {
      const oldest = this.cache.keys().next().value!;
      this.cache.delete(oldest);
      this.decoded.delete(oldest);
    }
    return pending;
  }

  /** Forgets every page record: after a page edit their addresses point at the old pages. */
  forgetPages(): void {
    this.cache.clear();
    this.decoded.clear();
    this.flagsByChapter.clear();
  }

  /** Waits (briefly) until the page's picture is decoded, so a turn never shows a blank page. */
  private pictureReady(path: string, chapter: number, page: number): Promise<void> {
    const ready = this.decoded.get(`${path}::${chapter}::${page}`);
    if (!ready) return Promise.resolve();
    return Promise.race([ready, new Promise<void>((r) => setTimeout(r, DECODE_WAIT_MS))]);
  }

  private get path(): string {
    return String(this.state.series?.path ?? "");
  }

  private flagsUsed(): boolean {
    return this.state.spreadsSolo && this.state.mode === "double";
  }

  private landscape(chapter: number): Promise<boolean[] | null> {
    let f = this.flagsByChapter.get(chapter);
    if (!f) {
      f = chapterPageLandscape(this.path, chapter).then(
        (list) => (Array.isArray(list) && list.length > 0 ? list : null),
        () => null,
      );
      this.flagsByChapter.set(chapter, f);
    }
    return f;
  }

  /** Shows the series in the reader: its chapters, then the pending open or the resume point. */
  async open(series: ReaderSeries, volumes: VolumeStart[] = []): Promise<void> {
    this.turnEpoch++;
    this.flush();
    this.flagsByChapter.clear();
    this.request++;
    this.knownChapters = 0;
    this.set({
      ...readPrefs(series),
      series,
      volumes,
      page: null,
      second: null,
      error: "",
      errorChapter: null,
      chapters: [],
      loading: true,
    });
    const path = String(series.path ?? "");
    const pending = takePendingReaderOpen(path);
    const chaptersLoad = readerChapters(path).then(
      (list) => (Array.isArray(list) ? list : []),
      () => [] as ReaderChapter[],
    );
    let point: { chapter: number; page: number };
    if (pending) point = pendingOpenPoint(pending, volumes);
    else point = resumePoint(applyProgress([series])[0] ?? series);
    const opened = this.openPage(point.chapter, point.page);
    const chapters = await chaptersLoad;
    if (this.state.series === series) this.set({ chapters });
    await opened;
  }

  setVolumes(volumes: VolumeStart[]): void {
    this.set({ volumes });
  }

  async openPage(chapter: number, page: number): Promise<void> {
    const path = this.path;
    const flags = this.flagsUsed() ? await this.landscape(chapter) : null;
    const p = flags ? spreadStart(flags, page) : page;
    const req = ++this.request;
    this.set({ loading: true, error: "" });
    // The total is kept from the page shown before, for a chapter list that has not arrived.
    if (this.state.page) this.knownChapters = this.state.page.total_chapters;
    let rec: PageRecord;
    try {
      rec = await this.getReaderPage(path, chapter, p);
      await this.pictureReady(path, chapter, p);
    } catch (e) {
      if (req === this.request)
        this.set({
          page: null,
          second: null,
          loading: false,
          error: e instanceof Error ? e.message : String(e),
          errorChapter: chapter,
        });
      return;
    }
    if (req !== this.request) return;
    this.set({ page: rec, errorChapter: null, seek: { page: rec.page_index, nonce: this.now() } });
    const idx = rec.page_index;
    let second: PageRecord | null = null;
    if (this.state.mode === "double" && idx + 1 < rec.total_pages && (!flags || spreadStep(flags, idx) === 2))
      second = await this.getReaderPage(path, rec.chapter_index, idx + 1).catch(() => null);
    if (req !== this.request) return;
    this.set({ second, loading: false });
    this.preload(rec);
    this.cancelReport();
    this.write(rec.chapter_index, idx, rec.total_pages);
  }

  private preload(rec: PageRecord) {
    const path = this.path;
    const s = this.state.mode === "double" ? 2 : 1;
    const ignore = () => {};
    const idx = rec.page_index;
    for (let k = 1; k <= 3; k++) {
      const q = idx + (s - 1) + k;
      if (q < rec.total_pages) this.getReaderPage(path, rec.chapter_index, q).catch(ignore);
    }
    if (idx > 0) this.getReaderPage(path, rec.chapter_index, idx - 1).catch(ignore);
    if (rec.chapter_index + 1 < rec.total_chapters && rec.total_pages - (idx + s) <= 3)
      this.getReaderPage(path, rec.chapter_index + 1, 0).catch(ignore);
  }

  // --- turning -------------------------------------------------------------------------------------
  private bookActive(): boolean {
    return this.state.book && this.state.mode !== "webtoon" && this.book !== null;
  }

  private async step(): Promise<number> {
    const { mode, page } = this.state;
    if (mode !== "double" || !page) return 1;
    const flags = this.flagsUsed() ? await this.landscape(page.chapter_index) : null;
    return spreadStep(flags, page.page_index);
  }

  /** The chapter shown, or the one that failed to open; null before anything opened. */
  currentChapter(): number | null {
    const { page, errorChapter } = this.state;
    return page ? page.chapter_index : errorChapter;
  }

  /** The chapter count: the chapter list's, else the last page record's. */
  chapterCount(): number {
    const { page, chapters } = this.state;
    return page ? page.total_chapters : chapters.length || this.knownChapters;
  }

  /**
   * Runs a page turn once every turn asked for before it has been taken and no page is opening, so
   * quick presses, key repeats and a held pad button are all taken, in order. Opening another series
   * or leaving drops the turns still waiting.
   */
  private queueTurn(turn: () => Promise<void>): Promise<void> {
    const epoch = this.turnEpoch;
    const run = this.turns.then(async () => {
      await this.pageSettled();
      if (epoch === this.turnEpoch) await turn();
    });
    this.turns = run.catch(() => {});
    return run;
  }

  /** Settles once no page is opening. */
  private pageSettled(): Promise<void> {
    if (!this.state.loading) return Promise.resolve();
    return new Promise((resolve) => {
      const stop = this.subscribe(() => {
        if (this.state.loading) return;
        stop();
        resolve();
      });
    });
  }

  async next(): Promise<void> {
    if (this.bookActive()) return this.book!.flipNext();
    return this.queueTurn(() => this.turnNext());
  }

  async prev(): Promise<void> {
    if (this.bookActive()) return this.book!.flipPrev();
    return this.queueTurn(() => this.turnPrev());
  }

  private async turnNext(): Promise<void> {
    const { page, mode, errorChapter } = this.state;
    // A chapter whose pages cannot be read still has neighbours.
    if (!page && errorChapter !== null)
      return errorChapter + 1 < this.chapterCount() ? this.openPage(errorChapter + 1, 0) : undefined;
    if (!page) return;
    const c = page.chapter_index;
    const hasNext = c + 1 < page.total_chapters;
    if (mode === "webtoon") return hasNext ? this.openPage(c + 1, 0) : undefined;
    const s = await this.step();
    if (page.page_index + s < page.total_pages) return this.openPage(c, page.page_index + s);
    if (hasNext) return this.openPage(c + 1, 0);
  }

  private async turnPrev(): Promise<void> {
    const { page, mode, errorChapter } = this.state;
    if (!page && errorChapter !== null)
      return errorChapter > 0 ? this.openPage(errorChapter - 1, LAST_PAGE) : undefined;
    if (!page) return;
    const c = page.chapter_index;
    if (mode === "webtoon") return c > 0 ? this.openPage(c - 1, 0) : undefined;
    if (page.page_index > 0) {
      // With landscape flags the open itself moves to the start of the spread holding the page.
      if (this.flagsUsed() && (await this.landscape(c))) return this.openPage(c, page.page_index - 1);
      return this.openPage(c, Math.max(0, page.page_index - (mode === "double" ? 2 : 1)));
    }
    if (c > 0) return this.openPage(c - 1, LAST_PAGE);
  }

  nextChapter(): Promise<void> {
    const { series } = this.state;
    const at = this.currentChapter();
    if (at === null || at + 1 >= this.chapterCount()) return Promise.resolve();
    const c = at + 1;
    return this.openPage(c, (series && rememberedPage(series, c)) ?? 0);
  }

  prevChapter(): Promise<void> {
    const { series } = this.state;
    const at = this.currentChapter();
    if (at === null || at <= 0) return Promise.resolve();
    const c = at - 1;
    return this.openPage(c, (series && rememberedPage(series, c)) ?? 0);
  }

  chooseChapter(i: number): Promise<void> {
    return this.openPage(i, 0);
  }

  chooseVolume(n: number): Promise<void> {
    const v = this.state.volumes.find((o) => o.n === n);
    return v ? this.openPage(v.startIndex, 0) : Promise.resolve();
  }

  firstPage(): Promise<void> {
    const { page } = this.state;
    return page ? this.openPage(page.chapter_index, 0) : Promise.resolve();
  }

  lastPage(): Promise<void> {
    const { page } = this.state;
    return page ? this.openPage(page.chapter_index, Math.max(0, page.total_pages - 1)) : Promise.resolve();
  }

  resync(): Promise<void> {
    const { page } = this.state;
    return page ? this.openPage(page.chapter_index, page.page_index) : Promise.resolve();
  }

  // --- seeking ---------------------------------------------------------------------------------------
  seekFraction(f: number): Promise<void> {
    const { page } = this.state;
    if (!page) return Promise.resolve();
    const t = Math.round(Math.min(1, Math.max(0, f)) * (page.total_pages - 1));
    return t === page.page_index ? Promise.resolve() : this.openPage(page.chapter_index, t);
  }

  /** The current volume's chapters as one run of pages, when every page count is known. */
  volumePaging(): VolumePaging | null {
    const { page, chapters, volumes } = this.state;
    if (!page || chapters.length !== page.total_chapters) return null;
    const range = volumeRangeOf(volumes, page.chapter_index, page.total_chapters);
    if (!range) return null;
    const starts: number[] = [];
    const labels: string[] = [];
    const bookPages: string[] = [];
    let pages = 0;
    let current = 0;
    for (let c = range.start; c < range.end; c++) {
      const count = Math.max(0, Number(chapters[c]?.page_count) || 0);
      starts.push(pages);
      labels.push(chapters[c]?.label ?? "");
      if (c === page.chapter_index) current = pages + page.page_index + 1;
      for (let p = 0; p < count; p++) bookPages.push(pageAddress(page.src, c, p));
      pages += count;
    }
    if (pages < 1) return null;
    return { ...range, pages, current, starts, labels, bookPages };
  }

  /** The (chapter, page) of a position in the volume's run of pages. */
  volumePosition(target: number, paging = this.volumePaging()): { chapter: number; page: number } | null {
    if (!paging) return null;
    const { chapters } = this.state;
    let t = Math.max(0, Math.min(paging.pages - 1, target));
    for (let c = paging.start; c < paging.end; c++) {
      const count = Math.max(0, Number(chapters[c]?.page_count) || 0);
      if (t < count) return { chapter: c, page: t };
      t -= count;
    }
    return null;
  }

  seekVolumeFraction(f: number): Promise<void> {
    const paging = this.volumePaging();
    if (!paging) return this.seekFraction(f);
    const at = this.volumePosition(Math.round(Math.min(1, Math.max(0, f)) * (paging.pages - 1)), paging);
    return at ? this.openPage(at.chapter, at.page) : this.seekFraction(f);
  }

  // --- positions reported by the strip and the book ---------------------------------------------------
  reportWebtoonPage(p: number): void {
    const { page } = this.state;
    if (!page) return;
    const i = Math.max(0, Math.min(page.total_pages - 1, Math.round(p)));
    if (i === page.page_index) return;
    this.set({ page: { ...page, page_index: i, src: pageAddress(page.src, page.chapter_index, i) } });
    this.throttledWrite(page.chapter_index, i, page.total_pages);
  }

  reportBookPage(chapter: number, p: number): void {
    const { page, chapters } = this.state;
    if (!page) return;
    const c = Math.max(0, Math.min(page.total_chapters - 1, chapter));
    const count =
      c === page.chapter_index ? page.total_pages : Number(chapters[c]?.page_count) || page.total_pages;
    const i = Math.max(0, Math.min(count - 1, p));
    if (c === page.chapter_index && i === page.page_index) return;
    this.set({
      page: {
        ...page,
        chapter_index: c,
        chapter_label: chapters[c]?.label ?? page.chapter_label,
        page_index: i,
        total_pages: count,
        src: pageAddress(page.src, c, i),
      },
      second: null,
    });
    this.throttledWrite(c, i, count);
  }

  private write(c: number, p: number, n: number) {
    const series = this.state.series;
    this.lastWrite = this.now();
    if (series) recordReaderPage(series, c, p, n);
  }

  private cancelReport() {
    if (this.timer !== null) this.clearTimer(this.timer);
    this.timer = null;
    this.report = null;
  }

  private throttledWrite(c: number, p: number, n: number) {
    this.report = { c, p, n };
    const wait = this.lastWrite + THROTTLE_MS - this.now();
    if (wait <= 0) return this.flush();
    if (this.timer === null)
      this.timer = this.setTimer(() => {
        this.timer = null;
        this.flush();
      }, wait);
  }

  /** Writes a pending strip or book position now (leaving the reader, unmounting). */
  flush(): void {
    const r = this.report;
    this.cancelReport();
    if (r) this.write(r.c, r.p, r.n);
  }

  // --- preferences ---------------------------------------------------------------------------------
  private storePref<K extends keyof ReaderPrefs>(name: K, value: ReaderPrefs[K], global = true) {
    if (global) writeText(`kavrel.reader.${name}`, String(value));
    const series = this.state.series;
    if (seriesKey(series)) {
      const own = readJson<Record<string, unknown>>(seriesPrefsKey(series), {}, "object");
      writeJson(seriesPrefsKey(series), { ...own, [name]: value });
    }
  }

  setMode(mode: ReaderMode, persist = true): void {
    if (!MODES.includes(mode)) return;
    if (persist) this.storePref("mode", mode);
    const { page } = this.state;
    this.set({ mode, second: null, ...(mode !== "double" ? { book: false } : {}) });
    if (mode === "single" || !page) return;
    if (mode === "double" && this.flagsUsed()) {
      void this.resync();
      return;
    }
    if (page.page_index + 1 < page.total_pages) {
      const req = this.request;
      this.getReaderPage(this.path, page.chapter_index, page.page_index + 1).then(
        (second) => req === this.request && this.state.mode === "double" && this.set({ second }),
        () => {},
      );
    }
  }

  /** The series' layout, else the stored one, else single; nothing stored. */
  restoreMode(): void {
    this.setMode(readPrefs(this.state.series).mode, false);
  }

  setDirection(direction: ReaderDirection): void {
    this.storePref("direction", direction);
    this.set({ direction });
  }

  setBubbleOrder(bubbleOrder: BubbleOrder): void {
    this.storePref("bubbleOrder", bubbleOrder, false);
    this.set({ bubbleOrder });
  }

  setFit(fit: ReaderFit): void {
    this.storePref("fit", fit);
    this.set({ fit });
  }

  setZoom(z: number): void {
    if (!validZoom(z)) return;
    this.storePref("zoom", z);
    this.set({ zoom: z });
  }

  setBg(bg: string): void {
    if (!validBg(bg)) return;
    this.storePref("bg", bg);
    this.set({ bg });
  }

  setAutoTurnSecs(secs: unknown): void {
    const n = Math.round(Number(secs));
    const s = Number.isFinite(n) ? Math.min(300, Math.max(2, n)) : 10;
    writeText("kavrel.reader.autoTurnSecs", String(s));
    this.set({ autoTurnSecs: s });
  }

  toggleSpreadsSolo(): void {
    const on = !this.state.spreadsSolo;
    writeText("kavrel.reader.spreadsSolo", on ? "1" : "0");
    this.set({ spreadsSolo: on });
    if (this.state.mode === "double") void this.resync();
  }

  setAutoTurn(on: boolean): void {
    this.set({ autoTurn: on, autoTurnTick: this.state.autoTurnTick + 1 });
  }

  setBook(on: boolean): void {
    if (on === this.state.book) return;
    this.set({ book: on });
    if (!on) void this.resync();
  }

  setFullscreenFlag(on: boolean): void {
    this.set({ fullscreen: on });
  }

  reloadChapters(): Promise<void> {
    const series = this.state.series;
    return readerChapters(this.path).then(
      (chapters) => {
        if (this.state.series === series) this.set({ chapters: Array.isArray(chapters) ? chapters : [] });
      },
      () => {},
    );
  }

  /**
   * One elapsed auto-turn wait: scroll a step when the view can, stop on the last page of the last
   * chapter, else turn.
   */
  autoTurnElapsed(view: { canScrollDown: boolean; scrollDown(): void }, hidden: boolean): void {
    this.set({ autoTurnTick: this.state.autoTurnTick + 1 });
    const { loading, page, mode, second } = this.state;
    if (loading || hidden || !page) return;
    if (view.canScrollDown) return view.scrollDown();
    const last = page.chapter_index + 1 >= page.total_chapters;
    const s = mode === "double" ? (second ? 2 : 1) : 1;
    if (last && (mode === "webtoon" || page.page_index + s >= page.total_pages)) {
      this.set({ autoTurn: false });
      return;
    }
    void this.next();
  }

  /** Leaving the reader: a pending position is written, auto-turn stops. */
  leave(): void {
    this.turnEpoch++;
    this.flush();
    this.request++;
    this.set({ autoTurn: false, loading: false });
  }
}
