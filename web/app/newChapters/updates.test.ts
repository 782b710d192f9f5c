import { describe, expect, it } from "vitest";

import type { QueueItem } from "../downloads/queue";
import { newChaptersNotice, updatesList, type UpdatesInput } from "./updates";

const now = Date.parse("2026-06-10T12:00:00Z");
const daysAgo = (d: number) => new Date(now - d * 86_400_000).toISOString();
const lib = (
  title: string,
  catalogId: string,
  chapters: number,
  catalogChaps: number,
  status = "Ongoing",
) => ({
  id: `s-${catalogId}`,
  title,
  path: `/lib/${title}`,
  matched: true,
  catalogId,
  status,
  chapters,
  catalogChaps,
});
const base = (over: Partial<UpdatesInput> = {}): UpdatesInput => ({
  on: true,
  library: [
    lib("Harbor", "1", 40, 47),
    lib("Bay", "2", 10, 12),
    lib("Marsh", "3", 120, 118),
    lib("Done", "4", 5, 9, "Completed"),
  ],
  catalog: [
    { id: "1", title: "Harbor", status: "Ongoing" },
    { id: "9", title: "Far Coast", status: "Ongoing", coverImage: "/c/9.jpg" },
    { id: "8", title: "Old Coast", status: "Ongoing" },
  ],
  feed: {
    windowDays: 7,
    updates: {
      "1": { chaptersUpdatedAt: daysAgo(1) },
      "2": { chaptersUpdatedAt: daysAgo(2) },
      "3": { chaptersUpdatedAt: daysAgo(0) },
      "4": { chaptersUpdatedAt: daysAgo(0) },
      "9": { chaptersUpdatedAt: daysAgo(3) },
      "8": { chaptersUpdatedAt: daysAgo(30) },
    },
  },
  followed: new Set(["9", "8", "1"]),
  queue: [],
  now,
  ...over,
});
const item = (fields: Partial<QueueItem>) =>
  ({ status: "queued", title: "", matchTitle: "", series: null, ...fields }) as QueueItem;

describe("updatesList", () => {
  it("lists library series the catalogue has more of, then followed series, recent ones only", () => {
    const got = updatesList(base());
    // 120 on disk against 118 listed never shows; a finished series neither; an old follow neither.
    expect(got.map((e) => [e.id, e.newCount, e.followed ?? false])).toEqual([
      ["s-1", 7, false],
      ["s-2", 2, false],
      ["9", 0, true],
    ]);
    expect(got[0]).toMatchObject({ catalogId: "1", path: "/lib/Harbor", title: "Harbor" });
    expect(got[2]).toMatchObject({ title: "Far Coast", cover: "/c/9.jpg" });
  });

  it.each([
    ["by catalogue id", item({ status: "active", series: { id: "1", title: "Other name" } })],
    ["by title", item({ status: "paused", title: "Harbor · Vol. 05", series: { title: "Harbor" } })],
  ])("drops a series being downloaded (%s) until its item leaves the queue", (_, busy) => {
    expect(updatesList(base({ queue: [busy] })).map((e) => e.id)).toEqual(["s-2", "9"]);
    expect(updatesList(base({ queue: [{ ...busy, status: "done" }] })).map((e) => e.id)).toEqual([
      "s-1",
      "s-2",
      "9",
    ]);
  });

  it("is empty while the plug-in is off", () => {
    expect(updatesList(base({ on: false }))).toEqual([]);
  });
});

describe("newChaptersNotice", () => {
  const one = (n: number) => [{ id: "s-1", title: "Harbor", cover: "", newCount: n }];

  it("notifies once per count change", () => {
    let seen: Record<string, string> = {};
    const notices: (string | null)[] = [];
    for (const n of [3, 3, 4, 4, 3]) {
      const r = newChaptersNotice(one(n), seen);
      seen = r.seen;
      notices.push(r.notice && `${r.notice.title}: ${r.notice.body}`);
    }
    expect(notices).toEqual([
      "Harbor: 3 new chapters available",
      null,
      "Harbor: 4 new chapters available",
      null,
      "Harbor: 3 new chapters available",
    ]);
    expect(seen).toEqual({ "s-1": "3" });
  });

  it.each([
    [one(1), {}, "Harbor: 1 new chapter available"],
    [
      [{ id: "9", title: "Far Coast", cover: "", newCount: 0, followed: true as const }],
      {},
      "Far Coast: New chapters available",
    ],
    [
      [
        ...one(2),
        { id: "s-2", title: "Bay", cover: "", newCount: 5 },
        { id: "s-3", title: "Marsh", cover: "", newCount: 1 },
      ],
      { "s-3": "1" },
      "New chapters available: 2 followed series updated",
    ],
  ])("words the notice by what changed (%#)", (entries, seen, want) => {
    const { notice } = newChaptersNotice(entries, seen);
    expect(`${notice?.title}: ${notice?.body}`).toBe(want);
  });
});
