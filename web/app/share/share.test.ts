import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { SendableItem, ShareOffer, ShareTransfer } from "../bridge/shareCommands";
import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";
import { currentToasts, dismiss } from "../pieces/toasts";
import {
  HISTORY_CAP,
  recordSent,
  resetShareClientForTests,
  setTrusted,
  shareHistory,
  shareRunning,
  startShare,
} from "./client";
import { autoOffCheck, bindShareFrame, openShareWith, startShareFrame, wantedItem } from "./frame";
import { autoOffDuration, itemsText, ringPositions, seriesText } from "./words";

const frameStub = (over: Partial<Parameters<typeof bindShareFrame>[0] & object> = {}) => ({
  shareShowing: () => false,
  readerShowing: () => false,
  goShare: vi.fn(),
  goLibrary: vi.fn(),
  library: () => [],
  windowFocused: () => true,
  ...over,
});

beforeEach(() => {
  localStorage.clear();
  resetShareClientForTests();
  for (const t of currentToasts()) dismiss(t.id);
});
afterEach(() => {
  removeFakeBridge();
  bindShareFrame(null);
  vi.useRealTimers();
});

describe("counting words", () => {
  it.each([
    [[{ kind: "volume" }, { kind: "volume" }], "2 volumes"],
    [[{ kind: "volume" }, { kind: "chapter" }], "1 volume and 1 chapter"],
    [[{ kind: "chapter" }, { kind: "chapter" }, { kind: "volume" }], "1 volume and 2 chapters"],
    [[{ kind: "other" }], "1 item"],
    [[], "0 items"],
  ])("%j reads %s", (items, words) => expect(itemsText(items)).toBe(words));

  it.each([
    [["A"], "A"],
    [["A", "A", "B"], "A, B"],
    [["A", "B", "C", "D"], "A, B +2"],
  ])("series of %j read %s", (names, words) =>
    expect(seriesText(names.map((series) => ({ series })))).toBe(words),
  );

  it.each([
    [15, "15 minutes"],
    [60, "1 hour"],
    [90, "1 hour"],
    [180, "3 hours"],
  ])("auto-off after %i minutes says %s", (m, words) => expect(autoOffDuration(m)).toBe(words));
});

describe("device map", () => {
  it("puts up to six peers on one ring at 40 %, the first at -55°", () => {
    const spots = ringPositions(3);
    expect(spots.every((s) => !s.inner && Math.abs(Math.hypot(s.x, s.y) - 0.4) < 1e-9)).toBe(true);
    expect(Math.atan2(spots[0]!.y, spots[0]!.x) * (180 / Math.PI)).toBeCloseTo(-55);
    expect(Math.atan2(spots[1]!.y, spots[1]!.x) * (180 / Math.PI)).toBeCloseTo(65);
  });
  it("sends every second of more than six peers to an inner ring half a step on", () => {
    const spots = ringPositions(8);
    expect(spots.map((s) => s.inner)).toEqual([false, true, false, true, false, true, false, true]);
    expect(Math.hypot(spots[1]!.x, spots[1]!.y)).toBeCloseTo(0.27);
    expect(Math.atan2(spots[1]!.y, spots[1]!.x) * (180 / Math.PI)).toBeCloseTo(-55 + 45 + 22.5);
  });
});

describe("history", () => {
  const transfer = (id: string, created: number, status = "done"): ShareTransfer => ({
    id,
    peer: "p",
    peer_name: "Den",
    items: [{ series: "S", kind: "volume", name: "S v01.cbz", size: 10 }],
    status,
    bytes: 10,
    total: 10,
    done: 1,
    count: 1,
    created,
  });

  it("keeps finished records only, newest first, at most 300: a new one drops the oldest", () => {
    for (let i = 1; i <= HISTORY_CAP; i++) recordSent(transfer(`t${i}`, 1000 + i));
    expect(shareHistory()).toHaveLength(HISTORY_CAP);
    recordSent(transfer("late", 5000));
    recordSent(transfer("busy", 6000, "sending"));
    const list = shareHistory();
    expect(list).toHaveLength(HISTORY_CAP);
    expect(list[0]!.id).toBe("out:late");
    expect(list.some((r) => r.id === "out:t1")).toBe(false);
    expect(list.some((r) => r.id === "out:busy")).toBe(false);
    expect(list[0]).toMatchObject({ dir: "sent", device: { name: "Den" }, delivered: 1, at: 5_000_000 });
  });
});

describe("sendWanted labels", () => {
  const item = (label: string, kind: "volume" | "chapter"): SendableItem => ({
    path: `/s/${label}`,
    series: "S",
    kind,
    name: `${label}.cbz`,
    label,
    size: 1,
  });
  const items = [
    item("S v01", "volume"),
    item("S Vol. 2", "volume"),
    item("Chapter 3", "chapter"),
    item("Ch 12.5", "chapter"),
  ];
  it.each([
    ["S Vol. 2", "S Vol. 2"],
    ["volume 1", "S v01"],
    ["Vol 2", "S Vol. 2"],
    ["v 2", "S Vol. 2"],
    ["chapter 3", "Chapter 3"],
    ["c12.5", "Ch 12.5"],
    ["Ch. 3", "Chapter 3"],
    ["Vol. 9", null],
    ["Extras", null],
  ])("%s picks %s", (label, want) => expect(wantedItem(items, label)?.label ?? null).toBe(want));
});

