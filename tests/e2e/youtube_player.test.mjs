// The loopback YouTube player page, framed by a parent page at http://localhost:PORT, driving a
// stub of YouTube's IFrame API served by a fake YouTube host.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, test } from "node:test";

import { launchBrowser, startTesthost } from "./support.mjs";

// The main player is ready once the player page has had its first message (so a command sent
// first is always one sent before ready), helpers after 300 ms; records every call and every
// message the page received; playlists by list id: "good" hands over ids after a while, "blocked"
// reports error 150. This listener is added after the page's own, so it hears a message once the
// page has dealt with it.
const STUB = `
window.__calls = [];
window.__seen = [];
var firstMessage = null;
window.addEventListener("message", function (e) {
  window.__seen.push(e.data);
  var f = firstMessage; firstMessage = null; if (f) setTimeout(f, 0);
});
function whenReady(list, f) {
  if (list) setTimeout(f, 300);
  else if (window.__seen.length) setTimeout(f, 0);
  else firstMessage = f;
}
window.YT = { Player: function (el, opts) {
  var self = this, t = 0, state = -1, list = opts.playerVars && opts.playerVars.list;
  function rec(n, a) { window.__calls.push([n].concat(a || [])); }
  function set(s) { state = s; setTimeout(function () { opts.events.onStateChange({ data: s }); }, 10); }
  this.getCurrentTime = function () { return t; };
  this.getDuration = function () { return 200; };
  this.getVideoData = function () { return { video_id: "vid", title: "Title", author: "Chan" }; };
  this.loadVideoById = function (o) { rec("loadVideoById", [o.videoId, o.startSeconds]); t = o.startSeconds; set(1); };
  this.cueVideoById = function (o) { rec("cueVideoById", [o.videoId, o.startSeconds]); set(5); };
  this.pauseVideo = function () { rec("pauseVideo"); set(2); };
  this.playVideo = function () { rec("playVideo"); set(1); };
  this.stopVideo = function () { rec("stopVideo"); };
  this.seekTo = function (s, ahead) { rec("seekTo", [s, ahead]); t = s; };
  this.setVolume = function (v) { rec("setVolume", [v]); };
  this.mute = function () { rec("mute"); };
  this.unMute = function () { rec("unMute"); };
  var ids = [];
  this.getPlaylist = function () { return ids; };
  this.destroy = function () { rec("destroy", [list]); };
  whenReady(list, function () {
    opts.events.onReady({});
    if (!list) window.__ready = true;
    if (list === "good") setTimeout(function () { ids = ["a1", "a2"]; }, 500);
    if (list === "blocked") setTimeout(function () { opts.events.onError({ data: 150 }); }, 100);
  });
} };
setTimeout(function () { window.onYouTubeIframeAPIReady(); }, 0);
`;

let youtube, parent, host, browser, playerUrl;

const listen = (server) => new Promise((r) => server.listen(0, "127.0.0.1", () => r(server.address().port)));

