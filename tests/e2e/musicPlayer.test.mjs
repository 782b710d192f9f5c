// The music player through the real core: WAV tones in two overlapping folders chosen through the
// host's folder chooser, played through the music scheme; YouTube through the real local player
// page with a stub IFrame API, search and oEmbed on a loopback fake; Discord presence into a fake
// IPC socket in the host's runtime folder.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { createServer as createNetServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { makeReadingLibrary } from "./readingLibrary.mjs";
import {
  untilPasses,
  launchBrowser,
  openLibrary,
  settleAnimations,
  startTesthost,
  until,
} from "./support.mjs";

const shots = process.env.KAVREL_E2E_SHOTS || join(tmpdir(), "kavrel-e2e-shots");
const APP_ID = "1234567890123456789";

// The IFrame API stand-in: ids starting "bad" fail with 150; the list "slow" never answers.
const STUB = `
window.YT = { Player: function (el, opts) {
  var state = -1, t = 0, id = "", list = opts.playerVars && opts.playerVars.list;
  function set(s) { state = s; setTimeout(function () { opts.events.onStateChange && opts.events.onStateChange({ data: s }); }, 10); }
  this.getCurrentTime = function () { return t; };
  this.getDuration = function () { return 200; };
  this.getVideoData = function () { return { video_id: id, title: "Stub " + id, author: "Stub channel" }; };
  this.loadVideoById = function (o) { id = o.videoId; t = o.startSeconds || 0;
    if (id.indexOf("bad") === 0) setTimeout(function () { opts.events.onError({ data: 150 }); }, 50); else set(1); };
  this.cueVideoById = function (o) { id = o.videoId; set(5); };
  this.pauseVideo = function () { set(2); };
  this.playVideo = function () { set(1); };
  this.stopVideo = function () {};
  this.seekTo = function (s) { t = s; };
  this.setVolume = function () {};
  this.mute = function () {};
  this.unMute = function () {};
  this.getPlaylist = function () { return list === "PLgood" ? ["vidAAAAAAAA", "vidBBBBBBBB"] : []; };
  this.destroy = function () {};
  setTimeout(function () { opts.events.onReady && opts.events.onReady({ target: this }); }, 0);
} };
setTimeout(function () { window.onYouTubeIframeAPIReady(); }, 0);
`;

let host, browser, music, reading, youtube, discord, runtime;
const frames = [];
const seen = { search: [], oembed: [] };

const listen = (server) => new Promise((r) => server.listen(0, "127.0.0.1", () => r(server.address().port)));

function tone(file, seconds, freq) {
  const made = spawnSync(
    "ffmpeg",
    [
      "-nostdin",
      "-loglevel",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      `sine=frequency=${freq}:duration=${seconds}`,
      "-ac",
      "1",
      "-ar",
      "8000",
      "-c:a",
      "pcm_s16le",
      "-metadata",
      `title=Tone ${freq}`,
      "-metadata",
      "artist=Test Band",
      "-metadata",
      "album=Tones",
      file,
    ],
    { stdio: "inherit" },
  );
  assert.equal(made.status, 0, "ffmpeg could not make the fixture");
}

/** Discord's local socket: answers the handshake and every frame, and records the activities. */
function fakeDiscord(path) {
  const server = createNetServer((sock) => {
    let buf = Buffer.alloc(0);
    sock.on("data", (d) => {
      buf = Buffer.concat([buf, d]);
      while (buf.length >= 8) {
        const op = buf.readUInt32LE(0);
        const len = buf.readUInt32LE(4);
        if (buf.length < 8 + len) break;
        const body = JSON.parse(buf.subarray(8, 8 + len).toString("utf8"));
        buf = buf.subarray(8 + len);
        if (op === 1) frames.push(body);
        const reply = Buffer.from(
          JSON.stringify(
            op === 0 ? { cmd: "DISPATCH", evt: "READY" } : { cmd: body.cmd, evt: null, nonce: body.nonce },
          ),
        );
        const head = Buffer.alloc(8);
        head.writeUInt32LE(1, 0);
        head.writeUInt32LE(reply.length, 4);
        sock.write(Buffer.concat([head, reply]));
      }
    });
    sock.on("error", () => {});
  });
  return new Promise((r) => server.listen(path, () => r(server)));
}

