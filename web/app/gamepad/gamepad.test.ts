import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import {
  assignButton,
  BINDINGS_KEY,
  defaultBindings,
  parseBindings,
  readBindings,
  resetBindings,
  saveBindings,
  subscribeBindings,
} from "./bindings";
import { BTN, ButtonCapture, buttonName, padKind, padName, stickDirections } from "./buttons";
import { readerHint } from "./hints";
import { moveKey, oskRows } from "./keyboard";
import { bestMove, moveScore, readsAsClose, type Box } from "./navigate";
import { ReaderControl } from "./readerControl";

describe("left stick as a d-pad", () => {
  it("comes on past ±0.6 and stays on until back inside ±0.3", () => {
    const seq: [number, number[]][] = [
      [0.59, []],
      [0.6, [BTN.Right]],
      [0.31, [BTN.Right]],
      [0.3, []],
      [0.5, []],
      [-0.7, [BTN.Left]],
      [-0.35, [BTN.Left]],
      [0, []],
    ];
    let held = new Set<number>();
    for (const [x, want] of seq) {
      held = stickDirections(x, 0, held);
      expect([...held], `x = ${x}`).toEqual(want);
    }
    expect([...stickDirections(0, -0.9, new Set())]).toEqual([BTN.Up]);
    expect([...stickDirections(0, 0.9, new Set())]).toEqual([BTN.Down]);
  });
});

describe("controller kinds", () => {
  it.each([
    [
      "Xbox Wireless Controller (STANDARD GAMEPAD Vendor: 045e Product: 0b13)",
      "xbox",
      "Xbox Wireless Controller",
    ],
    ["Microsoft X-Box 360 pad (xinput)", "xbox", "Microsoft X-Box 360 pad (xinput)"],
    ["45e-28e-Controller", "xbox", "Controller"],
    [
      "DualSense Wireless Controller (STANDARD GAMEPAD Vendor: 054c Product: 0ce6)",
      "playstation",
      "DualSense Wireless Controller",
    ],
    ["54c-9cc-Wireless Controller", "playstation", "Wireless Controller"],
    ["Wireless Controller (STANDARD GAMEPAD)", "playstation", "Wireless Controller (STANDARD GAMEPAD)"],
    ["Pro Controller (STANDARD GAMEPAD Vendor: 057e Product: 2009)", "nintendo", "Pro Controller"],
    ["Joy-Con (L/R)", "nintendo", "Joy-Con (L/R)"],
    ["JoyCon pair", "nintendo", "JoyCon pair"],
    ["57e-2009-", "nintendo", "Nintendo controller"],
    ["8BitDo SN30 (Vendor: 2dc8 Product: 6101)", "generic", "8BitDo SN30"],
  ])("%s", (id, kind, name) => {
    expect(padKind(id)).toBe(kind);
    expect(padName(id)).toBe(name);
  });

  it("names buttons by kind, generic as xbox, and past the table by number", () => {
    expect([0, 1, 9, 16].map((i) => buttonName("playstation", i))).toEqual(["✕", "○", "Options", "PS"]);
    expect([0, 1, 8, 9].map((i) => buttonName("nintendo", i))).toEqual(["B", "A", "−", "+"]);
    expect([0, 15, 17].map((i) => buttonName("generic", i))).toEqual(["A", "D-pad →", "Button 18"]);
  });

  it("tells the reader's buttons in the connection message", () => {
    expect(readerHint("xbox", defaultBindings())).toBe(
      "A / → / RB next page · B / ← / LB back · ↑↓ scroll · LT / RT chapter · X auto-turn · Y fullscreen",
    );
  });
});

describe("bindings", () => {
  beforeEach(() => localStorage.clear());

  it("keeps only whole buttons 0 to 31; a missing or broken action takes its default", () => {
    const b = parseBindings(JSON.stringify({ nextPage: [40, -1, 3, 2.5, "4", 31], prevPage: "x" }));
    expect(b.nextPage).toEqual([3, 31]);
    expect(b.prevPage).toEqual(defaultBindings().prevPage);
    expect(b.exit).toEqual([BTN.Select]);
    expect(parseBindings("{not json")).toEqual(defaultBindings());
    expect(parseBindings("[1,2]")).toEqual(defaultBindings());
  });

  it("moves a button to its new action, stores it and tells subscribers; reset goes back", () => {
    const seen: unknown[] = [];
    const off = subscribeBindings((b) => seen.push(b.nextChapter));
    const b = assignButton(readBindings(), "nextChapter", BTN.RB);
    expect(b.nextPage).toEqual([BTN.A, BTN.Right]);
    expect(b.nextChapter).toEqual([BTN.RT, BTN.RB]);
    saveBindings(b);
    expect(readBindings().nextChapter).toEqual([BTN.RT, BTN.RB]);
    resetBindings();
    expect(localStorage.getItem(BINDINGS_KEY)).toBeNull();
    expect(seen).toEqual([[BTN.RT, BTN.RB], [BTN.RT]]);
    off();
  });
});

