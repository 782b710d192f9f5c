import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { CatalogRecord } from "../app/catalog/match";
import { EMPTY_DOC, type CollectionsDoc } from "../app/model/collections";
import { readActivity } from "../app/notify/activity";
import type { RecentEntry } from "../app/model/progress";
import {
  avatarCrop,
  bannerCrop,
  GIF_BANNER_TOO_BIG,
  GIF_TOO_BIG,
  prepareAvatar,
  prepareBanner,
  type JpegEncoder,
} from "./profilePictures";
import { avatarSource, mascotForName, MASCOTS, safeImageUrl } from "./profileAvatars";
import { buildSnapshot, readingStreak } from "./profileSnapshot";
import { checkFollowNotices } from "./profileNotices";
import { PROFILE_UNEXPECTED, profileErrorMessage } from "./profileRecords";
import { ProfileService } from "./profile";
import { startPresence } from "./profilePresence";
import { mascotPicture } from "./mascots";

const DAY = 86_400_000;
const NOW = Date.UTC(2026, 11, 20, 12);

beforeEach(() => localStorage.clear());
afterEach(() => vi.useRealTimers());

describe("profile errors", () => {
  it.each([
    [new SyntaxError("Unexpected token < in JSON at position 0"), PROFILE_UNEXPECTED],
    [new Error("The string did not match the expected pattern."), PROFILE_UNEXPECTED],
    [new Error("Bad json body"), PROFILE_UNEXPECTED],
    [new Error("Username is taken"), "Username is taken"],
    [new Error("HTTP 500"), "HTTP 500"],
  ])("%s reads %j", (e, text) => expect(profileErrorMessage(e)).toBe(text));
});

describe("snapshot", () => {
  const catalog: CatalogRecord[] = [
    { id: 1, title: "Tide Atlas", chaps: 40, genres: ["Drama", "Adventure"] },
    { id: 2, title: "Glass Orchard", chaps: 0, genres: ["Drama"] },
    { id: 3, title: "Quiet Harbor", chaps: 12, genres: ["Romance"] },
    { id: 4, title: "Ember Parade", chaps: 9, genres: ["Drama"] },
  ];
  const entry = (title: string, read: number, daysAgo: number): RecentEntry => ({
    key: "t:" + title,
    title,
    read,
    chapterIndex: 0,
    updatedAt: NOW - daysAgo * DAY,
  });
  const snap = (progress: RecentEntry[], doc: Partial<CollectionsDoc> = {}, shared: string[] = []) =>
    buildSnapshot({ progress, catalog, collections: { ...EMPTY_DOC, ...doc }, log: {}, shared, now: NOW });

  it("drops a series read 31 days ago unless its status is reading, and finished series", () => {
    const progress = [
      entry("Tide Atlas", 5, 1),
      entry("Glass Orchard", 3, 31),
      entry("Loose Title", 2, 2),
      entry("Ember Parade", 9, 1),
    ];
    expect(snap(progress, { status: { 4: "completed" } }).reading).toEqual([
      { id: "1", title: "Tide Atlas", total: 40, read: 5, at: NOW - DAY },
      { title: "Loose Title", read: 2, at: NOW - 2 * DAY },
    ]);
    const kept = snap(progress, { status: { 2: "reading", 3: "reading" } }).reading;
    // Glass Orchard has no chapter count, so no total; Quiet Harbor is added with at 0.
    expect(kept.map((r) => [r.title, r.total, r.at])).toEqual([
      ["Tide Atlas", 40, NOW - DAY],
      ["Glass Orchard", undefined, NOW - 31 * DAY],
      ["Loose Title", undefined, NOW - 2 * DAY],
      ["Ember Parade", 9, NOW - DAY],
      ["Quiet Harbor", 12, 0],
    ]);
  });

  it("shares only the chosen collections' catalogue series and counts the stats", () => {
    const doc = {
      status: { 1: "reading", 3: "completed", 4: "reading" },
      collections: [
        { id: "c1", name: "Faves", ids: ["3", "99", "1"], createdAt: 0, updatedAt: 0 },
        { id: "c2", name: "Secret", ids: ["2"], createdAt: 0, updatedAt: 0 },
      ],
    };
    const s = buildSnapshot({
      progress: [entry("Tide Atlas", 5, 1), entry("Quiet Harbor", 12, 3)],
      catalog,
      collections: { ...EMPTY_DOC, ...doc },
      log: { "2026-12-19": { c: 30, t: [] } },
      shared: ["c1"],
      now: NOW,
    });
    expect(s.collections).toEqual([
      {
        id: "c1",
        name: "Faves",
        items: [
          { id: "3", title: "Quiet Harbor" },
          { id: "1", title: "Tide Atlas" },
        ],
      },
    ]);
    expect(s.stats).toEqual({
      completed: 1,
      reading: 2,
      chapters: 30,
      series: 2,
      genres: ["Drama", "Adventure", "Romance"],
    });
  });

  it("counts a streak ending today, or yesterday before today's reading", () => {
    const day = (n: number) => new Date(NOW - n * DAY).toISOString().slice(0, 10);
    const log = { [day(1)]: { c: 2, t: [] }, [day(2)]: { c: 1, t: [] }, [day(4)]: { c: 1, t: [] } };
    expect(readingStreak(log, NOW)).toBe(2);
    expect(readingStreak({ ...log, [day(0)]: { c: 1, t: [] } }, NOW)).toBe(3);
    expect(readingStreak({ [day(2)]: { c: 1, t: [] } }, NOW)).toBe(0);
  });
});

