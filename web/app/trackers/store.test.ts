import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { dispatchAppEvent } from "../bridge/appEvents";
import { writeSecret } from "../bridge/secrets";
import { type Entry, type Media, type MediaWithEntry } from "./common";
import { TrackerError } from "./core";
import {
  openTrackerPage,
  resetTrackerStoreForTests,
  sendQueue,
  setCollectionsBridge,
  setTrackerCatalog,
  setTrackerLibrary,
  startTrackers,
  trackerClient,
  trackerConnecting,
  trackerState,
} from "./store";
import { previewImport } from "./importList";

const media = (id: number, title: string, chapters = 0): Media => ({
  id,
  title,
  subtitle: "",
  titles: [title],
  cover: "",
  coverLarge: "",
  status: "releasing",
  chapters,
  volumes: 0,
  format: "manga",
  novel: false,
  year: 2020,
  adult: false,
  url: "",
});
const entry = (progress: number): Entry => ({
  status: "reading",
  progress,
  volumes: 0,
  score: 0,
  startedAt: { year: 2020, month: 1, day: 1 },
  completedAt: null,
});

async function signIn(site: "kitsu" | "anilist") {
  localStorage.setItem(
    `kavrel.${site}.auth`,
    JSON.stringify({ expiresAt: null, user: { id: 1, name: "me", avatar: "", url: "" } }),
  );
  await writeSecret(`kavrel.${site}.auth.token`, "t");
  resetTrackerStoreForTests();
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("switches", () => {
  it("an old AniList switch that was off keeps AniList off", () => {
    localStorage.setItem("kavrel.plugins.anilist", "0");
    resetTrackerStoreForTests();
    expect(trackerState().sites.anilist.on).toBe(false);
    expect(trackerState().sites.kitsu.on).toBe(true);
  });
});

describe("automatic sending", () => {
  const series = [1, 2, 3, 4, 5].map((i) => ({ id: `s${i}`, title: `Series ${i}`, read: 3, chapters: 10 }));
  const keys = series.map((s) => `t:series-${s.id.slice(1)}`);

  it("a busy answer on the third of five sends two, keeps three and tries again 90 s later", async () => {
    localStorage.setItem("kavrel.kitsu.queue", JSON.stringify(keys));
    localStorage.setItem(
      "kavrel.kitsu.links",
      JSON.stringify(
        Object.fromEntries(keys.map((k, i) => [k, { id: i + 1, title: "", how: "manual", at: 1 }])),
      ),
    );
    await signIn("kitsu");
    setTrackerLibrary(series);
    const client = trackerClient("kitsu");
    const entries = vi.spyOn(client, "getEntries").mockImplementation(async (ids) => {
      return new Map<string, MediaWithEntry>(
        ids.map((id) => [String(id), { media: media(Number(id), `Series ${id}`), entry: entry(0) }]),
      );
    });
    let calls = 0;
    vi.spyOn(client, "save").mockImplementation(async (_id, patch) => {
      if (++calls === 3) throw new TrackerError("Kitsu is busy. Kavrel will try again in a minute.", 429);
      return { ...entry(0), ...patch } as Entry;
    });
    vi.useFakeTimers();
    await sendQueue("kitsu");
    expect(JSON.parse(localStorage.getItem("kavrel.kitsu.queue")!)).toEqual(keys.slice(2));
    expect(trackerState().sites.kitsu.lastSync).toMatchObject({
      sent: 2,
      error: "Kitsu is busy. Kavrel will try again in a minute.",
    });
    expect(Object.keys(JSON.parse(localStorage.getItem("kavrel.kitsu.sent")!))).toEqual(keys.slice(0, 2));
    await vi.advanceTimersByTimeAsync(89_000);
    expect(entries).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(entries).toHaveBeenCalledTimes(2);
  });

  it("reading queues a series; progress merged from the account does not", async () => {
    await signIn("kitsu");
    const one = { id: "a", title: "Alpha", read: 0, chapters: 10 };
    setTrackerLibrary([one]);
    const stop = startTrackers();
    localStorage.setItem("kavrel.progress", JSON.stringify({ "t:alpha": { read: 4 } }));
    dispatchAppEvent("kavrel:progress-synced");
    dispatchAppEvent("kavrel:progress-changed");
    expect(localStorage.getItem("kavrel.kitsu.queue")).toBeNull();
    localStorage.setItem("kavrel.progress", JSON.stringify({ "t:alpha": { read: 5 } }));
    dispatchAppEvent("kavrel:progress-changed");
    expect(JSON.parse(localStorage.getItem("kavrel.kitsu.queue")!)).toEqual(["t:alpha"]);
    stop();
  });
});

describe("import", () => {
  it("moves progress forward, sets new statuses and leaves a list already in a collection alone", async () => {
    await signIn("anilist");
    setTrackerLibrary([{ id: "a", title: "Salt Road", read: 2, chapters: 10 }]);
    setTrackerCatalog([{ id: "c1", title: "Salt Road" }]);
    setCollectionsBridge({
      data: () => ({ status: {}, collections: [{ name: " faves ", ids: ["c1"] }] }),
      apply: () => {},
    });
    const listed = {
      ...media(31, "Salt Road", 10),
      status: "reading" as const,
      progress: 5,
      volumes: 0,
      mediaStatus: "releasing" as const,
      mediaVolumes: 0,
      updatedAt: 0,
      lists: ["Faves", "Later"],
    };
    const p = await previewImport("anilist", { at: 1, userId: 1, entries: [listed] });
    expect(p.progress).toMatchObject([
      { key: "t:salt-road", from: 2, to: 5, label: "ch. 5", estimated: true },
    ]);
    expect(p.statuses).toMatchObject([{ id: "c1", to: "reading", from: null, kind: "new" }]);
    expect(p.lists).toEqual([{ name: "Later", ids: ["c1"], exists: false }]);
    expect(p.size).toBe(1);
  });
});

describe("site pages", () => {
  it("opens only web addresses a site gives", () => {
    const opened: string[] = [];
    resetTrackerStoreForTests((url) => opened.push(url));
    expect(openTrackerPage("javascript:alert(1)")).toBe(false);
    expect(openTrackerPage("https://anilist.co/manga/1")).toBe(true);
    expect(opened).toEqual(["https://anilist.co/manga/1"]);
  });
});

describe("sign-in failures", () => {
  afterEach(() => vi.restoreAllMocks());

  it("a sign-in whose user check gets no answer shows the site's text, the system's words apart, until the next message", async () => {
    const refused = "url not allowed on the configured scope: https://graphql.anilist.invalid/";
    vi.spyOn(window, "fetch").mockRejectedValue(new TypeError(refused));
    localStorage.setItem("kavrel.anilist.pending", JSON.stringify({ state: "s1", at: Date.now() }));
    expect(trackerClient("anilist").handleUrl("kavrel://anilist-auth#access_token=tok&state=s1")).toBe(true);
    await trackerConnecting("anilist");
    expect(trackerState().sites.anilist).toMatchObject({
      auth: null,
      error: "Can't reach AniList. Check your connection.",
      errorDetail: refused,
    });
    trackerClient("anilist").handleUrl("kavrel://anilist-auth#access_token=tok&state=other");
    expect(trackerState().sites.anilist).toMatchObject({
      error: "AniList didn't connect. Try again.",
      errorDetail: "",
    });
  });
});
