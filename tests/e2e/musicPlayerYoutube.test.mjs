// The music player's YouTube side through the real local player page with a stub IFrame API,
// search and oEmbed on a loopback fake.
import assert from "node:assert/strict";
import { test } from "node:test";

import { openLibrary, until } from "./support.mjs";
import {
  both,
  browser,
  host,
  onLocalhost,
  reading,
  seen,
  song,
  startMusicPlayer,
  thumbnails,
} from "./musicPlayerSupport.mjs";

startMusicPlayer();

test(
  "YouTube: a link plays through the player page, errors skip, playlists and search",
  { timeout: 120000 },
  async () => {
    const { page, clean } = await openLibrary(browser, onLocalhost(host), reading.root, {
      waitFor: "Harbor Lights",
      storage: { "kavrel.music.dock": "titlebar" },
    });
    await thumbnails(page);
    const open = page.locator(".mp-tb").getByRole("button", { name: "Open the music player" });
    await open.click();
    const panel = page.getByRole("dialog", { name: "Music" });
    // Nothing set up: the search box is in the setup view; the first video switches to the full panel.
    const box = panel.getByLabel("Search YouTube or paste a link");
    await box.fill("https://youtu.be/vidAAAAAAAA");
    await panel.getByRole("button", { name: "Add", exact: true }).click();
    // The title comes from oEmbed and shows as text, markup and all.
    await panel.locator(".mp-now-title", { hasText: "<b>Video vidAAAAAAAA</b>" }).waitFor({ timeout: 15000 });
    await until(
      () => page.evaluate(() => document.querySelector(".yt-host")?.classList.contains("shown")),
      "the video in the panel",
    );
    await both(page, "music-panel-youtube");
    // Closing the panel moves the video into the tile.
    await page.keyboard.press("Escape");
    const tile = page.getByRole("region", { name: "YouTube video" });
    await tile.waitFor();
    await both(page, "music-video-tile");
    await tile.getByRole("button", { name: "Pause and hide the video" }).click();
    await tile.waitFor({ state: "detached" });

    // A failing video (150) at the end of the queue: the error shows and nothing moves on; with
    // repeat all, trying it again skips to the first entry 2 s later.
    await page.locator(".mp-tb").getByRole("button", { name: "Play", exact: true }).click();
    await tile.waitFor();
    await open.click();
    await panel.getByRole("tab", { name: "YouTube" }).click();
    await box.fill("https://www.youtube.com/watch?v=badAAAAAAAA");
    await panel.getByRole("button", { name: "Add", exact: true }).click();
    await panel.getByText("The video is at the end of the queue.").waitFor();
    await panel.getByRole("tab", { name: "Up next" }).click();
    await song(panel, "<b>Video badAAAAAAAA</b>").click();
    const refused = "That video is private, removed, or its owner doesn't allow playing it outside YouTube.";
    await panel.locator(".mp-error", { hasText: refused }).waitFor();
    await panel.getByRole("button", { name: "Repeat off" }).click();
    const failedAt = Date.now();
    await panel.locator(".mp-song", { hasText: "Can't be played here" }).click();
    await panel.locator(".mp-now-title", { hasText: "<b>Video vidAAAAAAAA</b>" }).waitFor({ timeout: 15000 });
    assert.ok(Date.now() - failedAt > 1800, "the skip waited 2 s");

    // A playlist link: read through the page, titles from oEmbed.
    await panel.getByRole("tab", { name: "YouTube" }).click();
    await box.fill("https://www.youtube.com/playlist?list=PLgood");
    await panel.getByRole("button", { name: "Add", exact: true }).click();
    await panel.getByText("“Good list” (2 videos) is at the end of the queue.").waitFor({ timeout: 20000 });
    await panel.getByText("Playlist · Lister · 2 videos").waitFor();
    // One whose expansion never answers: the page gives up after its 15 s.
    await box.fill("https://www.youtube.com/playlist?list=PLslow");
    await panel.getByRole("button", { name: "Add", exact: true }).click();
    await panel.getByText("Reading the playlist…").waitFor();
    await panel.getByText("YouTube didn't answer. Try again.").waitFor({ timeout: 25000 });

    // A search: results replace the saved list; Escape clears them.
    await box.fill("found");
    await panel.getByRole("button", { name: "Search", exact: true }).click();
    await song(panel, "Found song").waitFor();
    assert.deepEqual(seen.search, ["found"]);
    await box.press("Escape");
    await panel.getByText("Playlist · Lister · 2 videos").waitFor();
    clean();
  },
);

test("YouTube: a queue of two failing videos ends with none playable", { timeout: 60000 }, async () => {
  const yt = (id) => ({
    path: `yt:${id}`,
    src: "",
    art: "",
    title: `Clip ${id}`,
    artist: "",
    album: "",
    album_artist: "",
    track: 0,
    disc: 0,
    duration: 0,
    mtime: 0,
    source: "youtube",
    ytId: id,
  });
  const tracks = { "yt:badAAAAAAAA": yt("badAAAAAAAA"), "yt:badBBBBBBBB": yt("badBBBBBBBB") };
  const { page, clean } = await openLibrary(browser, onLocalhost(host), reading.root, {
    waitFor: "Harbor Lights",
    storage: {
      "kavrel.music.youtube": JSON.stringify({
        items: Object.keys(tracks).map((k) => ({ kind: "video", key: k, path: k })),
        tracks,
      }),
      "kavrel.music.session": JSON.stringify({ queue: Object.keys(tracks), index: 0, time: 0 }),
    },
  });
  await page.locator(".mp-tb").getByRole("button", { name: "Open the music player" }).click();
  const panel = page.getByRole("dialog", { name: "Music" });
  // The restored queue: the first fails, the skip reaches the second 2 s later, which fails too.
  await panel.getByRole("button", { name: "Play", exact: true }).click();
  await panel.getByText("None of the songs in the queue can be played here.").waitFor({ timeout: 25000 });
  clean();
});
