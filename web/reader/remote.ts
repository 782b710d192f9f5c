// What a remote device sees of the reader and how its commands turn into reader operations.
// The view hands in its own switches (layout, book mode, full screen, leaving) while it shows,
// so a remote layout change follows the same room rules as a click.
import type { RemoteReader } from "../app/remote/reader";
import type { ReaderController, ReaderState } from "./controller";
import type { ReaderMode } from "./prefs";

export interface ReaderSurface {
  chooseMode(mode: ReaderMode): void;
  setBook(on: boolean): void;
  setFullscreen(on: boolean): void;
  leave(): void;
}

/** The reader's part of the remote state; null before a page is shown. */
export function remoteStateOf(state: ReaderState, chapterCount: number): Record<string, unknown> | null {
  const { page, second, series } = state;
  if (!page) return null;
  const c = page.chapter_index;
  let volume: number | null = null;
  for (const v of state.volumes) if (v.startIndex <= c) volume = v.n;
  return {
    path: series?.path ?? "",
    seriesId: series?.id ?? null,
    title: series?.title ?? "",
    chapter: c,
    totalChapters: chapterCount,
    chapterLabel: state.chapters.find((ch) => ch.index === c)?.label || page.chapter_label,
    page: page.page_index,
    page2: second && second.chapter_index === c ? second.page_index : null,
    totalPages: page.total_pages,
    volume,
    mode: state.mode,
    direction: state.direction,
    book: state.book && state.mode !== "webtoon",
    autoTurn: state.autoTurn,
    autoTurnSecs: state.autoTurnSecs,
    fullscreen: state.fullscreen,
  };
}

const toggled = (value: unknown, current: boolean) => (typeof value === "boolean" ? value : !current);

/** Runs one remote command (the frame has already checked that the reader shows). */
export function runRemoteCommand(
  controller: ReaderController,
  surface: ReaderSurface | null,
  action: string,
  value: unknown,
): void {
  const s = controller.getState();
  switch (action) {
    case "next":
      return void controller.next();
    case "prev":
      return void controller.prev();
    case "nextChapter":
      return void controller.nextChapter();
    case "prevChapter":
      return void controller.prevChapter();
    case "first":
      return void controller.firstPage();
    case "last":
      return void controller.lastPage();
    case "autoTurn":
      return controller.setAutoTurn(toggled(value, s.autoTurn));
    case "autoTurnSecs":
      return controller.setAutoTurnSecs(value);
    case "fullscreen": {
      const on = toggled(value, s.fullscreen);
      if (on === s.fullscreen) return;
      return surface ? surface.setFullscreen(on) : controller.setFullscreenFlag(on);
    }
    case "close":
      return surface?.leave();
    case "mode":
      if (value !== "single" && value !== "double" && value !== "webtoon") return;
      return surface ? surface.chooseMode(value) : controller.setMode(value);
    case "direction":
      if (value === "ltr" || value === "rtl") controller.setDirection(value);
      return;
    case "book":
      return surface?.setBook(toggled(value, s.book));
  }
}

/** The reader as the frame's remote side sees it; `surface` is read at each command. */
export function remoteReaderOf(
  controller: ReaderController,
  surface: () => ReaderSurface | null,
): RemoteReader {
  return {
    state: () => remoteStateOf(controller.getState(), controller.chapterCount()),
    command: (action, value) => runRemoteCommand(controller, surface(), action, value),
    subscribe: controller.subscribe,
  };
}
