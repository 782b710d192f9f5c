import "fake-indexeddb/auto";
import { act, cleanup, render } from "@testing-library/react";
import { IDBFactory } from "fake-indexeddb";
import { useEffect } from "react";
import { afterEach, beforeEach, expect, it } from "vitest";

import { Frame, useFrame, type FrameApi } from "../Frame";
import { guessSeries, OpenFiles } from "./OpenFiles";
import { takePendingReaderOpen } from "../model/readerOpen";
import { resetDbForTests } from "../bridge/storage";
import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";
import { currentToasts, dismiss } from "../pieces/toasts";

let api!: FrameApi;
function Grab() {
  const frame = useFrame();
  useEffect(() => {
    api = frame;
  });
  return null;
}

const scanned = (path: string) => ({ id: "x", title: path.split("/").pop(), path, chapters: 3, vols: 1 });
const settle = () => act(() => new Promise((r) => setTimeout(r, 20)));

beforeEach(() => {
  localStorage.clear();
  resetDbForTests();
  globalThis.indexedDB = new IDBFactory();
});
afterEach(() => {
  cleanup();
  removeFakeBridge();
  for (const t of currentToasts()) dismiss(t.id);
});

const mount = () =>
  render(
    <Frame>
      <Grab />
      <OpenFiles />
    </Frame>,
  );

it("opens the last handed-over file's series (not added to the library) and then the reader at its chapter", async () => {
  const queue = [["/in/a.cbz", "/out/B/b.cbz"]];
  const { calls } = installFakeBridge({
    take_open_files: () => queue.shift() ?? [],
    open_file_target: ({ file }) => ({
      series_path: "/out/B",
      chapter_index: file === "/out/B/b.cbz" ? 2 : 0,
    }),
    scan_series: ({ path }) => scanned(String(path)),
    series_volumes: () => null,
    chapter_numbers: () => null,
  });
  mount();
  await settle();
  await settle();
  expect(calls.filter((c) => c.cmd === "open_file_target").map((c) => c.args.file)).toEqual(["/out/B/b.cbz"]);
  expect(api.panes.a).toBe("reader");
  expect(api.currentSeries?.path).toBe("/out/B");
  expect(api.library).toEqual([]);
  expect(takePendingReaderOpen("/out/B")).toMatchObject({ chapter: 2, page: 0 });
  expect(document.querySelector(".kav-opening")).toBeNull();
});

it("of two files handed over in quick succession only the second opens; the first shows no error", async () => {
  let releaseFirst!: () => void;
  const queue = [["/m/first.cbz"], ["/m/second.cbz"]];
  const { bridge } = installFakeBridge({
    take_open_files: () => queue.shift() ?? [],
    open_file_target: ({ file }) =>
      file === "/m/first.cbz"
        ? new Promise((r) => (releaseFirst = () => r({ series_path: "/m/One", chapter_index: 0 })))
        : { series_path: "/m/Two", chapter_index: 1 },
    scan_series: ({ path }) => scanned(String(path)),
    series_volumes: () => null,
    chapter_numbers: () => null,
  });
  mount();
  await settle();
  expect(document.querySelector(".kav-opening strong")?.textContent).toBe("first");
  await act(async () => bridge.emit("open-files", null));
  await settle();
  await act(async () => releaseFirst());
  await settle();
  expect(api.currentSeries?.path).toBe("/m/Two");
  expect(api.panes.a).toBe("reader");
  expect(currentToasts()).toEqual([]);
});

it("a file whose folder yields no series fails with the message in a toast", async () => {
  installFakeBridge({
    take_open_files: () => ["/m/X/bad.cbz"],
    open_file_target: () => ({ series_path: "/m/X", chapter_index: 0 }),
    scan_series: () => null,
  });
  mount();
  await settle();
  expect(currentToasts().map((t) => t.message)).toContain("Couldn't open bad: Kavrel can't read this file.");
  expect(document.querySelector(".kav-opening")).toBeNull();
});

it("the guessed series is the longest library path holding the file", () => {
  const lib = [{ path: "/m" }, { path: "/m/Series" }, { path: "/m/Series 2" }];
  expect(guessSeries(lib, "/m/Series/Ch 1.cbz")).toBe("/m/Series");
  expect(guessSeries(lib, "/m/Series 2")).toBe("/m/Series 2");
  expect(guessSeries(lib, "/other/x.cbz")).toBeNull();
});
