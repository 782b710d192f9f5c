import { afterEach, beforeEach, expect, it, vi } from "vitest";

import { installFakeBridge, removeFakeBridge } from "../app/testing/fakeBridge";
import { ReaderController } from "./controller";
import { remoteReaderOf, type ReaderSurface } from "./remote";

const SERIES = { id: "s", title: "Harbor", path: "/lib/Harbor", chapters: 2 };

beforeEach(() => {
  localStorage.clear();
  const pages = [4, 3];
  installFakeBridge({
    reader_page: async ({ chapterIndex, pageIndex }) => {
      const c = Number(chapterIndex);
      const p = Math.min(pages[c]! - 1, Number(pageIndex));
      return {
        chapter_index: c,
        chapter_label: `Record ${c + 1}`,
        page_index: p,
        total_pages: pages[c],
        total_chapters: 2,
        src: `x?c=${c}&p=${p}`,
      };
    },
    reader_chapters: () => [
      { index: 0, label: "Prologue", page_count: 4 },
      { index: 1, label: "", page_count: 3 },
    ],
    chapter_page_landscape: () => [],
  });
});
afterEach(() => removeFakeBridge());

it("reports the reader's state and carries out commands, the layout through the view's own switch", async () => {
  const r = new ReaderController({ prefetch: () => {} });
  const surface: ReaderSurface = {
    chooseMode: vi.fn(),
    setBook: vi.fn(),
    setFullscreen: vi.fn(),
    leave: vi.fn(),
  };
  const remote = remoteReaderOf(r, () => surface);
  expect(remote.state()).toBeNull();
  await r.open(SERIES, [
    { n: 1, startIndex: 0 },
    { n: 2, startIndex: 1 },
  ]);
  r.setMode("double");
  await vi.waitFor(() => expect(r.getState().second).not.toBeNull());
  expect(remote.state()).toMatchObject({
    path: "/lib/Harbor",
    seriesId: "s",
    chapter: 0,
    totalChapters: 2,
    chapterLabel: "Prologue",
    page: 0,
    page2: 1,
    totalPages: 4,
    volume: 1,
    mode: "double",
    book: false,
  });
  remote.command("nextChapter", undefined);
  await vi.waitFor(() =>
    expect(remote.state()).toMatchObject({ chapter: 1, chapterLabel: "Record 2", volume: 2 }),
  );
  remote.command("last", undefined);
  await vi.waitFor(() => expect(remote.state()).toMatchObject({ page: 2 }));
  remote.command("mode", "webtoon");
  expect(surface.chooseMode).toHaveBeenCalledWith("webtoon");
  remote.command("fullscreen", false);
  expect(surface.setFullscreen).not.toHaveBeenCalled();
  remote.command("fullscreen", "flip");
  expect(surface.setFullscreen).toHaveBeenCalledWith(true);
  remote.command("autoTurn", undefined);
  remote.command("autoTurnSecs", 999);
  expect(remote.state()).toMatchObject({ autoTurn: true, autoTurnSecs: 300 });
  remote.command("book", undefined);
  expect(surface.setBook).toHaveBeenCalledWith(true);
  remote.command("close", undefined);
  expect(surface.leave).toHaveBeenCalled();
});
