// What the music player files share: the real core with WAV tones in two overlapping folders, a
// loopback YouTube fake (a stub IFrame API, search and oEmbed) and a fake Discord IPC socket in the
// host's runtime folder.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { createServer as createNetServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before } from "node:test";

import { makeReadingLibrary } from "./readingLibrary.mjs";
import { launchBrowser, settleAnimations, startTesthost } from "./support.mjs";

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

export let host, browser, music, reading, youtube, discord, runtime;
export const frames = [];
export const seen = { search: [], oembed: [] };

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

/** The fakes, the test host and the browser, started before the calling file's tests. */
export function startMusicPlayer() {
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
}

async function shot(page, name) {
  await settleAnimations(page);
  await page.screenshot({ path: join(shots, `${name}.png`) });
}

export const both = async (page, name) => {
  for (const theme of ["dark", "light"]) {
    await page.evaluate((t) => document.documentElement.setAttribute("data-theme", t), theme);
    await shot(page, `${name}-${theme}`);
  }
};

/** A song row's play button, found by its tooltip. */
export const song = (scope, title) => scope.locator(`.mp-song[title="Play ${title.replace(/"/g, '\\"')}"]`);

// YouTube's thumbnails, answered here: the machine has no way out.
const THUMB = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
  "base64",
);
export const thumbnails = (page) =>
  page.route(/^https:\/\/i\.ytimg\.com\//, (r) =>
    r.fulfill({ status: 200, contentType: "image/png", body: THUMB }),
  );

/** The player page takes commands only from the app's own origins, a localhost one among them. */
export const onLocalhost = (h) => ({ ...h, base: h.base.replace("127.0.0.1", "localhost") });

export const store = (page) =>
  page.evaluate(() => {
    const a = [...document.querySelectorAll("audio")];
    return a.map((x) => ({
      src: x.getAttribute("src"),
      volume: x.volume,
      paused: x.paused,
      time: x.currentTime,
    }));
  });