describe("frame handling", () => {
  const offer: ShareOffer = {
    id: "o1",
    from: { id: "dev-den", name: "Den PC", platform: "linux" },
    items: [1, 2, 3].map((n) => ({ series: "S", kind: "volume", name: `S v0${n}.cbz`, size: 5 })),
    status: "pending",
    received: [],
    skipped: [],
    bytes: 0,
    total: 15,
    created: 1,
    folders: [],
  };

  it("a trusted device's offer asks with Accept instead of letting its files in by itself", async () => {
    const { bridge, calls } = installFakeBridge({
      share_status: () => ({ running: true, id: "me" }),
      share_set_roots: () => null,
      share_respond: () => ({ ...offer, status: "accepted" }),
    });
    setTrusted("dev-den", "Den PC", true);
    bindShareFrame(frameStub());
    const stop = startShareFrame(() => {});
    await vi.waitFor(() => expect(calls.some((c) => c.cmd === "share_status")).toBe(true));
    bridge.emit("share:offer", offer);
    const toast = currentToasts().find((t) => t.message === "Den PC wants to send you 3 items.");
    expect(toast?.action?.label).toBe("Accept");
    expect(calls.some((c) => c.cmd === "share_respond")).toBe(false);
    toast!.action!.onClick();
    await vi.waitFor(() =>
      expect(currentToasts().some((t) => t.message === "Receiving 3 items from Den PC.")).toBe(true),
    );
    expect(calls.filter((c) => c.cmd === "share_respond")).toEqual([
      { cmd: "share_respond", args: { id: "o1", accept: true } },
    ]);
    stop();
  });

  it("an untrusted offer while the Share page shows makes no toast", async () => {
    const { bridge } = installFakeBridge({
      share_status: () => ({ running: true }),
      share_set_roots: () => null,
    });
    bindShareFrame(frameStub({ shareShowing: () => true }));
    const stop = startShareFrame(() => {});
    await Promise.resolve();
    bridge.emit("share:offer", offer);
    expect(currentToasts()).toEqual([]);
    stop();
  });

  it("auto-off waits while anything is in flight, then turns Share off with a toast saying how long", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    const accepted = { ...offer, status: "accepted" };
    let incoming: ShareOffer[] = [accepted];
    const { calls } = installFakeBridge({
      share_start: () => ({ running: true }),
      share_stop: () => ({ running: false }),
      share_transfers: () => [],
      share_incoming: () => incoming,
    });
    bindShareFrame(frameStub());
    localStorage.setItem("kavrel.share.autoOffMinutes", "15");
    await startShare("Desk");
    vi.setSystemTime(Date.now() + 16 * 60_000);
    await autoOffCheck();
    expect(calls.some((c) => c.cmd === "share_stop")).toBe(false);
    // The clock restarted: nothing happens until another 15 minutes pass.
    incoming = [];
    await autoOffCheck();
    expect(calls.some((c) => c.cmd === "share_stop")).toBe(false);
    vi.setSystemTime(Date.now() + 16 * 60_000);
    await autoOffCheck();
    expect(calls.some((c) => c.cmd === "share_stop")).toBe(true);
    expect(localStorage.getItem("kavrel.share.enabled")).toBe("0");
    expect(currentToasts().map((t) => [t.message, t.action?.label])).toEqual([
      ["Share turned off after 15 minutes without use.", "Turn on"],
    ]);
  });

  it.each([
    ["left on, and still resuming", "1", 1],
    ["off", null, 1],
  ])(
    '"Send to a device" right after start-up starts the node once when it was %s',
    async (_case, enabled, starts) => {
      if (enabled) localStorage.setItem("kavrel.share.enabled", enabled);
      let answer: (v: unknown) => void = () => {};
      const { calls } = installFakeBridge({
        // The start-up's own look at the node answers only when the test says so.
        share_start: () =>
          calls.filter((c) => c.cmd === "share_start").length === 1 && enabled
            ? new Promise((r) => (answer = r))
            : { running: true },
        share_status: () => new Promise((r) => (answer = () => r({ running: false }))),
        share_set_roots: () => null,
      });
      bindShareFrame(frameStub());
      const stop = startShareFrame(() => {});
      openShareWith({ path: "/lib/Moon Harbor", title: "Moon Harbor" }, [2]);
      openShareWith({ path: "/lib/Moon Harbor", title: "Moon Harbor" }, [2]);
      await vi.waitFor(() =>
        expect(calls.some((c) => c.cmd === (enabled ? "share_start" : "share_status"))).toBe(true),
      );
      answer({ running: true });
      await vi.waitFor(() => expect(shareRunning()).toBe(true));
      await new Promise((r) => setTimeout(r, 0));
      expect(calls.filter((c) => c.cmd === "share_start")).toHaveLength(starts);
      stop();
    },
  );

  it("starting outside the desktop shell fails with its own message", async () => {
    await expect(startShare()).rejects.toThrow("Kavrel Share needs the desktop app.");
  });
});
