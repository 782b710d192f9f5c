import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installFakeBridge, removeFakeBridge } from "../app/testing/fakeBridge";
import * as P from "./player";
import { formatTime, getMusic, resetMusicForTests, setMusic } from "./store";
import * as Y from "./youtube";

describe("parseYouTubeLink", () => {
  const id = "dQw4w9WgXcQ";
  it.each([
    [id, { videoId: id }],
    [`https://www.youtube.com/watch?v=${id}`, { videoId: id }],
    [`youtu.be/${id}?t=3`, { videoId: id }],
    [`https://youtube.com/shorts/${id}`, { videoId: id }],
    [`HTTPS://music.youtube.com/watch?v=${id}&feature=share`, { videoId: id }],
    [`https://www.youtube-nocookie.com/embed/${id}`, { videoId: id }],
    [`https://m.youtube.com/watch?v=${id}&list=RDdQw4w9WgXcQ`, { videoId: id }],
    [`https://www.youtube.com/watch?v=${id}&list=PL123`, { videoId: id, listId: "PL123" }],
    ["https://www.youtube.com/playlist?list=PL123", { listId: "PL123" }],
    ["dQw4w9WgXc", null],
    [`https://vimeo.com/watch?v=${id}`, null],
    ["https://www.youtube.com/watch?v=short", null],
    ["not a link at all", null],
  ])("%s", (text, expected) => {
    expect(Y.parseYouTubeLink(text)).toEqual(expected);
  });
});

it.each([
  [0, "0:00"],
  [-4, "0:00"],
  [Number.NaN, "0:00"],
  [65.9, "1:05"],
  [3600, "1:00:00"],
  [3725, "1:02:05"],
])("formats %f s as %s", (s, text) => expect(formatTime(s)).toBe(text));

describe("player errors", () => {
  const ids = ["aaaaaaaaaaa", "bbbbbbbbbbb", "ccccccccccc"];
  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
    resetMusicForTests();
    P.resetPlayerForTests();
    Y.resetYouTubeForTests();
    vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
    vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => {});
    // The page never answers here: only the messages below drive the player.
    installFakeBridge({ youtube_embed_url: () => "http://127.0.0.1:9/player" });
    setMusic({ yt: new Map(ids.map((id) => [`yt:${id}`, Y.youtubeTrack(id)])) });
  });
  afterEach(() => {
    removeFakeBridge();
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  it("marks the entry, skips to the next playable one after 2 s, and takes one error per load", () => {
    P.playTracks(ids.map((id) => `yt:${id}`));
    Y.handlePlayerMessage({ type: "error", code: 150 });
    Y.handlePlayerMessage({ type: "error", code: 2 });
    const s = getMusic();
    expect(s.error).toBe(
      "That video is private, removed, or its owner doesn't allow playing it outside YouTube.",
    );
    expect(s.unavailable.has("yt:aaaaaaaaaaa")).toBe(true);
    vi.advanceTimersByTime(1900);
    expect(getMusic().index).toBe(0);
    vi.advanceTimersByTime(200);
    expect(getMusic().index).toBe(1);
  });

  it("a pause cancels the pending skip; repeat one stops at once", () => {
    P.playTracks(ids.map((id) => `yt:${id}`));
    Y.handlePlayerMessage({ type: "error", code: 5 });
    P.pause();
    vi.advanceTimersByTime(3000);
    expect(getMusic().index).toBe(0);

    setMusic({ repeat: "one" });
    P.playAt(1);
    Y.handlePlayerMessage({ type: "error", code: 100 });
    vi.advanceTimersByTime(3000);
    expect(getMusic()).toMatchObject({ index: 1, error: "This video was removed or is private." });
  });

  it("a queue whose entries all fail says none can be played", () => {
    P.playTracks(ids.slice(0, 2).map((id) => `yt:${id}`));
    Y.handlePlayerMessage({ type: "error", code: 101 });
    vi.advanceTimersByTime(2000);
    Y.handlePlayerMessage({ type: "error", code: 999 });
    expect(getMusic().error).toBe("None of the songs in the queue can be played here.");
  });
});

describe("saved entries", () => {
  beforeEach(() => {
    localStorage.clear();
    resetMusicForTests();
  });

  it("forgetting a playlist keeps its videos that are favourites or in a playlist", () => {
    const tracks = ["aaaaaaaaaaa", "bbbbbbbbbbb", "ccccccccccc"].map((id) => Y.youtubeTrack(id));
    Y.saveYouTubeEntry(
      {
        kind: "playlist",
        key: "ytl:PL1",
        listId: "PL1",
        title: "L",
        author: "",
        art: "",
        paths: tracks.map((t) => t.path),
      },
      tracks,
    );
    P.toggleFavorite("yt:aaaaaaaaaaa");
    P.createPlaylist("Mine", ["yt:bbbbbbbbbbb"]);
    Y.forgetYouTubeEntry("ytl:PL1");
    expect([...getMusic().yt.keys()].sort()).toEqual(["yt:aaaaaaaaaaa", "yt:bbbbbbbbbbb"]);
    expect(getMusic().ytSaved).toEqual([]);
  });
});
