import { beforeEach, describe, expect, it, vi } from "vitest";

const ping = vi.fn();
const chapters = vi.fn();
vi.mock("../sources/suwayomi", async (orig) => ({
  ...(await orig<typeof import("../sources/suwayomi")>()),
  pingSuwayomi: () => ping(),
  fetchChapterPages: (id: number) => chapters(id),
  listSources: async () => [],
}));
vi.mock("../bridge/bridge", async (orig) => ({
  ...(await orig<typeof import("../bridge/bridge")>()),
  inDesktop: () => true,
}));

import type { PickedSource } from "../sources/sourceSearch";
import { currentToasts, dismiss } from "../pieces/toasts";
import { DownloadQueue, type QueueDeps } from "./queue";
import {
  DownloadRequests,
  labelVolume,
  missingChapters,
  splitFolder,
  volumeState,
  type DownloadsFrame,
  type SourceChooser,
} from "./requests";

const plan = [7, 10].flatMap((n) => [{ n, chapters: [n * 10, n * 10 + 1] }]);
const catalog = { id: "c9", title: "Iron Lantern", volumePlan: [{ n: 1, chapters: [1, 2] }, ...plan] };

function setup(over: Partial<DownloadsFrame> = {}) {
  const deps: QueueDeps = {
    download: () => new Promise(() => {}),
    cancel: async () => {},
    fileBytes: async () => 0,
    logDownload: async () => true,
    notify: () => {},
    activity: () => {},
    keepAwake: () => {},
    volumeCovers: async () => [],
  };
  const queue = new DownloadQueue(deps, false);
  const frame = {
    queue: () => queue,
    catalogSeries: vi.fn(async (t: string) => (t.toLowerCase().includes("iron") ? catalog : null)),
    goDownloads: vi.fn(),
    goPlugins: vi.fn(),
    searchDiscover: vi.fn(),
    askConfirm: vi.fn(async () => true),
    library: () => [{ title: "Owned One" }],
    chooseSource: vi.fn(
      async () =>
        ({
          src: { id: "s1", name: "Weeb Central" },
          manga: { id: 42, title: "Iron Lantern (src)" },
          chapters: null,
          moreChaptersAt: null,
        }) as unknown as PickedSource,
    ) as SourceChooser,
    ...over,
  } as DownloadsFrame & {
    goDownloads: ReturnType<typeof vi.fn>;
    goPlugins: ReturnType<typeof vi.fn>;
    searchDiscover: ReturnType<typeof vi.fn>;
  };
  return { queue, frame, ops: new DownloadRequests(frame) };
}

const toasts = () => currentToasts().map((t) => t.message);

beforeEach(() => {
  localStorage.clear();
  currentToasts().forEach((t) => dismiss(t.id));
  ping.mockResolvedValue({ connected: true, version: "1", sources: 1, message: null });
});

describe("missing volumes", () => {
  it("queues only the planned ones; none planned is refused", async () => {
    const { queue, frame, ops } = setup();
    await ops.downloadMissingVolumes({ title: "Iron Lantern" }, "/lib/Iron Lantern", [7, 8]);
    expect(queue.items).toHaveLength(1);
    expect(queue.items[0]).toMatchObject({
      title: "Iron Lantern · 1 vol",
      mangaId: 42,
      matchTitle: "Iron Lantern (src)",
      libraryRoot: "/lib",
      seriesName: "Iron Lantern",
      format: "cbz",
      nameTemplate: "{series} - Vol.{volume2}",
      chaptersFolder: true,
      deleteLoose: false,
    });
    expect(queue.items[0]!.plan!.map((v) => v.n)).toEqual([7]);
    expect(frame.goDownloads).toHaveBeenCalled();
    await ops.downloadMissingVolumes({ title: "Iron Lantern" }, "/lib/Iron Lantern", [9]);
    expect(toasts()).toContain("Couldn't map the missing volumes to the catalog plan.");
    expect(queue.items).toHaveLength(1);
    queue.dispose();
  });

  it("with Suwayomi stopped says so and opens Plugins", async () => {
    ping.mockResolvedValue({ connected: false, version: null, sources: 0, message: "refused" });
    const { queue, frame, ops } = setup();
    await ops.downloadMissingVolumes({ title: "Iron Lantern" }, "/lib/Iron Lantern", [7]);
    expect(toasts()).toContain("Connect Suwayomi (Plugins) to fetch the missing volumes.");
    expect(frame.goPlugins).toHaveBeenCalled();
    expect(queue.items).toHaveLength(0);
  });

  it("a source that has no match queues nothing", async () => {
    const { queue, ops } = setup({ chooseSource: async () => null });
    await ops.downloadMissingVolumes({ title: "Iron Lantern" }, "/lib/Iron Lantern", [7]);
    expect(toasts()).toContain("Couldn't find “Iron Lantern” on your sources.");
    expect(queue.items).toHaveLength(0);
  });
});

