import { describe, expect, it } from "vitest";

import {
  defaultLayout,
  fitButtons,
  isDrawer,
  moveSection,
  moveSectionBy,
  newDrawer,
  normalizeLayout,
  placeText,
  SECTION_IDS,
  ungroupDrawer,
  type Layout,
} from "./layout";

const flat = (l: Layout) =>
  [...l.top, ...l.bottom].flatMap((e) => (isDrawer(e) ? e.items : [e])).concat(l.hidden);

describe("normalizeLayout", () => {
  it("replaces a value that is not an object by the default", () => {
    for (const v of [null, 3, "x", []]) expect(normalizeLayout(v)).toEqual(defaultLayout());
  });

  it("takes settings out of a drawer and brings a hidden library back to its place", () => {
    const l = normalizeLayout({
      top: ["discover", { id: "d1", name: "Mine", items: ["settings", "flows"] }],
      bottom: ["plugins"],
      hidden: ["library", "share"],
    });
    expect(l.top[0]).toBe("library");
    const i = l.top.findIndex((e) => isDrawer(e) && e.id === "d1");
    expect(l.top[i]).toEqual({ id: "d1", name: "Mine", items: ["flows"] });
    expect(l.top[i + 1]).toBe("settings");
    expect(l.hidden).toEqual(["share"]);
    expect(flat(l).sort()).toEqual([...SECTION_IDS].sort());
  });

  it("puts a missing share back right after downloads", () => {
    const d = defaultLayout();
    const l = normalizeLayout({ ...d, bottom: d.bottom.filter((e) => e !== "share") });
    expect(l.bottom).toEqual(["plugins", "downloads", "share", "requests", "settings"]);
  });

  it("drops a drawer repeating an id; its sections return to their default places", () => {
    const l = normalizeLayout({
      top: ["library", { id: "x", name: "A", items: ["discover"] }, { id: "x", name: "B", items: ["pages"] }],
      bottom: [],
      hidden: [],
    });
    expect(l.top.filter(isDrawer).map((d) => d.id)).toEqual(["x"]);
    // Missing sections come back one by one after their default neighbours.
    expect(l.top.indexOf("pages")).toBe(l.top.indexOf("duplicates") + 1);
    expect(flat(l).sort()).toEqual([...SECTION_IDS].sort());
  });

  it("cuts names to 40 characters and names a nameless drawer", () => {
    const l = normalizeLayout({
      top: [
        { id: "a", name: "n".repeat(50), items: ["flows"] },
        { id: "b", items: ["pages"] },
      ],
    });
    const drawers = l.top.filter(isDrawer);
    expect(drawers[0]!.name).toHaveLength(40);
    expect(drawers[1]!.name).toBe("Drawer");
  });
});

describe("layout moves", () => {
  it("moves requests from the start of the bottom list to the end of the top list", () => {
    const start = moveSection(defaultLayout(), "requests", { zone: "bottom", index: 0 })!;
    expect(start.bottom[0]).toBe("requests");
    const l = moveSectionBy(start, "requests", -1)!;
    expect(l.top[l.top.length - 1]).toBe("requests");
    expect(placeText(l, "requests")).toBe(`Top, ${l.top.length} of ${l.top.length}`);
    expect(moveSectionBy(l, "requests", 1)!.bottom[0]).toBe("requests");
  });

  it("steps out of a drawer before or after it", () => {
    const up = moveSectionBy(defaultLayout(), "optimize", -1)!;
    expect(up.top.slice(5, 7)).toEqual(["optimize", expect.objectContaining({ id: "d-tools" })]);
    const down = moveSectionBy(defaultLayout(), "flows", 1)!;
    expect(down.top[6]).toBe("flows");
  });

  it("refuses hiding or drawing fixed sections, and clamps indexes", () => {
    expect(moveSection(defaultLayout(), "settings", { zone: "hidden" })).toBeNull();
    expect(moveSection(defaultLayout(), "library", { zone: "top", drawer: "d-tools" })).toBeNull();
    expect(moveSection(defaultLayout(), "share", { zone: "top", drawer: "nope" })).toBeNull();
    expect(moveSection(defaultLayout(), "share", { zone: "top", index: 99 })!.top.at(-1)).toBe("share");
  });

  it("makes and ungroups drawers in place", () => {
    const made = newDrawer(defaultLayout(), "social", 1000)!;
    expect(made.layout.top[3]).toEqual({ id: "d-rs", name: "New drawer", items: ["social"] });
    expect(newDrawer(defaultLayout(), "settings")).toBeNull();
    expect(newDrawer(defaultLayout(), "pages")).toBeNull();
    expect(ungroupDrawer(defaultLayout(), "d-tools").top.slice(5)).toEqual([
      "optimize",
      "duplicates",
      "pages",
      "flows",
    ]);
  });
});

describe("fitButtons", () => {
  it.each([
    [14, 14 * 42 + 12 * 6, { height: 42, gap: 6, tight: false }],
    [14, 500, { height: Math.floor((500 - 36) / 14), gap: 3, tight: true }],
    [14, 200, { height: 24, gap: 3, tight: true }],
    [10, 400, { height: 37, gap: 3, tight: false }],
  ])("%i buttons in %i px", (n, h, fit) => expect(fitButtons(n, h)).toEqual(fit));

  it("stays tight below 42 px once tight", () => expect(fitButtons(10, 400, true).tight).toBe(true));
});
