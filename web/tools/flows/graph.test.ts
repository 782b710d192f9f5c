import { describe, expect, it } from "vitest";

import { addAfter, NODE_SIZE, pickRows, placement, summaryOf, type Box } from "./graph";
import { newNode, startNode } from "../../app/flows/model";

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

describe("placing a new node", () => {
  const box = (x: number, y: number): Box => ({ x, y, ...NODE_SIZE });
  const overlap = (a: Box, b: Box) =>
    a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
  const view: Box = { x: 0, y: 0, width: 800, height: 500 };

  it("goes below the node it follows, or beside what is already there, never on a node", () => {
    const start = box(80, 32);
    const below = placement([start], start, view);
    expect(below).toEqual({ x: 80, y: 32 + 61 + 48 });
    const taken = box(below.x, below.y);
    const next = placement([start, taken], start, view);
    expect(overlap(box(next.x, next.y), taken)).toBe(false);
    expect(next.y).toBe(below.y);
  });

  it("nodes added one after another all fit in the view without touching", () => {
    const boxes: Box[] = [box(80, 32)];
    for (let i = 0; i < 6; i++) {
      const p = placement(boxes, boxes[boxes.length - 1]!, view);
      const b = box(p.x, p.y);
      expect(boxes.some((o) => overlap(o, b))).toBe(false);
      expect(b.x >= 0 && b.y >= 0 && b.x + b.width <= 800 && b.y + b.height <= 500).toBe(true);
      boxes.push(b);
    }
  });

  it("with the view full, the first free place outside it", () => {
    const tiny: Box = { x: 0, y: 0, width: 300, height: 120 };
    const start = box(40, 20);
    const p = placement([start], start, tiny);
    expect(overlap(box(p.x, p.y), start)).toBe(false);
    expect(p).toEqual({ x: 40, y: 20 + 61 + 48 });
  });

  it("is wired from the first output that leads nowhere yet", () => {
    const cond = newNode("count_gt", { x: 0, y: 0 });
    const other = newNode("wait");
    let g = addAfter({ nodes: [startNode()], edges: [] }, cond, startNode());
    g = addAfter(g, other, cond);
    const third = newNode("rename");
    g = addAfter(g, third, cond);
    const fourth = newNode("move");
    g = addAfter(g, fourth, cond);
    expect(
      g.edges.map((e) => [e.source, e.target === cond.id ? "cond" : e.target, e.sourceHandle ?? null]),
    ).toEqual([
      ["start", "cond", null],
      [cond.id, other.id, "true"],
      [cond.id, third.id, "false"],
    ]);
    expect(g.nodes).toHaveLength(5);
  });
});
