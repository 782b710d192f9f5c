import { describe, expect, it } from "vitest";

import {
  chooseSlot,
  currentAt,
  effectivePreferred,
  slotChoices,
  sourceOptionLabel,
  formatMb,
  minutesToSpacing,
  readSpacing,
  spacingIsCustom,
  spacingMinutes,
  tabOf,
  tabSections,
  TABS,
  exampleVolumeName,
  readCheckHours,
  savedThemeName,
  strengthCap,
  cappedStrength,
} from "./rules";

describe("settings tabs", () => {
  it.each([
    ["account", "account"],
    ["downloads", "library"],
    ["sharing", "system"],
    ["translate", "reading"], // not built here: Reading opens without it
    ["nowhere", "account"],
    [null, "account"],
  ])("section %s opens tab %s", (anchor, key) => {
    expect(tabOf(anchor).key).toBe(key);
  });

  it("lists each tab's sections in page order, Translate nowhere", () => {
    expect(tabSections(tabOf("reader")).map((s) => s.anchor)).toEqual(["reader", "controller", "shortcuts"]);
    expect(tabSections(tabOf("library")).map((s) => s.anchor)).toEqual([
      "organize",
      "downloads",
      "notifications",
      "library",
    ]);
    expect(TABS.flatMap(tabSections).map((s) => s.anchor)).not.toContain("translate");
  });
});

describe("scroll tracking", () => {
  const tops = [
    { anchor: "a", top: 100 },
    { anchor: "b", top: 400 },
    { anchor: "c", top: 2000 },
  ];
  it.each([
    [0, false, "a"], // none at or above: the first
    [340, false, "b"], // 400 <= 340 + 60
    [339, false, "a"],
    [500, true, "c"], // at the end: the last even though its top is far below
  ])("page top %d, at end %s → %s", (pageTop, atEnd, want) => {
    expect(currentAt(tops, pageTop, atEnd)).toBe(want);
  });
});

describe("space out downloads", () => {
  it.each([
    ["600", 600, true, 10],
    ["300", 300, false, 5],
    ["0", 0, false, 1],
    ["-5", 0, false, 1],
    ["abc", 0, false, 1],
    [null, 0, false, 1],
    ["89.6", 90, true, 2],
  ])("stored %s reads %d, custom %s, %d min", (text, sec, custom, min) => {
    expect(readSpacing(text)).toBe(sec);
    expect(spacingIsCustom(sec)).toBe(custom);
    expect(spacingMinutes(sec)).toBe(min);
  });

  it.each([
    ["10", 600],
    ["0", 60],
    ["-3", 60],
    ["", 60],
    ["2.5", 150],
  ])("minutes %s store %d seconds", (text, sec) => {
    expect(minutesToSpacing(text)).toBe(sec);
  });
});

describe("cover cache amounts", () => {
  it.each([
    [1536, "1.5 GB"],
    [2048, "2 GB"],
    [1024, "1 GB"],
    [512, "512 MB"],
    [0, "0 MB"],
    [10240, "10 GB"],
  ])("%d MB is %s", (mb, text) => {
    expect(formatMb(mb)).toBe(text);
  });
});

describe("preferred download sources", () => {
  const sources = [
    { id: "a", name: "Alpha", lang: "en" },
    { id: "w", name: "x", display_name: "Weeb  Central", lang: "" },
    { id: "c", name: "Gamma" },
  ];

  it.each([
    [["c"], ["c"]],
    [[], ["w"]], // named like WeebCentral, spaces and case aside
  ])("stored %j is effective %j", (stored, want) => {
    expect(effectivePreferred(stored, sources)).toEqual(want);
  });

  it("falls back to nothing without such a source", () => {
    expect(effectivePreferred([], [{ id: "a", name: "WeebXCentral" }])).toEqual([]);
  });

  it.each([
    [["a", "", ""], 1, "a", ["a"]], // A in the 2nd slot while in the 1st: saves [A]
    [["a", "c", ""], 2, "a", ["c", "a"]],
    [["a", "c", ""], 0, "", ["c"]],
    [["", "", ""], 2, "c", ["c"]],
  ])("slots %j, slot %d set to %j save %j", (slots, index, id, want) => {
    expect(chooseSlot(slots, index, id)).toEqual(want);
  });

  it("offers a slot what earlier slots have not taken, its own kept", () => {
    const slots = ["a", "c", ""];
    expect(slotChoices(slots, 1, sources).map((s) => s.id)).toEqual(["w", "c"]);
    expect(slotChoices(slots, 2, sources).map((s) => s.id)).toEqual(["w"]);
    expect(sourceOptionLabel(sources[0]!)).toBe("Alpha · en");
    expect(sourceOptionLabel({ id: "z" })).toBe("Source");
  });
});

describe("volume file names", () => {
  it.each([
    ["{slug}/{volume}.", "cbz", "example-series 1.cbz"], // slash to space, trailing dot stripped
    ["", "epub", "Example Series - Vol.01.epub"],
    ["{series} v{volume2}", null, "Example Series v01.cbz"],
    ['a<b>c:"d|e?f*g\\h', "pdf", "a b c d e f g h.pdf"],
    ["  x \t\n y  ", "cbz", "x y.cbz"],
    ["...", "cbz", "volume.cbz"],
    ["{slug}-v{volume2}. . ", "cbz", "example-series-v01.cbz"],
  ])("%j as %s is %j", (template, format, want) => {
    expect(exampleVolumeName(template, format)).toBe(want);
  });
});

describe("new-chapter checks", () => {
  it.each([
    [null, 24],
    ["0", 24],
    ["soon", 24],
    ["-6", 24],
    ["6", 6],
    ["168", 168],
  ])("stored %j reads as every %d hours", (text, hours) => {
    expect(readCheckHours(text)).toBe(hours);
  });
});

describe("saved theme names and the picture strength", () => {
  it("names an unnamed theme one past those saved, trims and caps a typed one", () => {
    expect(savedThemeName("", 2)).toBe("My theme 3");
    expect(savedThemeName("   ", 0)).toBe("My theme 1");
    expect(savedThemeName("  Dusk ", 5)).toBe("Dusk");
    expect(savedThemeName("x".repeat(50), 0)).toHaveLength(40);
  });

  it("caps the strength at the picture's limit: N = 70 shows a stored 90 as 70", () => {
    const n = strengthCap(0.3);
    expect(n).toBe(70);
    expect(cappedStrength(90, n)).toBe(70);
    expect(cappedStrength(40, n)).toBe(40);
    expect(strengthCap(0)).toBe(100);
    expect(strengthCap(1.4)).toBe(0);
  });
});
