import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { resetClientForTests } from "../app/account/client";
import {
  loadBoard,
  loadReaderProfile,
  NotFoundError,
  reportPopularSearch,
  resetReportsForTests,
} from "./readers";
import {
  activeAgo,
  activeSection,
  boardById,
  boardPeriod,
  boardRows,
  choosePopular,
  followLabel,
  mergePopular,
  passText,
  podiumOrder,
  relationChip,
  viewerPlace,
  type PopularRow,
} from "./socialRules";

describe("the viewer's place", () => {
  const rows = [1, 2, 3, 4, 5, 6].map((rank) => ({ rank, name: `r${rank}`, value: 100 - rank * 8 })); // #6 has 52
  it.each([
    ["7th with 40 behind a 6th with 52", { rank: 7, value: 40 }, rows, "13 more to pass #6"],
    [
      "the row above is not listed: the answer's `above`",
      { rank: 12, value: 10, above: 14 },
      rows,
      "5 more to pass #11",
    ],
    [
      "a tie still needs one more",
      { rank: 3, value: 76 },
      [{ rank: 2, name: "x", value: 76 }],
      "1 more to pass #2",
    ],
    ["first place", { rank: 1, value: 92 }, rows, "You're leading"],
    ["nothing known above", { rank: 9, value: 3 }, rows, null],
  ])("%s", (_name, place, list, text) => {
    expect(passText(place, list)).toBe(text);
  });

  it("is found on the board by name (any case) before the answer's `me`", () => {
    expect(viewerPlace(rows, { rank: 40, value: 1 }, "R4")).toEqual({ rank: 4, value: 68 });
    expect(viewerPlace(rows, { rank: 40, value: 1 }, "someone")).toEqual({ rank: 40, value: 1 });
    expect(viewerPlace(rows, null, null)).toBeNull();
  });
});

describe("the podium", () => {
  it.each([
    [
      ["a", "b", "c", "d"],
      ["b", "a", "c"],
    ],
    [
      ["a", "b"],
      ["b", "a"],
    ],
    [["a"], ["a"]],
    [[], []],
  ])("%j stands as %j", (rows, order) => {
    expect(podiumOrder(rows)).toEqual(order);
  });
});

describe("boards", () => {
  it("ask for all time when they have no month list", () => {
    expect(boardPeriod(boardById("completed"), "month")).toBe("all");
    expect(boardPeriod(boardById("badges"), "month")).toBe("all");
    expect(boardPeriod(boardById("chapters"), "month")).toBe("month");
    expect(boardPeriod(boardById("edits"), "all")).toBe("all");
  });

  it("take contribution values from points or the field named like the board", () => {
    const body = {
      rows: [
        { rank: 1, name: "Ann", points: 30, new: 2, edits: 5, has_profile: true },
        { rank: 2, name: "Bo", points: 9 },
      ],
    };
    expect(boardRows(boardById("points"), body).map((r) => r.value)).toEqual([30, 9]);
    expect(boardRows(boardById("edits"), body).map((r) => [r.value, r.has_profile])).toEqual([
      [5, true],
      [0, false],
    ]);
    expect(
      boardRows(boardById("chapters"), { rows: [{ rank: 1, name: "Cy", value: 12 }, { rank: 2 }] }),
    ).toEqual([{ rank: 1, name: "Cy", value: 12 }]);
  });
});

describe("follows", () => {
  it.each([
    [{}, true, "Follow", null],
    [{ followed_by: true }, true, "Follow back", "Follows you"],
    [{ following: true }, true, "Following", null],
    [{ following: true, followed_by: true, friends: true }, true, "Following", "Friends"],
    [{ friends: true }, true, "Follow", "Friends"],
    [{ followed_by: true }, false, "Sign in to follow", "Follows you"],
  ])("%j (signed in %s): button %s, chip %s", (relation, signedIn, label, chip) => {
    expect(followLabel(relation, signedIn)).toBe(label);
    expect(relationChip(relation)).toBe(chip);
  });
});