describe("pictures", () => {
  it.each([
    [3000, 1000, { width: 1500, height: 500, sw: 3000, sh: 1000, sx: 0, sy: 0 }],
    [1000, 1000, { width: 1000, height: 333, sw: 1000, sx: 0 }],
  ])("a %i×%i banner", (w, h, want) => expect(bannerCrop(w, h)).toMatchObject(want));

  it("cuts the photo to a centred square of at most 512", () => {
    expect(avatarCrop(2000, 1000)).toEqual({ sx: 500, sy: 0, sw: 1000, sh: 1000, width: 512, height: 512 });
    expect(avatarCrop(300, 400)).toMatchObject({ sy: 50, width: 300, height: 300 });
  });

  const gif = (size: number) => new File([new Uint8Array(size)], "a.gif", { type: "image/gif" });
  const encode: JpegEncoder = async (_f, crop) => `data:image/jpeg;${crop(600, 600).width}`;

  it("keeps a GIF photo of 4,000,000 bytes with a still and refuses one byte more", async () => {
    const body = await prepareAvatar(gif(4_000_000), encode);
    expect(body.image.startsWith("data:image/gif;base64,")).toBe(true);
    expect(body.still).toBe("data:image/jpeg;512");
    await expect(prepareAvatar(gif(4_000_001), encode)).rejects.toThrow(GIF_TOO_BIG);
    expect(await prepareAvatar(new File(["x"], "a.png", { type: "image/png" }), encode)).toEqual({
      image: "data:image/jpeg;512",
    });
  });

  it("sends a banner GIF unchanged up to 3,000,000 bytes", async () => {
    expect((await prepareBanner(gif(3_000_000), encode)).startsWith("data:image/gif")).toBe(true);
    await expect(prepareBanner(gif(3_000_001), encode)).rejects.toThrow(GIF_BANNER_TOO_BIG);
  });

  it("gives one name always the same mascot, and draws mascot addresses as the built-in picture", () => {
    expect(mascotForName("robin")).toBe(mascotForName("robin"));
    // h = ((97·31 + 98) mod 2^32) = 3105 → 3105 mod 16 = 1.
    expect(mascotForName("ab")).toBe(MASCOTS[1]!.id);
    expect(avatarSource(null, "ab")).toBe(mascotPicture("fox"));
    expect(avatarSource("https://svc.test/api/profile/mascot/frog.svg", "x")).toBe(mascotPicture("frog"));
    expect(avatarSource("https://cdn.test/a.jpg", "x")).toBe("https://cdn.test/a.jpg");
    expect(avatarSource("javascript:alert(1)", "ab")).toBe(mascotPicture("fox"));
    expect(safeImageUrl('https://x.test/a.png") no-repeat, url(evil')).toBeNull();
  });
});