before(async () => {
  youtube = createServer((req, res) => {
    if (req.url === "/iframe_api") {
      res.writeHead(200, { "Content-Type": "text/javascript" });
      res.end(STUB);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  const ytPort = await listen(youtube);
  host = await startTesthost({ args: ["--service", `youtube-web=http://127.0.0.1:${ytPort}`] });
  playerUrl = await host.call("youtube_embed_url");
  parent = createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/html" });
    res.end(`<!doctype html><body><iframe id="p" src="${playerUrl}"></iframe>
<iframe id="sib" srcdoc="<p>sibling</p>"></iframe>
<script>
window.msgs = [];
window.addEventListener("message", (e) => { if (e.source === document.getElementById("p").contentWindow) window.msgs.push(e.data); });
window.send = (m) => document.getElementById("p").contentWindow.postMessage(m, "*");
// Runs in the sibling's own realm, so the sibling is the sender.
window.sendFromSibling = (m) => document.getElementById("sib").contentWindow.eval("parent.frames[0].postMessage(" + JSON.stringify(m) + ", '*')");
</script></body>`);
  });
  await listen(parent);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
  youtube?.close();
  parent?.close();
});

async function openParent(origin) {
  const page = await browser.newPage();
  await page.goto(`${origin}:${parent.address().port}/`);
  await page.waitForFunction(
    () => document.getElementById("p").contentWindow && document.readyState === "complete",
  );
  return page;
}

const playerFrame = (page) => page.frame({ url: /\/player$/ });
const waitFor = (page, pred, arg) => page.waitForFunction(pred, arg, { timeout: 10000 });

test(
  "commands before ready run after ready; seeks while paused each answer time",
  { timeout: 40000 },
  async () => {
    const page = await openParent("http://localhost");
    await page.evaluate(() => window.send({ cmd: "load", id: "vid", start: 12, autoplay: true }));
    // The player posts the state, its meta and its time one after the other: the first four are read
    // once they are all in.
    await waitFor(page, () => window.msgs.some((m) => m.type === "meta") && window.msgs.length >= 4);
    const types = await page.evaluate(() => window.msgs.map((m) => m.type));
    assert.equal(types[0], "ready");
    assert.deepEqual(types.slice(1, 4), ["state", "meta", "time"]);
    const meta = await page.evaluate(() => window.msgs.find((m) => m.type === "meta"));
    assert.deepEqual(meta, { type: "meta", id: "vid", title: "Title", author: "Chan" });

    await page.evaluate(() => window.send({ cmd: "pause" }));
    // The pause posts its state and then its time: both are in before the list is emptied.
    await waitFor(page, () => {
      const at = window.msgs.findIndex((m) => m.type === "state" && m.state === 2);
      return at >= 0 && window.msgs.slice(at).some((m) => m.type === "time");
    });
    await page.evaluate(() => {
      window.msgs.length = 0;
      for (const t of [30, 31, 32]) window.send({ cmd: "seek", t });
    });
    await waitFor(page, () => window.msgs.filter((m) => m.type === "time").length === 3);
    // Paused, no ticker adds more. A ticker would post on its own 500 ms beat and nothing the player
    // sends later would come after it, so this one check keeps a short window.
    await new Promise((r) => setTimeout(r, 700));
    const times = await page.evaluate(() => window.msgs.filter((m) => m.type === "time"));
    assert.deepEqual(
      times,
      [30, 31, 32].map((t) => ({ type: "time", t, d: 200 })),
    );
    const calls = await playerFrame(page).evaluate(() => window.__calls.filter((c) => c[0] === "seekTo"));
    assert.deepEqual(calls, [
      ["seekTo", 30, true],
      ["seekTo", 31, true],
      ["seekTo", 32, true],
    ]);
    await page.close();
  },
);

test("messages from another window or another origin are ignored", { timeout: 40000 }, async () => {
  const page = await openParent("http://localhost");
  await page.evaluate(() => window.send({ cmd: "hello" }));
  await waitFor(page, () => window.msgs.some((m) => m.type === "ready"));
  await page.evaluate(() => {
    window.sendFromSibling({ cmd: "volume", v: 0.5 });
    window.send({ cmd: "volume", v: 0.25 });
  });
  // Once the player's window has heard both the sibling and the parent, the page has judged both.
  await playerFrame(page).waitForFunction(
    () => window.__seen.some((m) => m.v === 0.5) && window.__calls.some((c) => c[0] === "setVolume"),
    null,
    { timeout: 10000 },
  );
  const calls = await playerFrame(page).evaluate(() => window.__calls.filter((c) => c[0] === "setVolume"));
  assert.deepEqual(calls, [["setVolume", 25]]);
  await page.close();

  const other = await openParent("http://127.0.0.1");
  await other.evaluate(() => window.send({ cmd: "load", id: "x", autoplay: false }));
  // The message reached the player's window and the player became ready, which is when a kept
  // command would run. A mark the player's window posts after that comes behind anything the page
  // posted to the parent before it.
  const frame = playerFrame(other);
  await frame.waitForFunction(() => window.__seen.some((m) => m.id === "x") && window.__ready, null, {
    timeout: 10000,
  });
  assert.deepEqual(await frame.evaluate(() => window.__calls), []);
  await frame.evaluate(() => window.parent.postMessage({ type: "mark" }, "*"));
  await waitFor(other, () => window.msgs.some((m) => m.type === "mark"));
  assert.deepEqual(await other.evaluate(() => window.msgs), [{ type: "mark" }]);
  await other.close();
});

test("playlist expansion answers once with ids or the error", { timeout: 40000 }, async () => {
  const page = await openParent("http://localhost");
  await page.evaluate(() => {
    window.send({ cmd: "expand", req: 1, list: "good" });
    window.send({ cmd: "expand", req: 2, list: "blocked" });
  });
  await waitFor(page, () => window.msgs.filter((m) => m.type === "playlist").length === 2);
  // A later expansion answers after at least one more beat of the first one's 400 ms poll, which
  // would have answered again by then.
  await page.evaluate(() => window.send({ cmd: "expand", req: 3, list: "good" }));
  await waitFor(page, () => window.msgs.some((m) => m.type === "playlist" && m.req === 3));
  const answers = await page.evaluate(() =>
    window.msgs.filter((m) => m.type === "playlist").sort((a, b) => a.req - b.req),
  );
  assert.deepEqual(answers, [
    { type: "playlist", req: 1, ids: ["a1", "a2"] },
    { type: "playlist", req: 2, ids: [], error: 150 },
    { type: "playlist", req: 3, ids: ["a1", "a2"] },
  ]);
  const destroyed = await playerFrame(page).evaluate(
    () => window.__calls.filter((c) => c[0] === "destroy").length,
  );
  assert.equal(destroyed, 3);
  await page.close();
});