describe("missing chapters", () => {
  it("maps the source's chapters to plan volumes and queues them loose", async () => {
    chapters.mockResolvedValue([
      { number: 70 },
      { number: 71 },
      { number: 1 },
      { number: 200 },
      { number: 200 },
    ]);
    const { queue, ops } = setup();
    const answer = await ops.listMissingChapters({ title: "Iron Lantern" }, "/lib/IL", [1, 2]);
    expect(answer).toEqual({
      source: "Iron Lantern (src)",
      items: [
        { n: 70, vol: 7, planned: true },
        { n: 71, vol: 7, planned: true },
        { n: 200, vol: 11, planned: false },
      ],
    });
    await ops.downloadMissingChapters({ title: "Iron Lantern" }, "/elsewhere", [70]);
    expect(toasts()).toContain("Couldn't start the download — open the picker again.");
    await ops.downloadMissingChapters({ title: "Iron Lantern" }, "/lib/IL", [70, 200]);
    expect(queue.items[0]).toMatchObject({
      title: "Iron Lantern · 2 chapters",
      raw: true,
      chapterPull: true,
    });
    expect(queue.items[0]!.plan).toEqual([
      { n: 7, chapters: [70], count: 1 },
      { n: 11, chapters: [200], count: 1 },
    ]);
    queue.dispose();
  });

  it("the next volume after an empty plan is 1", () => {
    expect(missingChapters([], [3, 2], [2])).toEqual([{ n: 3, vol: 1, planned: false }]);
  });
});

describe("the organizer's gate", () => {
  const info = {
    series: { id: "c9", title: "Iron Lantern", plan: catalog.volumePlan },
    partials: [{ n: 7, expected: 2, present: 1, missing: [71] }],
    onDisk: [
      { n: 1, expected: 2, present: 2, missing: [] },
      { n: 7, expected: 2, present: 1, missing: [71] },
    ],
    path: "/lib/Iron Lantern",
    name: "Iron Lantern",
  };
  it("queues the on-disk volumes and opens Downloads, or quietly with one notice for the bulk gate", async () => {
    const { queue, frame, ops } = setup();
    await ops.downloadIncomplete([info], false);
    expect(queue.items[0]).toMatchObject({ title: "Iron Lantern · 1 missing ch + organize 2 vols" });
    expect(frame.goDownloads).toHaveBeenCalledTimes(1);
    await ops.downloadIncomplete([info, { ...info, path: "" }], true);
    expect(frame.goDownloads).toHaveBeenCalledTimes(1);
    expect(toasts()).toContain(
      "Downloading the missing chapters of 1 series — they'll be organized when done.",
    );
    queue.dispose();
  });
});

