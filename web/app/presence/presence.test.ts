import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import {
  buildActivity,
  type Clocks,
  coverForDiscord,
  createPresenceTracker,
  fitText,
  PRESENCE_DEFAULTS,
  presenceSettings,
  savePresenceSettings,
  type PresenceInput,
  type PresenceSettings,
} from "./presence";
import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";

const SITE = "https://kavrel.example";
const clocks: Clocks = { app: 100, series: 200, chapter: 300, idleSince: null };
const reading = (over: Partial<PresenceInput> = {}): PresenceInput => ({
  view: "reader",
  series: { title: "Blue Harbor", id: "s1", catalogId: "42", cover: "" },
  reader: { chapter_index: 2, chapter_label: "Chapter 12", page_index: 33, total_pages: 52 },
  volume: 3,
  activeDownloads: 0,
  collections: [],
  ...over,
});
const build = (over: Partial<PresenceSettings>, input: PresenceInput, c = clocks) =>
  buildActivity({ ...PRESENCE_DEFAULTS, ...over }, input, c, true, SITE);

beforeEach(() => localStorage.clear());

describe("texts", () => {
  it.each([
    ["  x ", "x\u2800"],
    ["", undefined],
    ["a".repeat(128), "a".repeat(128)],
    ["a".repeat(129), "a".repeat(127) + "…"],
  ])("fits %j", (text, fitted) => expect(fitText(text)).toBe(fitted));

  it("reads a series with volume, chapter and page, and the series clock", () => {
    expect(build({}, reading())).toEqual({
      details: "Reading Blue Harbor",
      state: "Vol. 3 · Chapter 12 · Page 34/52",
      timestamps: { start: 200 },
      assets: { large_image: "kavrel", large_text: "Kavrel" },
      type: 0,
      status_display_type: 0,
      buttons: [{ label: "Get Kavrel", url: SITE }],
    });
  });

  it.each([
    ["Vol. 3 Chapter 12", {}, "Vol. 3 Chapter 12 · Page 34/52"],
    ["volume 3 - 12", { progressFormat: "percent" as const }, "volume 3 - 12 · 65%"],
    ["Chapter 12", { progress: false }, undefined],
  ])("label %j with %j gives state %j", (label, over, state) => {
    const a = build(
      over,
      reading({ reader: { chapter_index: 2, chapter_label: label, page_index: 33, total_pages: 52 } }),
    );
    expect(a?.state).toBe(state);
  });

  it("a series with a one-letter title and the chapter clock", () => {
    const a = build(
      { timer: "chapter", activityType: "watching", statusShows: "details" },
      reading({ series: { title: "X" } }),
    );
    expect(a).toMatchObject({
      details: "Reading X",
      timestamps: { start: 300 },
      type: 3,
      status_display_type: 2,
    });
  });

  it("hides the title and cover of a series in the private collection", () => {
    const input = reading({
      series: { title: "Blue Harbor", catalogId: "42", cover: "https://s4.anilist.co/file/anilistcdn/a.jpg" },
      collections: [{ id: "c1", ids: [42] }],
    });
    const a = build({ hideCollection: "c1" }, input);
    expect(a).toMatchObject({
      details: "Reading manga",
      assets: { large_image: "kavrel", large_text: "Kavrel" },
    });
    const idle = build({ hideCollection: "c1" }, input, { ...clocks, idleSince: 900 });
    expect(idle).toMatchObject({ details: "Idle", state: "Paused reading", timestamps: { start: 900 } });
    expect(build({}, input, { ...clocks, idleSince: 900 })?.state).toBe("Paused on Blue Harbor");
  });

  it.each([
    ["library", {}, 0, "Browsing the library", undefined],
    ["series", {}, 0, "Looking at Blue Harbor", undefined],
    ["downloads", {}, 2, "Managing downloads", "2 downloads in progress"],
    ["downloads", {}, 1, "Managing downloads", "1 download in progress"],
    ["flows", { browsingText: " z " }, 0, "z\u2800", undefined],
    ["somewhere", {}, 0, "In Kavrel", undefined],
  ])("view %s %j with %i downloads: %j / %j", (view, over, n, details, state) => {
    const a = build(over, reading({ view, activeDownloads: n }));
    expect(a?.details).toBe(details);
    expect(a?.state).toBe(state);
    expect(a?.timestamps).toEqual({ start: 100 });
  });

  it("shows nothing when off, hidden or not browsing", () => {
    expect(build({ on: false }, reading())).toBeNull();
    expect(build({ browsing: false }, reading({ view: "library" }))).toBeNull();
    expect(buildActivity(PRESENCE_DEFAULTS, reading(), clocks, false, SITE)).toBeNull();
    expect(build({ timer: "off", button: false }, reading({ view: "library" }))).not.toHaveProperty(
      "timestamps",
    );
  });
});