describe("popular series", () => {
  const catalog = [
    { id: 7, title: "Tide Atlas" },
    { id: 8, title: "Glass Orchard" },
  ];
  const resolve = (row: PopularRow) =>
    catalog.find((r) => String(r.id) === String(row.id)) ??
    catalog.find((r) => r.title.toLowerCase() === row.title?.toLowerCase()) ??
    null;

  it("merges rows naming one series by id and by title, sums them and sorts by readers × 3 + searches", () => {
    const rows = [
      { id: "8", title: "Glass Orchard", readers: 2, searches: 1 },
      { id: 7, title: "Tide Atlas", readers: 1, searches: 0 },
      { id: null, title: "tide atlas", readers: 1, searches: 4 },
    ];
    expect(mergePopular(rows, resolve, true).map((s) => [s.title, s.readers, s.searches])).toEqual([
      ["Tide Atlas", 2, 4],
      ["Glass Orchard", 2, 1],
    ]);
  });

  it("drops unknown titles once the catalogue is loaded, merges them by title key before", () => {
    const rows = [
      { title: "Nowhere Land", readers: 3, searches: 0 },
      { title: "nowhere-land", readers: 1, searches: 0 },
    ];
    expect(mergePopular(rows, resolve, true)).toEqual([]);
    expect(mergePopular(rows, () => null, false).map((s) => [s.title, s.readers])).toEqual([
      ["Nowhere Land", 4],
    ]);
  });

  it.each([
    ["5 this week, 12 this month: the month", 5, 12, 30],
    ["5 this week, 4 this month: the week", 5, 4, 7],
    ["6 this week, 12 this month: the week", 6, 12, 7],
    ["nothing either way: the week", 0, 0, 7],
  ])("%s", (_name, w, m, days) => {
    const list = (n: number) => Array.from({ length: n }, (_, i) => i);
    expect(choosePopular({ list: list(w), days: 7 }, { list: list(m), days: 30 }).days).toBe(days);
  });
});

describe("Social page", () => {
  it.each([
    ["under a minute", 20_000, "1 min ago"],
    ["minutes", 25 * 60_000, "25 min ago"],
    ["one hour", 61 * 60_000, "1 hour ago"],
    ["hours", 23 * 3600_000, "23 hours ago"],
    ["a day", 30 * 3600_000, "yesterday"],
    ["days", 4.4 * 86400_000, "4 days ago"],
  ])("activity %s ago reads %s", (_name, ago, text) => {
    expect(activeAgo(1_000_000_000_000 - ago, 1_000_000_000_000)).toBe(text);
  });

  it("lights the last section above the top plus 80 px, the last one at the bottom", () => {
    expect(activeSection([0, 300, 900], false)).toBe(0);
    expect(activeSection([-400, 79, 500], false)).toBe(1);
    expect(activeSection([-900, -500, 200], true)).toBe(2);
    expect(activeSection([], false)).toBe(-1);
  });
});

describe("service calls", () => {
  let fetchMock: ReturnType<typeof vi.fn>;
  beforeEach(() => {
    localStorage.clear();
    resetClientForTests();
    resetReportsForTests();
    fetchMock = vi.fn();
    vi.stubGlobal("fetch", fetchMock);
  });
  afterEach(() => vi.unstubAllGlobals());
  const answer = (status: number, body: unknown) =>
    fetchMock.mockResolvedValueOnce(
      new Response(body === undefined ? null : JSON.stringify(body), { status }),
    );

  it("a missing profile fails as not found with the service's detail or the fallback", async () => {
    answer(404, { detail: "No such reader." });
    const e1 = await loadReaderProfile("a b").catch((e: unknown) => e);
    expect(e1).toBeInstanceOf(NotFoundError);
    expect((e1 as Error).message).toBe("No such reader.");
    expect(String(fetchMock.mock.calls[0]![0])).toMatch(/\/api\/profile\/u\/a%20b$/);
    answer(404, undefined);
    expect(((await loadReaderProfile("x").catch((e: unknown) => e)) as Error).message).toBe(
      "This profile isn't available.",
    );
    answer(500, { detail: "down" });
    const e3 = await loadReaderProfile("x").catch((e: unknown) => e);
    expect(e3).not.toBeInstanceOf(NotFoundError);
    expect((e3 as Error).message).toBe("HTTP 500");
  });

  it("contribution boards ask the leaderboard, reading boards the rankings", async () => {
    answer(200, { rows: [] });
    answer(200, { rows: [] });
    answer(200, { rows: [] });
    await loadBoard(boardById("new"), "month");
    await loadBoard(boardById("points"), "all");
    await loadBoard(boardById("streak"), "month");
    const urls = fetchMock.mock.calls.map((c) => String(c[0]).replace(/^.*\/api\//, "/api/"));
    expect(urls).toEqual([
      "/api/contrib/leaderboard?period=month&by=new",
      "/api/contrib/leaderboard?period=all",
      "/api/profile/rankings?board=streak&period=all",
    ]);
  });

  it("reports each title once a run and ignores failures", async () => {
    fetchMock.mockRejectedValue(new Error("offline"));
    reportPopularSearch(7, "  Tide Atlas ");
    reportPopularSearch(7, "tide atlas");
    reportPopularSearch(null, "Glass Orchard");
    reportPopularSearch(null, "   ");
    await Promise.resolve();
    expect(fetchMock.mock.calls.map((c) => JSON.parse(String((c[1] as RequestInit).body)))).toEqual([
      { id: "7", title: "Tide Atlas" },
      { id: null, title: "Glass Orchard" },
    ]);
  });
});
