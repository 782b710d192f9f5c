import { describe, expect, it } from "vitest";

import { pickRows, summaryOf } from "./graph";
import { newNode } from "../../app/flows/model";

describe("the series picker's rows", () => {
  const library = [
    { title: "Harbor Lights", path: "/lib/Harbor Lights", catalogId: "7" },
    { title: "Paper Moon", path: "/lib/Paper Moon" },
  ];
  const catalog = [
    { id: 7, title: "Harbor  lights!" },
    { id: 8, title: "Harbour Bells" },
    { id: 9, title: "Night Ferry" },
  ];

  it.each([
    ["", ["Harbor Lights", "Paper Moon", "Harbour Bells", "Night Ferry"]],
    ["HARBO", ["Harbor Lights", "Harbour Bells"]],
    ["moon", ["Paper Moon"]],
    ["nothing", []],
  ])("for %j: library first, then catalogue series not in it, by title key", (query, titles) => {
    expect(pickRows(library, catalog, [], query).map((r) => r.title)).toEqual(titles);
  });

  it("marks series already in the flow and keeps at most 40 rows", () => {
    const rows = pickRows(library, catalog, [{ title: "paper moon", catalogId: null, path: "" }], "");
    expect(rows.map((r) => [r.where, r.added, r.catalogId, r.path])).toEqual([
      ["In library", false, "7", "/lib/Harbor Lights"],
      ["In library", true, null, "/lib/Paper Moon"],
      ["Catalog", false, "8", ""],
      ["Catalog", false, "9", ""],
    ]);
    const many = Array.from({ length: 60 }, (_, i) => ({ id: i, title: `Series ${i}` }));
    expect(pickRows([], many, [], "")).toHaveLength(40);
  });
});

it.each([
  ["wait", { seconds: 90 }, "90s"],
  ["optimize", { profileId: "" }, "first profile"],
  ["dedup", { del: true }, "delete dups"],
  ["organize", {}, "default name"],
  ["move", { dest: "" }, "no destination"],
  ["size_gt", { value: 150 }, "> 150 MB"],
  ["already_processed", { negate: false }, "if processed"],
  ["repeat_until", { test: "" }, "until …"],
  ["metadata", {}, ""],
])("the %s node's summary", (type, params, summary) => {
  const node = newNode(type);
  node.data.params = { ...node.data.params, ...params };
  expect(summaryOf(node)).toBe(summary);
});