describe("the reader's next volume", () => {
  it("queues the volume into the download folder, else falls back to Discover", async () => {
    const { queue, frame, ops } = setup();
    await ops.downloadNextVolume(catalog, plan[0]!);
    expect(queue.items[0]).toMatchObject({ title: "Iron Lantern · Vol. 7" });
    ping.mockResolvedValue({ connected: false });
    await ops.downloadNextVolume(catalog, plan[1]!);
    expect(frame.searchDiscover).toHaveBeenCalledWith("Iron Lantern");
    expect(toasts()).toContain("Open “Iron Lantern” in Discover to download Vol. 10.");
    queue.dispose();
  });
});

describe("Read Together's volume requests", () => {
  it.each([
    ["Vol. 07", 7],
    ["volume 10", 10],
    ["Iron Lantern v07 part 2", 7],
    ["VOL 3 and vol.10", 10],
    ["Chapter 7", null],
  ])("reads %s as %s", (label, n) => expect(labelVolume(label)).toBe(n));

  it("answers with the reasons, or empty when queued or already queued", async () => {
    const { queue, ops } = setup();
    expect(await ops.requestedVolume({ series: "Nowhere", label: "Vol. 1" })).toBe(
      "“Nowhere” isn't in the Kavrel catalog. Ask the host to send it.",
    );
    expect(await ops.requestedVolume({ series: "Iron Lantern", label: "Vol. 08" })).toBe(
      "Couldn't tell which volume “Vol. 08” is. Get it from Discover.",
    );
    expect(await ops.requestedVolume({ series: "Iron Lantern", label: "Vol. 07" })).toBe("");
    expect(await ops.requestedVolume({ series: "Iron Lantern", label: "Vol. 7" })).toBe("");
    expect(queue.items).toHaveLength(1);
    expect(ops.volumeStatus("Iron Lantern", 7)).toEqual({ state: "downloading", progress: 0 });
    expect(ops.volumeStatus("Owned One", 1)).toEqual({ state: "ready" });
    expect(ops.volumeStatus("Other", 1)).toEqual({ state: "missing" });
    ping.mockResolvedValue({ connected: false });
    expect(await ops.requestedVolume({ series: "Iron Lantern", label: "Vol. 10" })).toBe(
      "Connect Suwayomi (Plugins) to download.",
    );
    queue.dispose();
  });

  it("a queued item counts as downloading at 0", () => {
    const items = [
      { id: "a", status: "queued", title: "X", series: { title: "Iron Lantern" }, plan: [{ n: 3 }] },
    ];
    expect(volumeState(items as never, "Iron Lantern", 3, [])).toEqual({ state: "downloading", progress: 0 });
    expect(volumeState(items as never, "Iron Lantern", 4, [])).toEqual({ state: "missing" });
  });
});

describe("download all", () => {
  it("warns about large series and reshapes the answer", async () => {
    const askConfirm = vi.fn(async () => ({ confirmed: true, checked: false, volumes: [2, 3] }));
    const { ops } = setup({ askConfirm });
    const twelve = {
      id: "x",
      title: "Big",
      volumePlan: Array.from({ length: 12 }, (_, i) => ({
        n: i + 1,
        chapters: [i + 1],
        sizeBytes: 1024 * 1024,
      })),
    };
    expect(await ops.confirmDownloadAll(twelve)).toEqual({ volumes: [2, 3] });
    const request = (askConfirm.mock.calls as unknown[][])[0]![0] as {
      body: string;
      warning: string;
      title: string;
    };
    expect(request.title).toBe("Download every volume of Big?");
    expect(request.body).toBe(
      "12 volumes · ≈ 12.0 MB. All volumes will be downloaded, organized into volumes, and compressed to .cbz in your library.",
    );
    expect(request.warning).toMatch(
      /^Suwayomi isn't a mass downloader.* Tip: use “Choose volumes” to grab a few at a time\.$/,
    );
    askConfirm.mockResolvedValueOnce(true as never);
    expect(await ops.confirmDownloadAll({ title: "Small", volumePlan: [] })).toEqual({ all: true });
  });

  it("splits a folder into its library and series name", () => {
    expect(splitFolder("/lib/a/Series/")).toEqual({ libraryRoot: "/lib/a", seriesName: "Series" });
  });
});
