import { describe, expect, it } from "vitest";

import type { JobListing } from "../bridge/jobs";
import { badgeCount, badgeText, openingTab, queueRows, runningFor } from "./centre";

const job = (over: Partial<JobListing>): JobListing => ({
  id: 1,
  kind: "organize",
  label: "Organize · Berserk",
  running: false,
  queuedAt: 0,
  startedAt: 0,
  canCancel: false,
  ...over,
});

describe("notification centre", () => {
  it.each([
    [{ updates: 1, unreadNews: 2, newActivity: 0, queue: 1 }, "updates"],
    [{ updates: 0, unreadNews: 2, newActivity: 5, queue: 1 }, "news"],
    [{ updates: 0, unreadNews: 0, newActivity: 5, queue: 1 }, "queue"],
    [{ updates: 0, unreadNews: 0, newActivity: 5, queue: 0 }, "activity"],
  ] as const)("opens %o on %s", (counts, tab) => expect(openingTab(counts)).toBe(tab));

  it("counts new chapters, unread news and new activity on the badge", () => {
    expect(badgeCount({ updates: 1, unreadNews: 2, newActivity: 3, queue: 7 })).toBe(6);
    expect([badgeText(9), badgeText(10)]).toEqual(["9", "9+"]);
  });

  it("lists running and waiting jobs with their actions", () => {
    const rows = queueRows(
      [
        job({
          id: 1,
          running: true,
          startedAt: 1000,
          canCancel: true,
          kind: "dedup",
          label: "Duplicate scan · A",
        }),
        job({ id: 2, canCancel: true }),
        job({ id: 3, kind: "optimize" }),
      ],
      1000 + 125_000,
    );
    expect(rows.map((r) => [r.status, r.action?.label ?? null])).toEqual([
      ["Duplicates · running 2m 5s", "Stop"],
      ["waiting · #1 in line", "Remove"],
      ["waiting · #2 in line", null],
    ]);
    expect([runningFor(59_999), runningFor(3_600_000 + 61_000)]).toEqual(["59s", "1h 1m"]);
  });
});
