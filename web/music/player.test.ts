import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { resetDbForTests } from "../app/bridge/storage";
import { installFakeBridge, removeFakeBridge } from "../app/testing/fakeBridge";
import * as P from "./player";
import { getMusic, KEYS, libraryOf, resetMusicForTests, setMusic, type Track } from "./store";
import { resetYouTubeForTests } from "./youtube";

const track = (path: string, extra: Partial<Track> = {}): Track => ({
  path,
  src: `music://${path}`,
  art: "",
  title: path.split("/").pop()!,
  artist: "A",
  album: "B",
  album_artist: "",
  track: 0,
  disc: 0,
  duration: 12,
  mtime: 0,
  ...extra,
});

const flush = () => new Promise((r) => setTimeout(r, 0));

function fresh(storage: Record<string, unknown> = {}) {
  localStorage.clear();
  for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, JSON.stringify(v));
  resetMusicForTests();
  P.resetPlayerForTests();
  resetYouTubeForTests();
}

/** A library of the given tracks in the store, as a finished scan leaves it. */
function library(tracks: Track[]) {
  setMusic({ tracks, byPath: new Map(tracks.map((t) => [t.path, t])), loaded: true });
}

let time = 0;
beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
  resetDbForTests();
  vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(function (this: HTMLMediaElement) {
    this.dispatchEvent(new Event("play"));
    return Promise.resolve();
  });
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(function (this: HTMLMediaElement) {
    this.dispatchEvent(new Event("pause"));
  });
  vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => {});
  time = 0;
  Object.defineProperty(HTMLMediaElement.prototype, "currentTime", {
    configurable: true,
    get: () => time,
    set: (v: number) => void (time = v),
  });
  fresh();
});
afterEach(() => {
  removeFakeBridge();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("start and scan", () => {
  it("with no folders is loaded at once and scans nothing", async () => {
    const { calls } = installFakeBridge({ opds_set_music_state: () => null });
    await P.startMusic();
    expect(getMusic().loaded).toBe(true);
    expect(calls.map((c) => c.cmd)).not.toContain("music_scan");
  });

  it("drops a restored current track the scan no longer finds, and keeps one record per file", async () => {
    fresh({
      [KEYS.folders]: ["/m", "/m/sub"],
      [KEYS.session]: { queue: ["/m/gone.wav", "/m/sub/a.wav"], index: 0, time: 3 },
    });
    const a = track("/m/sub/a.wav");
    installFakeBridge({
      music_set_roots: () => null,
      // Overlapping folders: the same file comes back twice.
      music_scan: () => [a, track("/m/b.wav"), { ...a, title: "later" }],
      opds_set_music_state: () => null,
    });
    await P.startMusic();
    await flush();
    const s = getMusic();
    expect(s.tracks.map((t) => t.path).sort()).toEqual(["/m/b.wav", "/m/sub/a.wav"]);
    expect(s.byPath.get("/m/sub/a.wav")?.title).toBe("later");
    expect(s.queue).toEqual(["/m/sub/a.wav"]);
    expect(s.index).toBe(-1);
  });

  it("orders the library by artist, album, disc, track and title", () => {
    const list = libraryOf([
      track("/3", { artist: "b", album: "x", track: 1 }),
      track("/2", { artist: "a", album: "y", disc: 2, track: 1 }),
      track("/1", { artist: "A", album: "y", disc: 1, track: 9 }),
      track("/0", { artist: "", album_artist: "a", album: "x" }),
    ]);
    expect(list.map((t) => t.path)).toEqual(["/0", "/1", "/2", "/3"]);
  });
});

describe("the queue", () => {
  const tracks = [track("/m/1.wav"), track("/m/2.wav"), track("/m/3.wav")];

  it("at the end with repeat off stops at entry 0, loaded and paused; a manual next wraps", () => {
    library(tracks);
    P.playTracks(tracks, 2);
    const [el] = P.audioElements();
    el.dispatchEvent(new Event("ended"));
    expect(getMusic()).toMatchObject({ index: 0, playing: false });
    expect(el.getAttribute("src")).toBe("music:///m/1.wav");

    P.playAt(2);
    P.next();
    expect(getMusic()).toMatchObject({ index: 0, playing: true });
  });

  it.each([
    [2, 0],
    [4, 1],
  ])("previous %i s into the second entry goes to entry %i", (at, expected) => {
    library(tracks);
    P.playTracks(tracks, 1);
    time = at;
    P.previous();
    expect(getMusic().index).toBe(expected);
  });

  it("shuffle off brings back the earlier order with the same current entry", () => {
    const many = Array.from({ length: 20 }, (_, i) => track(`/m/${i}.wav`));
    library(many);
    P.playTracks(many, 5);
    P.toggleShuffle();
    expect(getMusic().queue[0]).toBe("/m/5.wav");
    expect(getMusic().queue).not.toEqual(many.map((t) => t.path));
    P.toggleShuffle();
    expect(getMusic().queue).toEqual(many.map((t) => t.path));
    expect(getMusic().index).toBe(5);
  });

  it("removing the current entry is refused; removing one before it moves the index", () => {
    library(tracks);
    P.playTracks(tracks, 1);
    P.removeFromQueue(1);
    expect(getMusic().queue).toHaveLength(3);
    P.removeFromQueue(0);
    expect(getMusic()).toMatchObject({ queue: ["/m/2.wav", "/m/3.wav"], index: 0 });
  });

  it("a queue over 3,000 entries is not kept for the next run", () => {
    const keys = Array.from({ length: 3001 }, (_, i) => `/m/${i}.wav`);
    library(keys.map((k) => track(k)));
    P.playTracks(keys);
    expect(JSON.parse(localStorage.getItem(KEYS.session)!)).toEqual({});
    P.removeFromQueue(3000);
    expect(JSON.parse(localStorage.getItem(KEYS.session)!).queue).toHaveLength(3000);
  });
});

describe("crossfade", () => {
  it.each([
    ["off", 7.5, false],
    ["off", 8.5, true],
    ["one", 11.5, false],
  ] as const)("repeat %s at %f s of 12 s with 6 s set: fades %s", (repeat, at, fades) => {
    const tracks = [track("/m/1.wav"), track("/m/2.wav")];
    library(tracks);
    setMusic({ crossfade: 6, repeat });
    P.playTracks(tracks);
    const [a, b] = P.audioElements();
    setMusic({ duration: 12 });
    time = at;
    a.dispatchEvent(new Event("timeupdate"));
    // The window is min(6, 12 / 3) = 4 s before the end.
    expect(getMusic().index).toBe(fades ? 1 : 0);
    expect(b.getAttribute("src")).toBe(fades ? "music:///m/2.wav" : null);
  });
});

describe("folders", () => {
  it.each([
    ["a local track in the removed folder", "/m/1.wav", []],
    ["a YouTube entry", "yt:aaaaaaaaaaa", ["yt:aaaaaaaaaaa"]],
  ])("removing a folder while %s plays leaves the queue %j", async (_, key, queue) => {
    fresh({ [KEYS.folders]: ["/m", "/n"] });
    installFakeBridge({
      music_set_roots: () => null,
      music_scan: () => [],
      opds_set_music_state: () => null,
    });
    const yt = track("yt:aaaaaaaaaaa", { source: "youtube", ytId: "aaaaaaaaaaa", src: "" });
    library([track("/m/1.wav")]);
    setMusic({ yt: new Map([[yt.path, yt]]), queue: [key], index: 0 });
    await P.removeMusicFolder("/m");
    expect(getMusic().queue).toEqual(queue);
    expect(getMusic().index).toBe(queue.length ? 0 : -1);
  });

  it("a track inside a kept folder keeps playing (Windows separators too)", async () => {
    fresh({ [KEYS.folders]: ["C:\\music", "D:\\x"] });
    installFakeBridge({
      music_set_roots: () => null,
      music_scan: () => [track("C:\\music\\a.wav")],
      opds_set_music_state: () => null,
    });
    library([track("C:\\music\\a.wav")]);
    setMusic({ queue: ["C:\\music\\a.wav"], index: 0 });
    await P.removeMusicFolder("D:\\x");
    expect(getMusic().queue).toEqual(["C:\\music\\a.wav"]);
  });
});

describe("playlists and favourites", () => {
  it("adds only what is not yet in a playlist and answers how many", () => {
    const id = P.createPlaylist("  ", ["/a", "/b", "/a"]);
    expect(getMusic().playlists[0]).toMatchObject({ name: "New playlist", paths: ["/a", "/b"] });
    expect(P.addToPlaylist(id, ["/b", "/a"])).toBe(0);
    expect(P.addToPlaylist(id, ["/c", "/a"])).toBe(1);
    expect(P.addToPlaylist("nope", ["/d"])).toBe(0);
    P.toggleFavorite("/a");
    P.toggleFavorite("/b");
    expect(getMusic().favorites).toEqual(["/b", "/a"]);
    expect(JSON.parse(localStorage.getItem(KEYS.lists)!).playlists[0].paths).toEqual(["/a", "/b", "/c"]);
  });
});

describe("remote control", () => {
  it("ignores a volume that is not a number but still pushes the state", async () => {
    const { bridge, calls } = installFakeBridge({ opds_set_music_state: () => null });
    await P.startMusic();
    const before = calls.filter((c) => c.cmd === "opds_set_music_state").length;
    bridge.emit("music:command", { action: "volume", value: "abc" });
    expect(getMusic().volume).toBe(0.8);
    expect(calls.filter((c) => c.cmd === "opds_set_music_state").length).toBe(before + 1);
    bridge.emit("music:command", { action: "volume", value: 0.25 });
    expect(getMusic().volume).toBe(0.25);
  });

  it("leaves out art a remote device cannot load", () => {
    library([track("/m/1.wav", { art: "music://art" }), track("/m/2.wav", { art: "https://x/a.jpg" })]);
    setMusic({ queue: ["/m/1.wav", "/m/2.wav"], index: 0 });
    const r = P.musicRemoteState()!;
    expect(r.track!.art).toBe("");
    expect(r.upNext).toEqual([{ title: "2.wav", artist: "A", art: "https://x/a.jpg" }]);
    expect(P.musicRemoteState(getMusic(), false)).toBeNull();
  });
});