before(async () => {
  music = mkdtempSync(join(tmpdir(), "kavrel-e2e-musicplayer-"));
  mkdirSync(join(music, "inner"));
  tone(join(music, "a-first.wav"), 12, 440);
  tone(join(music, "inner", "b-second.wav"), 12, 660);
  // Not audio at all, with an audio name: the element refuses it.
  spawnSync("sh", ["-c", `head -c 4000 /dev/urandom > '${join(music, "inner", "c-broken.wav")}'`]);
  reading = await makeReadingLibrary();
  youtube = createServer((req, res) => {
    const url = new URL(req.url, "http://x");
    if (url.pathname === "/iframe_api") {
      res.writeHead(200, { "Content-Type": "text/javascript" });
      res.end(STUB);
    } else if (url.pathname === "/oembed") {
      const target = url.searchParams.get("url");
      seen.oembed.push(target);
      if (target.includes("badBBBBBBBB") && target.includes("unlisted")) {
        res.writeHead(404);
        return res.end();
      }
      const v = /v=([\w-]+)/.exec(target)?.[1];
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(
        JSON.stringify(
          v
            ? { title: `<b>Video ${v}</b>`, author_name: "Chan" }
            : { title: "Good list", author_name: "Lister" },
        ),
      );
    } else if (url.pathname === "/youtubei/v1/search") {
      let body = "";
      req.on("data", (d) => (body += d));
      req.on("end", () => {
        seen.search.push(JSON.parse(body).query);
        res.writeHead(200, { "Content-Type": "application/json" });
        res.end(
          JSON.stringify({
            contents: {
              twoColumnSearchResultsRenderer: {
                primaryContents: {
                  sectionListRenderer: {
                    contents: [
                      {
                        itemSectionRenderer: {
                          contents: [
                            {
                              videoRenderer: {
                                videoId: "vidCCCCCCCC",
                                title: { runs: [{ text: "Found song" }] },
                                ownerText: { runs: [{ text: "Finder" }] },
                                lengthText: { simpleText: "3:05" },
                              },
                            },
                          ],
                        },
                      },
                    ],
                  },
                },
              },
            },
          }),
        );
      });
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  const ytPort = await listen(youtube);
  runtime = mkdtempSync(join(tmpdir(), "kavrel-e2e-runtime-"));
  discord = await fakeDiscord(join(runtime, "discord-ipc-0"));
  host = await startTesthost({
    testMode: true,
    args: ["--service", `youtube-web=http://127.0.0.1:${ytPort}`],
    deployment: { discordApplicationId: APP_ID },
    env: { XDG_RUNTIME_DIR: runtime },
  });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
  youtube?.close();
  discord?.close();
  reading?.remove();
  for (const d of [music, runtime]) if (d) rmSync(d, { recursive: true, force: true });
});

async function shot(page, name) {
  await settleAnimations(page);
  await page.screenshot({ path: join(shots, `${name}.png`) });
}

const both = async (page, name) => {
  for (const theme of ["dark", "light"]) {
    await page.evaluate((t) => document.documentElement.setAttribute("data-theme", t), theme);
    await shot(page, `${name}-${theme}`);
  }
};

/** A song row's play button, found by its tooltip. */
const song = (scope, title) => scope.locator(`.mp-song[title="Play ${title.replace(/"/g, '\\"')}"]`);

// YouTube's thumbnails, answered here: the machine has no way out.
const THUMB = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
  "base64",
);
const thumbnails = (page) =>
  page.route(/^https:\/\/i\.ytimg\.com\//, (r) =>
    r.fulfill({ status: 200, contentType: "image/png", body: THUMB }),
  );

/** The player page takes commands only from the app's own origins, a localhost one among them. */
const onLocalhost = (h) => ({ ...h, base: h.base.replace("127.0.0.1", "localhost") });

const store = (page) =>
  page.evaluate(() => {
    const a = [...document.querySelectorAll("audio")];
    return a.map((x) => ({
      src: x.getAttribute("src"),
      volume: x.volume,
      paused: x.paused,
      time: x.currentTime,
    }));
  });

test(
  "local music: folders, play, seek, next, crossfade, the title bar and the pill",
  { timeout: 120000 },
  async () => {
    const { page, clean } = await openLibrary(browser, host, reading.root, { waitFor: "Harbor Lights" });
    const bar = page.locator(".mp-tb");
    await bar.getByRole("button", { name: "Open the music player" }).waitFor();
    await untilPasses(async () =>
      assert.equal(
        await bar.getByRole("button", { name: "Open the music player" }).getAttribute("title"),
        "Set up Music",
      ),
    );
    await bar.getByRole("button", { name: "Open the music player" }).click();
    const panel = page.getByRole("dialog", { name: "Music" });
    await panel.getByText("Your music while you read").waitFor();
    await both(page, "music-setup");

    // Two overlapping folders: the inner files are listed once.
    await host.chooseNext(music);
    await panel.getByRole("button", { name: "Choose music folders" }).click();
    await panel.getByRole("tab", { name: "Your music folders" }).click();
    await host.chooseNext(join(music, "inner"));
    await panel.getByRole("button", { name: "Add folders" }).click();
    await panel.getByRole("button", { name: "Stop playing music from inner" }).waitFor();
    await panel.getByRole("tab", { name: "Songs" }).click();
    await until(async () => (await panel.locator(".mp-rows .mp-song").count()) === 3, "three songs", 20000);

    await song(panel, "Tone 440").click();
    await until(
      async () => (await store(page)).some((a) => a.src && !a.paused && a.time > 0.3),
      "the first tone playing",
    );
    await both(page, "music-panel-songs");

    // Seek, then next; the next track plays from its start.
    await page.evaluate(() => {
      const el = document.querySelector(".mp-seek");
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      set.call(el, "5");
      el.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await until(async () => (await store(page)).some((a) => !a.paused && a.time >= 5), "the seek to 5 s");
    await panel.getByRole("button", { name: "Next", exact: true }).click();
    await panel.locator(".mp-now-title", { hasText: "Tone 660" }).waitFor();

    // The broken file: the player says so and stays put.
    await panel.getByRole("button", { name: "Next", exact: true }).click();
    await panel.getByText("This file can't be played here.").waitFor({ timeout: 10000 });

    // Crossfade: 3 s before the end of a 12 s tone, the second element starts and the volumes cross.
    await song(panel, "Tone 440").click();
    await page.evaluate(() => {
      const el = [...document.querySelectorAll("audio")].find((a) => !a.paused);
      el.currentTime = 8.5;
    });
    const crossed = await until(
      async () => {
        const els = await store(page);
        const playing = els.filter((a) => a.src && !a.paused);
        return playing.length === 2 && playing.some((a) => a.volume > 0.05 && a.volume < 0.75)
          ? playing
          : null;
      },
      "two elements fading",
      15000,
    );
    assert.equal(crossed.length, 2);
    await panel.locator(".mp-now-title", { hasText: "Tone 660" }).waitFor();

    // Up next, albums, playlists and folders, with their texts.
    for (const tab of ["Up next", "Albums", "Playlists"]) {
      await panel.getByRole("tab", { name: tab }).click();
      await both(page, `music-panel-${tab.toLowerCase().replace(/ /g, "-")}`);
    }
    await panel.getByRole("button", { name: /^Favorites/ }).click();
    await panel.getByText("Press the heart on a song or a YouTube video to keep it here.").waitFor();
    await panel.getByRole("button", { name: "All playlists" }).click();
    await panel.getByRole("tab", { name: "Songs" }).click();
    await panel.getByRole("button", { name: "Add “Tone 440” to a playlist" }).click();
    await page.getByRole("dialog", { name: "Add to a playlist" }).getByLabel("Playlist name").fill("Evening");
    await page
      .getByRole("dialog", { name: "Add to a playlist" })
      .getByRole("button", { name: "Create" })
      .click();
    await panel.getByText("Added to “Evening”.").waitFor();
    await panel.getByRole("button", { name: "Add “Tone 440” to a playlist" }).click();
    await page.getByRole("dialog", { name: "Add to a playlist" }).getByText("Already in it").waitFor();
    await page
      .getByRole("dialog", { name: "Add to a playlist" })
      .getByRole("button", { name: "Cancel" })
      .click();
    await panel.getByRole("tab", { name: "Your music folders" }).click();
    await panel
      .getByText("You can pick several folders at once. Removing one never deletes your files.")
      .waitFor();
    await both(page, "music-panel-folders");

    // Escape closes the panel and gives the focus back to the opener.
    await panel.getByRole("tab", { name: "Your music folders" }).focus();
    await page.keyboard.press("Escape");
    await panel.waitFor({ state: "detached" });
    await untilPasses(async () =>
      assert.equal(
        await page.evaluate(() => document.activeElement?.getAttribute("aria-label")),
        "Open the music player",
      ),
    );
    await both(page, "music-titlebar");

    // The floating pill: dragged, moved by keys, put back by a double-click.
    await bar.getByRole("button", { name: "Open the music player" }).click();
    await panel.getByRole("button", { name: "Float the player over the page" }).click();
    const pill = page.locator(".mp-float");
    await pill.waitFor();
    await page.keyboard.press("Escape");
    await both(page, "music-pill");
    const grip = pill.getByRole("button", { name: "Move the music player" });
    const box0 = await pill.boundingBox();
    await grip.focus();
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("Shift+ArrowUp");
    // Each move is drawn a moment after its key.
    const box1 = await untilPasses(async () => {
      const box = await pill.boundingBox();
      assert.equal(Math.round(box.x - box0.x), 16);
      assert.equal(Math.round(box0.y - box.y), 64);
      return box;
    });
    // Into the lower right quarter, then shrunk: its lower right corner stays.
    const g = await grip.boundingBox();
    await page.mouse.move(g.x + 4, g.y + 4);
    await page.mouse.down();
    await page.mouse.move(g.x + 700, g.y - 10, { steps: 5 });
    await page.mouse.up();
    const dragged = await untilPasses(async () => {
      const box = await pill.boundingBox();
      assert.ok(box.x > box1.x + 600, `the drag moved it to ${box.x}`);
      return box;
    });
    await pill.getByRole("button", { name: "Make the music player smaller" }).click();
    await untilPasses(async () => {
      const disc = await page.locator(".mp-float.mini").boundingBox();
      assert.equal(Math.round(disc.x + disc.width), Math.round(dragged.x + dragged.width));
      assert.equal(Math.round(disc.y + disc.height), Math.round(dragged.y + dragged.height));
    });
    await both(page, "music-disc");
    await page.locator(".mp-disc").click();
    await pill.getByRole("button", { name: "Move the music player" }).dblclick();
    // Home is 16 px in from the page's lower left corner, beside the rail.
    const vp = page.viewportSize();
    const rail = await page.locator(".kav-rail").boundingBox();
    await untilPasses(async () => {
      const home = await pill.boundingBox();
      assert.deepEqual(
        [Math.round(home.x - rail.x - rail.width), Math.round(vp.height - home.y - home.height)],
        [16, 16],
      );
    });
    clean();
  },
);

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

test("Discord: reading sends the series and page; quick turns send once", { timeout: 90000 }, async () => {
  const { page, clean } = await openLibrary(browser, host, reading.root, { waitFor: "Harbor Lights" });
  await page.getByRole("button", { name: "Harbor Lights", exact: true }).first().click();
  await page.getByRole("button", { name: "Read", exact: true }).click();
  const reads = () => frames.filter((f) => f.args?.activity?.details === "Reading Harbor Lights");
  // The reader's first page may reach the frame after the series does: wait for the one with the page.
  const first = await until(
    () => reads().find((f) => f.args.activity.state),
    "an activity on the fake socket",
    25000,
  );
  assert.equal(first.cmd, "SET_ACTIVITY");
  assert.match(first.args.activity.state, /Page 1\/6$/);
  const notice = page.locator(".kav-toast", { hasText: "Discord Rich Presence is on" });
  await notice.waitFor({ timeout: 15000 });
  // Its action is pressed after the turns, later than its 10 s on a busy machine: the pointer
  // rests on it, which holds it.
  await notice.hover();
  const before = reads().length;
  // The reader drops a turn that comes while it is still opening a page, so each press waits for
  // its page before the next one goes.
  const counter = page.locator("[data-testid=reader-counter]");
  // When each page showed, on the page's own clock, which is the one the 1.5 s wait runs on (the
  // test's presses reach the page late by a varying amount on a busy machine).
  await page.evaluate(() => {
    const shown = (window.__shownAt = []);
    const el = document.querySelector("[data-testid=reader-counter]");
    new MutationObserver(() => shown.push([el.textContent, performance.now()])).observe(el, {
      childList: true,
      characterData: true,
      subtree: true,
    });
  });
  for (let i = 0; i < 5; i++) {
    await page.keyboard.press("ArrowRight");
    await page.waitForFunction(
      (want) => document.querySelector("[data-testid=reader-counter]")?.textContent?.startsWith(want),
      `${Math.min(6, i + 2)}/`,
    );
  }
  // The last page's send comes after any a turn before it made.
  await until(
    () => reads().length > before && /Page 6\/6$/.test(reads().at(-1).args.activity.state ?? ""),
    "the last page sent",
    15000,
  );
  // The core sends the current activity again every minute; an activity the same as the one
  // before it is that refresh, not a send of the page.
  const after = reads()
    .slice(before - 1)
    .filter(
      (f, i, all) => i > 0 && JSON.stringify(f.args.activity) !== JSON.stringify(all[i - 1].args.activity),
    );
  // Turns closer together than the 1.5 s wait send once; a busy machine that held a page back
  // longer than about that may send once more.
  const firstShown = new Map();
  for (const [text, at] of await page.evaluate(() => window.__shownAt))
    if (!firstShown.has(text)) firstShown.set(text, at);
  const times = [...firstShown.values()];
  const stalls = times.slice(1).filter((t, i) => t - times[i] > 1200).length;
  assert.ok(
    after.length >= 1 && after.length <= 1 + stalls,
    JSON.stringify({ sent: after.map((f) => f.args.activity.state), stalls, times }),
  );
  // The page the turns ended on is what was sent last.
  const [, shown, total] = /(\d+)\s*\/\s*(\d+)/.exec(await counter.textContent());
  assert.equal(shown, "6");
  assert.ok(
    after.at(-1).args.activity.state.endsWith(`Page ${shown}/${total}`),
    after.at(-1).args.activity.state,
  );

  // The notice's action opens the Discord section: its preview and the connection line.
  await notice.getByRole("button", { name: "Settings" }).click();
  const section = page.locator("#settings-discord");
  await section.getByText("Connected to Discord.").waitFor({ timeout: 10000 });
  await section.getByText("Reading Harbor Lights").waitFor();
  await section.scrollIntoViewIfNeeded();
  await both(page, "discord-settings");
  clean();

  // A build without an application id says so; the Music card lists the folders.
  const bare = await openLibrary(
    browser,
    { ...host, deployment: { ...host.deployment, discordApplicationId: "" } },
    reading.root,
    {
      waitFor: "Harbor Lights",
      storage: { "kavrel.music.folders": JSON.stringify([music]) },
    },
  );
  await bare.page.getByRole("button", { name: "Settings", exact: true }).first().click();
  await bare.page.getByRole("tab", { name: "Sharing & system" }).click();
  // Said only once presence is asked for: left at its default it stays quiet.
  const noId = bare.page.getByText(
    "This build of Kavrel has no Discord application ID, so presence can't connect.",
  );
  const presenceSwitch = bare.page.getByRole("switch", { name: "Show what I'm doing on Discord" });
  await presenceSwitch.waitFor();
  assert.equal(await noId.count(), 0);
  await presenceSwitch.click();
  await presenceSwitch.click();
  await noId.waitFor();
  await bare.page.getByRole("button", { name: "Plugins", exact: true }).first().click();
  const card = bare.page.locator(".plg-card", { hasText: "Your music while you read" });
  await card.getByText("3 songs in 1 folder. The player sits in the top bar.").waitFor({ timeout: 15000 });
  await card.getByRole("button", { name: `Stop playing music from ${music}` }).waitFor();
  await card.scrollIntoViewIfNeeded();
  await both(bare.page, "music-plugin-card");
  bare.clean();
});
