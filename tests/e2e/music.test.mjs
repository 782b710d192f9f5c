// A music address from the core played in chromium's <audio>: it loads and seeks by byte ranges.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { untilPasses, launchBrowser, openApp, startTesthost } from "./support.mjs";

const MIB2 = 2 * 1024 * 1024;

let host;
let browser;
let music;
before(async () => {
  music = mkdtempSync(join(tmpdir(), "kavrel-e2e-music-"));
  // 30 s of 16-bit stereo PCM: about 5 MB, so the later half lies beyond the first 2 MiB answer.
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
      "sine=frequency=440:duration=30",
      "-ac",
      "2",
      "-ar",
      "44100",
      "-c:a",
      "pcm_s16le",
      join(music, "tone.wav"),
    ],
    { stdio: "inherit" },
  );
  assert.equal(made.status, 0, "ffmpeg could not make the fixture");
  host = await startTesthost();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
  if (music) rmSync(music, { recursive: true, force: true });
});

// Loads the address into an <audio>, then seeks near the end; resolves with what the element saw.
const loadAndSeek = (src) =>
  new Promise((resolve, reject) => {
    const audio = document.createElement("audio");
    audio.preload = "auto";
    const timer = setTimeout(() => reject(new Error("the audio did not load and seek in time")), 20000);
    audio.onerror = () => reject(new Error(`audio error ${audio.error?.code}`));
    audio.onloadedmetadata = () => {
      audio.currentTime = 27;
    };
    audio.onseeked = () => {
      clearTimeout(timer);
      resolve({ duration: audio.duration, time: audio.currentTime, readyState: audio.readyState });
    };
    audio.src = src;
    document.body.append(audio);
  });

test("a scanned track plays from its music address and seeks past 2 MiB", { timeout: 60000 }, async () => {
  const { page, errors } = await openApp(browser, host);
  const ranges = [];
  page.on("response", async (res) => {
    if (!res.url().includes("/scheme/music/")) return;
    const range = await res.request().headerValue("range");
    ranges.push({ range, status: res.status(), contentRange: res.headers()["content-range"] });
  });
  await page.goto(`${host.base}/`);

  const tracks = await page.evaluate(
    async (roots) => {
      await window.__kavrel.invoke("music_set_roots", { roots });
      return window.__kavrel.invoke("music_scan", { roots });
    },
    [music],
  );
  assert.equal(tracks.length, 1);
  assert.ok(tracks[0].src.startsWith(`${host.base}/scheme/music/?p=`), tracks[0].src);

  const seen = await page.evaluate(loadAndSeek, tracks[0].src);
  assert.ok(Math.abs(seen.duration - 30) < 0.5, `duration ${seen.duration}`);
  assert.ok(Math.abs(seen.time - 27) < 0.5, `time ${seen.time}`);
  assert.ok(seen.readyState >= 1);

  const size = statSync(join(music, "tone.wav")).size;
  // The response listener reads each request's headers asynchronously, so on a busy machine the
  // answer to the seek can be recorded a moment after the element has seeked.
  const lateOnes = () =>
    ranges.filter((r) => r.status === 206 && Number(/^bytes (\d+)-/.exec(r.contentRange ?? "")?.[1]) >= MIB2);
  await untilPasses(
    () => assert.ok(lateOnes().length > 0, `no answer beyond 2 MiB among ${JSON.stringify(ranges)}`),
    10000,
  );
  for (const r of ranges.filter((x) => x.status === 206)) {
    const [, start, end, total] = /^bytes (\d+)-(\d+)\/(\d+)$/.exec(r.contentRange).map(Number);
    assert.equal(total, size);
    assert.ok(end - start + 1 <= MIB2, r.contentRange);
  }
  assert.deepEqual(errors, []);
});