describe("the service", () => {
  const me = (extra = {}) => ({ username: "robin", settings: { public: true }, badges: {}, ...extra });

  function service(request: (path: string, init?: RequestInit) => Promise<unknown>, version = "2.4.0") {
    return new ProfileService({
      request,
      catalog: () => [{ id: 1, title: "Tide Atlas" }],
      collections: () => EMPTY_DOC,
      version: () => version,
      device: async () => "dev-1",
    });
  }

  it("publishes 3 s after loading, 45 s after the last reading event, every 30 minutes, with the app's version", async () => {
    vi.useFakeTimers();
    const calls: { path: string; body: Record<string, unknown> | null }[] = [];
    const s = service(async (path, init) => {
      calls.push({ path, body: init?.body ? JSON.parse(String(init.body)) : null });
      return me();
    });
    s.setUser("u1");
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.map((c) => c.path)).toEqual(["/api/profile/me"]);
    await vi.advanceTimersByTimeAsync(2999);
    expect(calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toHaveLength(2);
    expect(calls[1]!.body).toMatchObject({
      version: "2.4.0",
      activity: { device: "dev-1" },
      milestones: { chapters: 0, completed: 0 },
    });
    expect(calls[1]!.body!.settings).toBeUndefined();
    s.schedule("reading");
    await vi.advanceTimersByTimeAsync(30_000);
    s.schedule("reading");
    await vi.advanceTimersByTimeAsync(44_999);
    expect(calls).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(1_800_000 - 75_000);
    expect(calls).toHaveLength(4);
    s.setUser(null);
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(calls).toHaveLength(4);
  });

  it("keeps the load failure as its error and sends nothing before the profile has loaded", async () => {
    const calls: string[] = [];
    const s = service(async (path) => {
      calls.push(path);
      throw new SyntaxError("Unexpected token");
    });
    s.setUser("u1");
    await vi.waitFor(() => expect(s.error).toBe(PROFILE_UNEXPECTED));
    await s.publishNow();
    expect(calls).toEqual(["/api/profile/me"]);
  });

  it("merges a settings change at once and sends only the change", async () => {
    const bodies: unknown[] = [];
    const s = service(async (_p, init) => {
      if (init?.body) bodies.push(JSON.parse(String(init.body)).settings);
      return me({ settings: { public: false, show_stats: true } });
    });
    s.setUser("u1");
    await vi.waitFor(() => expect(s.me).not.toBeNull());
    const done = s.updateSettings({ show_stats: true });
    expect(s.me!.settings.show_stats).toBe(true);
    await done;
    expect(bodies.at(-1)).toEqual({ show_stats: true });
  });
});

describe("presence", () => {
  it("beats at once and every 120 s, and skips while hidden with nothing read", () => {
    vi.useFakeTimers();
    const sent: unknown[] = [];
    let hidden = false;
    const request = async (_p: string, init?: RequestInit) => void sent.push(JSON.parse(String(init!.body)));
    const stop = startPresence({ reading: null, hidden: () => hidden, request });
    expect(sent).toEqual([{ reading: null }]);
    hidden = true;
    vi.advanceTimersByTime(120_000);
    expect(sent).toHaveLength(1);
    hidden = false;
    vi.advanceTimersByTime(120_000);
    expect(sent).toHaveLength(2);
    stop();
    hidden = true;
    const reading = { title: "Tide Atlas", id: "1" };
    const stop2 = startPresence({ reading, hidden: () => hidden, request });
    expect(sent.at(-1)).toEqual({ reading });
    stop2();
  });
});

describe("follow notices", () => {
  it("is silent on a device's first run and stores the service's time, then announces newest first", async () => {
    const toasts: string[] = [];
    const reload = vi.fn();
    const opened: string[] = [];
    let answer: unknown = { notices: [{ kind: "follow", username: "old", at: 500 }], now: 1000 };
    const deps = {
      request: async () => answer,
      openReader: (u: string) => opened.push(u),
      reloadProfile: reload,
      toast: (m: string, o: { action?: { onClick(): void } }) => {
        toasts.push(m);
        o.action?.onClick();
      },
    };
    expect(await checkFollowNotices(deps)).toBe(0);
    expect(localStorage.getItem("kavrel.follows.noticed")).toBe("1000");
    expect(toasts).toEqual([]);
    answer = {
      notices: [
        { kind: "friend", username: "kai", at: 3000 },
        { kind: "follow", username: "mo", at: 2000 },
      ],
      now: 3100,
    };
    expect(await checkFollowNotices(deps)).toBe(2);
    expect(toasts).toEqual(["kai followed you back. You're friends now. (+1 more in the bell)"]);
    expect(opened).toEqual(["kai"]);
    expect(reload).toHaveBeenCalledOnce();
    expect(localStorage.getItem("kavrel.follows.noticed")).toBe("3000");
    expect(readActivity().map((r) => [r.type, r.username])).toEqual([
      ["friended", "kai"],
      ["followed", "mo"],
    ]);
  });
});