describe("reader control", () => {
  let keys: string[];
  const onKey = (e: KeyboardEvent) => keys.push(e.key);
  beforeEach(() => {
    keys = [];
    vi.useFakeTimers();
    window.addEventListener("keydown", onKey);
  });
  afterEach(() => {
    window.removeEventListener("keydown", onKey);
    vi.useRealTimers();
  });

  /** Holds the buttons for `ms`, one step per 16 ms frame; the keys sent, with their times. */
  function hold(control: ReaderControl, buttons: number[], ms: number) {
    const start = Date.now();
    const fired: [string, number][] = [];
    const t = setInterval(() => {
      const before = keys.length;
      control.step(new Set(buttons), Date.now());
      for (const k of keys.slice(before)) fired.push([k, Date.now() - start]);
    }, 16);
    vi.advanceTimersByTime(ms);
    clearInterval(t);
    control.step(new Set(), Date.now());
    return fired;
  }

  it("turns a page at once, again after 450 ms, then every 200 ms; A does not repeat", () => {
    const control = new ReaderControl(defaultBindings);
    const times = hold(control, [BTN.Right], 1100).map(([k, at]) => (expect(k).toBe("ArrowRight"), at));
    expect(times).toEqual([16, 480, 688, 896]);
    expect(hold(control, [BTN.A], 1100).map(([k]) => k)).toEqual(["ArrowRight"]);
    expect(hold(control, [BTN.Y], 600).map(([k]) => k)).toEqual(["f"]);
  });

  it("does not fire buttons held when it starts", () => {
    const control = new ReaderControl(defaultBindings);
    control.absorb(new Set([BTN.Right]), Date.now());
    expect(hold(control, [BTN.Right], 300)).toEqual([]);
  });
});

describe("moving the highlight", () => {
  const box = (left: number, top: number, w = 100, h = 40): Box => ({
    left,
    top,
    right: left + w,
    bottom: top + h,
  });
  const from = box(0, 100);

  it("scores gap, then misalignment, and puts anything out of line last", () => {
    expect(moveScore(from, box(150, 100), "right")).toBe(50);
    expect(moveScore(from, box(150, 110), "right")).toBeCloseTo(50 + 0.15 * 10);
    expect(moveScore(from, box(150, 150), "right")).toBeCloseTo(50 + 3 * 10 + 0.15 * 50 + 100000);
    expect(moveScore(from, box(-150, 100), "right")).toBeNull();
    // Overlapping to the right: the right edge and centre have to be further right.
    expect(moveScore(from, box(50, 100), "right")).toBe(0);
    expect(moveScore(from, box(0, 100, 100), "right")).toBeNull();
  });

  it("picks the nearest in line, in every direction", () => {
    const boxes = [box(400, 100), box(150, 300), box(150, 100), box(0, 200), box(0, -100)];
    expect(bestMove(from, boxes, "right")).toBe(2);
    expect(bestMove(from, boxes, "down")).toBe(3);
    expect(bestMove(from, boxes, "up")).toBe(4);
    expect(bestMove(from, boxes, "left")).toBe(-1);
  });

  it("finds a close button by its label", () => {
    for (const yes of ["Cancel", "close", "Not now", "×", "Back to library", "Close the panel", "✕ "])
      expect(readsAsClose(yes), yes).toBe(true);
    for (const no of ["Confirm", "Delete", "Enclosed", "Cancel " + "x".repeat(40)])
      expect(readsAsClose(no), no).toBe(false);
  });
});

describe("on-screen keyboard", () => {
  const at = (row: number, key: number, set: "lower" | "symbols" = "lower") => oskRows(set)[row]![key]!.value;

  it("moves by columns between the rows, wrapping", () => {
    // "q" up to "1", up again wraps to the fifth row's "⇧".
    let p = moveKey({ row: 1, key: 0 }, "up");
    expect(at(p.row, p.key)).toBe("1");
    p = moveKey(p, "up");
    expect(at(p.row, p.key)).toBe("shift");
    // "b" (column 5) down lands on space (columns 3 to 7); space up goes to its middle column.
    p = moveKey({ row: 3, key: 4 }, "down");
    expect(at(p.row, p.key)).toBe("space");
    p = moveKey(p, "up");
    expect(at(p.row, p.key)).toBe("b");
    // "." and "-" (columns 9 and 10) both land on Done; left and right wrap within the row.
    expect(at(4, moveKey({ row: 3, key: 8 }, "down").key)).toBe("done");
    expect(at(4, moveKey({ row: 3, key: 9 }, "down").key)).toBe("done");
    expect(moveKey({ row: 4, key: 4 }, "right")).toEqual({ row: 4, key: 0 });
    expect(moveKey({ row: 1, key: 0 }, "left")).toEqual({ row: 1, key: 9 });
    expect(oskRows("symbols")[4]![1]!.label).toBe("ABC");
    expect(
      oskRows("symbols")[3]!
        .map((k) => k.value)
        .join(""),
    ).toBe("<>[]{}|`·…");
  });
});

describe("capturing a button", () => {
  it("ignores what was held at the start until it is let go, then takes the next press", () => {
    const c = new ButtonCapture([BTN.A]);
    expect(c.step(new Set([BTN.A]))).toBeNull();
    expect(c.step(new Set())).toBeNull();
    expect(c.step(new Set([BTN.A, BTN.RB]))).toBe(BTN.A);
    expect(new ButtonCapture([BTN.A]).step(new Set([BTN.A, BTN.RB]))).toBe(BTN.RB);
  });
});