describe("covers", () => {
  const anilist = "https://s4.anilist.co/file/anilistcdn/media/manga/cover/large/b1.jpg";
  it.each([
    [anilist, `${SITE}/api/covers/square?url=${encodeURIComponent(anilist)}`],
    [
      `/api/covers/image?url=${encodeURIComponent(anilist)}`,
      `${SITE}/api/covers/square?url=${encodeURIComponent(anilist)}`,
    ],
    ["/covers/own.jpg", `${SITE}/covers/own.jpg`],
    ["https://elsewhere.example/" + "a".repeat(300), undefined],
    ["//evil.example/x.jpg", undefined],
    ["http://plain.example/x.jpg", undefined],
    ["music://art", undefined],
  ])("%s", (cover, url) => expect(coverForDiscord(cover, SITE)).toBe(url));

  it("uses the cover only with the title", () => {
    const input = reading({ series: { title: "B", cover: anilist } });
    expect(build({}, input)?.assets).toMatchObject({ small_image: "kavrel", large_text: "B\u2800" });
    expect(build({ title: false }, input)?.assets).toEqual({ large_image: "kavrel", large_text: "Kavrel" });
  });
});

describe("settings", () => {
  it("merges the stored record over the defaults; an unreadable one gives the defaults", () => {
    localStorage.setItem("kavrel.discord", "{nope");
    expect(presenceSettings()).toEqual(PRESENCE_DEFAULTS);
    const seen = vi.fn();
    window.addEventListener("kavrel:discord-changed", seen);
    savePresenceSettings({ idle: false });
    expect(presenceSettings()).toEqual({ ...PRESENCE_DEFAULTS, idle: false });
    expect(seen).toHaveBeenCalledTimes(1);
  });
});

describe("sending", () => {
  afterEach(() => {
    removeFakeBridge();
    vi.useRealTimers();
  });

  it("sends the last of five quick page turns once, 1.5 s after it, and a clear at once", () => {
    vi.useFakeTimers();
    installFakeBridge({ discord_presence_status: () => ({ configured: true, connected: false }) });
    const sent: unknown[] = [];
    const tracker = createPresenceTracker((a) => sent.push(a));
    for (let p = 0; p < 5; p++) {
      tracker.track(
        reading({
          reader: { chapter_index: 2, chapter_label: "Chapter 12", page_index: p, total_pages: 52 },
        }),
      );
      vi.advanceTimersByTime(200);
    }
    vi.advanceTimersByTime(1299);
    expect(sent).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(sent).toHaveLength(1);
    expect(sent[0]).toMatchObject({ state: "Vol. 3 · Chapter 12 · Page 5/52" });
    savePresenceSettings({ browsing: false });
    tracker.track(reading({ view: "library" }));
    expect(sent).toHaveLength(2);
    expect(sent[1]).toBeNull();
    tracker.stop();
  });

  it("announces the first connection once per installation", () => {
    vi.useFakeTimers();
    installFakeBridge({ discord_presence_status: () => ({ configured: true, connected: true }) });
    const first = vi.fn();
    const run = async () => {
      const tracker = createPresenceTracker(() => {});
      tracker.track({ ...reading(), onFirstConnect: first } as PresenceInput);
      await vi.advanceTimersByTimeAsync(4100);
      tracker.stop();
    };
    return run()
      .then(run)
      .then(() => {
        expect(first).toHaveBeenCalledTimes(1);
        expect(localStorage.getItem("kavrel.discord.announced")).toBe("1");
      });
  });
});
