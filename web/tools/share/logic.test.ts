import { describe, expect, it } from "vitest";

import type { SendableItem } from "../../app/bridge/shareCommands";
import { dayLabel, defaultItems, seededItems, sendOrder, tickState } from "./logic";

const item = (label: string, kind: "volume" | "chapter"): SendableItem => ({
  path: `/S/${label}`,
  series: "S",
  kind,
  name: `${label}.cbz`,
  label,
  size: 10,
});
const items = [
  item("S v01", "volume"),
  item("S v02", "volume"),
  item("S v03", "volume"),
  item("Chapter 30", "chapter"),
];

describe("the Send selection", () => {
  it("ticks only the volumes of a series that has loose chapters too; one less shows it partly ticked", () => {
    const picked = defaultItems(items);
    expect(picked.map((i) => i.label)).toEqual(["S v01", "S v02", "S v03"]);
    expect(tickState(items, picked.length)).toBe("all");
    expect(tickState(items, picked.length - 1)).toBe("partial");
    expect(tickState(items, 0)).toBe("none");
    expect(defaultItems([item("Chapter 1", "chapter")])).toHaveLength(1);
  });

  it.each([
    [[2, 3], "volume", ["S v02", "S v03"]],
    [[30], "chapter", ["Chapter 30"]],
    [[30], "volume", []],
    [[], "volume", ["S v01", "S v02", "S v03"]],
  ])("a seed for %j of kind %s picks %j", (nums, kind, labels) =>
    expect(seededItems(items, nums, kind).map((i) => i.label)).toEqual(labels),
  );
});

describe("the Send list", () => {
  const lib = [
    { title: "b10", path: "/b10", size: 5, volumes: 1, mtime: 3 },
    { title: "B2", path: "/b2", size: null, volumes: 4, mtime: 1 },
    { title: "a", path: "/a", size: 9, volumes: null, chapters: 3, mtime: 2 },
    { title: "no path", path: null, size: 1 },
  ];
  it.each([
    ["name", false, ["a", "B2", "b10"]],
    ["name", true, ["b10", "B2", "a"]],
    ["size", false, ["a", "b10", "B2"]],
    ["size", true, ["b10", "a", "B2"]],
    ["volumes", false, ["B2", "b10", "a"]],
    ["recent", false, ["b10", "a", "B2"]],
  ] as const)("sorted by %s (reversed %s): %j", (sort, reversed, titles) =>
    expect(sendOrder(lib, { search: "", sort, reversed }).map((s) => s.title)).toEqual(titles),
  );
  it("keeps matching titles and moves the seeded series to the top", () => {
    expect(
      sendOrder(lib, { search: "B", sort: "name", reversed: false, seedPath: "/b10" }).map((s) => s.title),
    ).toEqual(["b10", "B2"]);
  });
});

describe("history days", () => {
  it("says Today, Yesterday, else the long date with the year only when it differs", () => {
    const now = new Date(2026, 11, 27, 15, 0).getTime();
    expect(dayLabel(new Date(2026, 11, 27, 1, 0).getTime(), now)).toBe("Today");
    expect(dayLabel(new Date(2026, 11, 26, 23, 0).getTime(), now)).toBe("Yesterday");
    expect(dayLabel(new Date(2026, 11, 20).getTime(), now)).not.toMatch(/2026/);
    expect(dayLabel(new Date(2025, 11, 20).getTime(), now)).toMatch(/2025/);
  });
});
