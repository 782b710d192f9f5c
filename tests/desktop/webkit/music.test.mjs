// The music player in the real window: a folder of WAV tones (stored as the music folder) is
// scanned by the core, and the title-bar player starts the first tone through the music scheme.
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { makeLibrary } from "./library.mjs";
import { assert, startKavrel } from "./support.mjs";

let lib;
let music;
let app;
before(async () => {
  lib = await makeLibrary();
  music = mkdtempSync(join(tmpdir(), "kavrel-webkit-music-"));
  // The first tone is large (96 kHz stereo, 32-bit: 768 kB a second, 30 MB), so a seek into it
  // needs more than one 2 MiB stretch of the file.
  const tones = [
    ["one.wav", 440, 40, ["-ac", "2", "-ar", "96000", "-c:a", "pcm_s32le"]],
    ["two.wav", 660, 20, ["-ac", "1", "-ar", "8000", "-c:a", "pcm_s16le"]],
  ];
  for (const [name, freq, seconds, format] of tones) {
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
        ...format,
        "-metadata",
        `title=Tone ${freq}`,
        "-metadata",
        "artist=Desk Band",
        join(music, name),
      ],
      { stdio: "inherit" },
    );
    assert.equal(made.status, 0, "ffmpeg could not make the fixture");
  }
  // A folder cover, so the tracks' art goes through the same loopback road.
  const cover = spawnSync(
    "ffmpeg",
    [
      "-nostdin",
      "-loglevel",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      "color=c=0x2a7fff:s=64x64",
      "-frames:v",
      "1",
      join(music, "cover.png"),
    ],
    { stdio: "inherit" },
  );
  assert.equal(cover.status, 0, "ffmpeg could not make the cover");
  app = await startKavrel({
    library: lib.root,
    storage: { "kavrel.music.folders": JSON.stringify([music]) },
  });
});
after(async () => {
  await app?.stop();
  lib?.remove();
  if (music) rmSync(music, { recursive: true, force: true });
});

// What the audio elements are doing, for a failure's message.
const elementStates = () =>
  app.evaluate(() =>
    JSON.stringify(
      [...document.querySelectorAll("audio.mp-audio")].map((a) => ({
        src: a.getAttribute("src") ? "set" : "",
        time: a.currentTime,
        ready: a.readyState,
        network: a.networkState,
        paused: a.paused,
        error: a.error?.code ?? 0,
      })),
    ),
  );
const orStates = async (promise) => {
  try {
    return await promise;
  } catch (e) {
    throw new Error(`${e.message}; the elements: ${await elementStates()}`, { cause: e });
  }
};

const current = () => {
  const a = [...document.querySelectorAll("audio.mp-audio")].find((x) => x.getAttribute("src"));
  return a ? { src: a.src, time: a.currentTime, error: a.error?.code ?? 0 } : null;
};

test("the title-bar player starts a scanned tone", { timeout: 120000 }, async () => {
  // The scan is done once the title bar's play button is enabled.
  const playButton = await app.waitFor(
    () => {
      const b = document.querySelector('.mp-tb button[aria-label="Play your music"]');
      return b && !b.disabled ? b : null;
    },
    { timeout: 30000, what: "the title-bar player with a scanned library" },
  );
  await app.screenshot("titlebar-idle");
  await app.click(playButton);
  const loaded = await app.waitFor(current, { timeout: 15000, what: "the tone's address in the player" });
  // The shell's loopback form of the music scheme, behind its 128-bit secret.
  assert.match(loaded.src, /^http:\/\/127\.0\.0\.1:\d+\/[A-Za-z0-9_-]{22}\/\?p=/);
  assert.equal(
    await app.evaluate(() => document.querySelector(".mp-tb .mp-tb-title")?.textContent),
    "Tone 440",
  );
  const art = await app.waitFor(
    () => {
      const img = document.querySelector(".mp-tb .mp-art img");
      return img && img.complete ? { src: img.src, width: img.naturalWidth } : null;
    },
    { what: "the cover in the title bar" },
  );
  assert.match(art.src, /^http:\/\/127\.0\.0\.1:\d+\/[A-Za-z0-9_-]{22}\/\?p=.*&art=1$/);
  assert.equal(art.width, 64);
  await app.click('.mp-tb button[aria-label="Open the music player"]');
  await app.find('.mp-panel[aria-label="Music"] .mp-now-title');
  await app.screenshot("panel");
});

// The window's media backend plays no custom scheme: the element gets the music server's loopback
// address, and the tone's time moves on without a media error.
test("the tone plays in the window", { timeout: 60000 }, async () => {
  const played = await orStates(
    app.waitFor(
      () => {
        const a = [...document.querySelectorAll("audio.mp-audio")].find((x) => x.getAttribute("src"));
        return a && (a.currentTime > 0.5 || a.error)
          ? { time: a.currentTime, error: a.error?.code ?? 0 }
          : null;
      },
      { timeout: 30000, what: "the tone playing" },
    ),
  );
  assert.equal(played.error, 0, `the element failed with code ${played.error}`);
  await app.screenshot("playing");

  // A seek far past what was loaded, then on beyond the first 2 MiB (2.7 s) after it: the web view
  // asks once for the rest of the file and does not ask again when an answer ends early.
  await app.evaluate(() => {
    const a = [...document.querySelectorAll("audio.mp-audio")].find((x) => x.getAttribute("src"));
    a.currentTime = 25;
  });
  const sought = await orStates(
    app.waitFor(
      () => {
        const a = [...document.querySelectorAll("audio.mp-audio")].find((x) => x.getAttribute("src"));
        return a && (a.currentTime > 28.5 || a.error)
          ? { time: a.currentTime, error: a.error?.code ?? 0 }
          : null;
      },
      { timeout: 20000, what: "the tone playing after the seek" },
    ),
  );
  assert.equal(sought.error, 0, `the element failed with code ${sought.error} after the seek`);
  await app.screenshot("sought");

  // Music reaches the page only through media elements: the policy refuses a fetch of a music
  // address, and the loopback answers carry no cross-origin header, so the page cannot read them.
  const reads = await app.evaluate(async () => {
    const a = [...document.querySelectorAll("audio.mp-audio")].find((x) => x.getAttribute("src"));
    const tryFetch = (url) =>
      fetch(url).then(
        (r) => `read ${r.status}`,
        () => "refused",
      );
    return {
      scheme: await tryFetch("music://localhost/" + new URL(a.src).search),
      loopback: await tryFetch(a.src),
    };
  });
  assert.deepEqual(reads, { scheme: "refused", loopback: "refused" });
});
