import { describe, expect, it } from "vitest";

import type { QueueItem } from "../../app/downloads/queue";
import {
  countdown,
  dayLabel,
  deleteManyRequest,
  deleteOneRequest,
  groupByDay,
  headerLine,
  historyEntries,
  largeQueue,
  metaLine,
  readVolumeOf,
  rowNotes,
  sections,
  seriesFolder,
  volumesText,
} from "./downloadsPage";

const item = (over: Partial<QueueItem> = {}): QueueItem => ({
  id: "dl_1",
  title: "Moon Harbor",
  matchTitle: "Moon Harbor",
  cover: "",
  series: { title: "Moon Harbor" },
  mangaId: 1,
  libraryRoot: "/lib/",
  seriesName: null,
  format: "cbz",
  nameTemplate: null,
  plan: null,
  deleteLoose: false,
  chaptersFolder: true,
  volumesInRoot: false,
  vols: 0,
  status: "queued",
  progress: null,
  result: null,
  error: "",
  raw: false,
  chapterPull: false,
  force: false,
  addedAt: 0,
  finishedAt: 0,
  attempts: 0,
  retryAt: 0,
  bytes: 0,
  coversMissing: 0,
  skippedPages: [],
  ...over,
});
const vols = (...n: number[]) => n.map((v) => ({ n: v, chapters: [v] }));

describe("Downloads page texts", () => {
  it("splits the sections and writes the header with the spacing", () => {
    const list = [
      item({ id: "a", status: "done", finishedAt: 1 }),
      item({ id: "b", status: "queued" }),
      item({ id: "c", status: "error", finishedAt: 5 }),
      item({ id: "d", status: "active" }),
    ];
    const s = sections(list);
    expect(s.inProgress.map((i) => i.id)).toEqual(["b", "d"]);
    expect(s.finished.map((i) => i.id)).toEqual(["c", "a"]);
    expect(headerLine(2, 0)).toBe("2 in progress or queued · one at a time");
    expect(headerLine(0, 90)).toBe(
      "Nothing in the queue · one at a time, spaced 90s apart to protect your access",
    );
    expect(headerLine(1, 300)).toContain("spaced 5 min apart");
    expect(countdown(10_400, 8_000)).toBe(3);
    expect(countdown(8_000, 8_000)).toBe(0);
  });

  it("warns of a large queue by series or by volumes", () => {
    const five = Array.from({ length: 5 }, (_, i) => item({ id: `i${i}`, plan: vols(1) }));
    expect(largeQueue(five, 0)?.title).toBe("Large queue · 5 series, 5 volumes pending");
    expect(largeQueue(five, 0)?.text.endsWith(" Spacing is currently off.")).toBe(true);
    expect(largeQueue(five, 300)?.text.endsWith("in Settings.")).toBe(true);
    expect(largeQueue(five.slice(0, 4), 0)).toBeNull();
    expect(largeQueue([item({ vols: 20 })], 60)?.title).toBe("Large queue · 1 series, 20 volumes pending");
  });

  it("writes the volumes, the match and the notes", () => {
    expect(volumesText(item({ plan: vols(3, 1, 2, 5, 7, 8) }))).toBe("Vol. 01–03, 05, 07–08");
    expect(volumesText(item({ vols: 1 }))).toBe("All 1 volume");
    expect(metaLine(item({ plan: vols(4), matchTitle: "Moon Harbour", format: "" }))).toBe(
      'Vol. 04 · CBZ · matched "Moon Harbour"',
    );
    expect(rowNotes(item({ status: "done", raw: true }))).toEqual([
      "Loose chapters downloaded (not packed). Use Organize to pack them into .cbz volumes.",
    ]);
    expect(rowNotes(item({ status: "done", skippedPages: ["p1"] }))[0]).toBe(
      "1 page couldn't be fetched from the source and was skipped (p1). That image appears to be missing on the source itself.",
    );
    expect(
      rowNotes(item({ status: "done", skippedPages: ["1", "2", "3", "4", "5", "6", "7"] }))[0],
    ).toContain("(1, 2, 3, 4, 5, 6…)");
  });

  it.each([
    ["/lib/", "Re:Zero / Part 2?", "/lib/Re Zero   Part 2"],
    ["C:\\Manga\\", "Dots...", "C:\\Manga\\Dots"],
    ["/lib", "<>", "/lib/series"],
    ["", "Anything", ""],
  ])("series folder of %s + %s", (root, name, folder) => {
    expect(seriesFolder(item({ libraryRoot: root, seriesName: name }))).toBe(folder);
  });

  it("asks before moving files to the trash, and never for loose chapters", () => {
    const volume = item({
      status: "done",
      plan: vols(3),
      result: {
        series_path: "/lib/Moon Harbor",
        volumes: [{ n: 3, range: "3", chapters: [3], file: "/lib/Moon Harbor/v3.cbz" }],
      },
    });
    expect(deleteOneRequest(volume)).toMatchObject({
      title: "Delete this volume?",
      detail: "Moon Harbor · Vol. 03",
    });
    const whole = item({ status: "done", vols: 4, result: { series_path: "/lib/Moon Harbor", volumes: [] } });
    expect(deleteOneRequest(whole)).toMatchObject({
      title: "Delete this whole series?",
      detail: "Moon Harbor · All 4 volumes",
    });
    const cancelled = item({ status: "cancelled", result: { series_path: "/x", partial_paths: ["/x/a"] } });
    expect(deleteOneRequest(cancelled)?.title).toBe("Delete the partially downloaded files?");
    // a loose-chapter download wrote no volume files: nothing of the series folder is offered
    const loose = item({
      status: "done",
      raw: true,
      chapterPull: true,
      result: { series_path: "/lib/Moon Harbor", volumes: [] },
    });
    expect(deleteOneRequest(loose)).toBeNull();
    const many = deleteManyRequest([volume, loose]);
    expect(many?.paths).toEqual(["/lib/Moon Harbor/v3.cbz"]);
    expect(many?.request.title).toBe("Delete 2 downloads?");
    expect(deleteManyRequest([loose])).toBeNull();
  });

  it.each([
    ["the lowest planned volume written", vols(5, 3, 4), [4, 5], 4],
    ["the lowest planned one when none was written", vols(5, 3), [], 3],
    ["the series start without a plan", null, [], null],
  ])("reads from %s", (_case, plan, written, volume) => {
    const result = {
      series_path: "/lib/Moon Harbor",
      volumes: written.map((n) => ({ n, range: "", chapters: [], file: "" })),
    };
    expect(readVolumeOf(item({ status: "done", plan, result }))).toBe(volume);
  });

  it("groups the history by day", () => {
    const now = new Date(2026, 5, 10, 12).getTime();
    const at = (d: number, h = 9) => new Date(2026, 5, d, h).getTime();
    const entries = historyEntries([
      { id: "1", title: "A", at: at(10), volumes: 2 },
      { id: "2", title: "B", at: at(9), raw: true },
      { id: "3", title: "C", at: at(10, 11) },
      null,
      { id: "4", title: "D", at: new Date(2025, 0, 2).getTime() },
    ]);
    expect(groupByDay(entries, now).map((g) => [g.label, g.entries.map((e) => e.id)])).toEqual([
      ["Today", ["3", "1"]],
      ["Yesterday", ["2"]],
      [dayLabel(entries[3]!.at, now), ["4"]],
    ]);
    expect(dayLabel(entries[3]!.at, now)).toContain("2025");
  });
});
