/*
 * Holds a whole HTML page as text and puts YouTube's host into it on first use. The page's script
 * wraps YouTube's iframe player and talks to its parent window by postMessage: command objects
 * come in, and ready, state, time, meta, error and playlist messages go out. Commands that arrive
 * before the player is ready are kept and run in arrival order from onReady. Nothing is posted
 * until a message from an accepted origin has set parentOrigin, so a parent that missed the ready
 * message sends hello to get it again.
 */
#include <fmt/format.h>

#include "http/service_addresses.h"
#include "youtube/youtube.h"

namespace kavrel::youtube {

namespace {

// "@API@" becomes YouTube's web host when the page is served.
constexpr std::string_view PAGE = R"PAGE(<!doctype html>
<html><head><meta charset="utf-8"><title>Kavrel · YouTube</title>
<meta name="referrer" content="strict-origin-when-cross-origin">
<style>html,body{margin:0;height:100%;background:#000;overflow:hidden}
#main{position:absolute;inset:0;background:#000}#main iframe{width:100%;height:100%}
#scratch{position:absolute;left:-10000px;top:-10000px;width:200px;height:200px;overflow:hidden}</style>
</head><body><div id="main"><div id="player"></div></div><div id="scratch"></div>
<script>
(function () {
  var ORIGIN_OK = /^(kavrel-app:\/\/localhost|https?:\/\/kavrel-app\.localhost|http:\/\/localhost:\d+)$/;
  var parentOrigin = null, player = null, ready = false, kept = [], ticker = null, seq = 0;
  function post(msg) { if (parentOrigin) window.parent.postMessage(msg, parentOrigin); }
  function num(f) { try { var v = f(); return typeof v === "number" && isFinite(v) ? v : 0; } catch (e) { return 0; } }
  function sendTime() { post({type: "time", t: num(function () { return player.getCurrentTime(); }), d: num(function () { return player.getDuration(); })}); }
  function sendMeta() {
    var d = {}; try { d = player.getVideoData() || {}; } catch (e) {}
    post({type: "meta", id: d.video_id || "", title: d.title || "", author: d.author || ""});
  }
  function onState(e) {
    if (ticker) { clearInterval(ticker); ticker = null; }
    post({type: "state", state: e.data});
    if (e.data === 1) { sendMeta(); ticker = setInterval(sendTime, 500); }
    sendTime();
  }
  function expand(req, list) {
    var el = document.createElement("div"), box = document.createElement("div");
    box.appendChild(el); document.getElementById("scratch").appendChild(box);
    var done = false, poll = null, helper = null, timer = null;
    function answer(ids, error) {
      if (done) return; done = true;
      if (poll) clearInterval(poll); clearTimeout(timer);
      var m = {type: "playlist", req: req, ids: ids}; if (error !== undefined) m.error = error; post(m);
      try { helper.destroy(); } catch (e) {}
      if (box.parentNode) box.parentNode.removeChild(box);
    }
    function ids() { try { return helper.getPlaylist() || []; } catch (e) { return []; } }
    timer = setTimeout(function () { answer([], "timeout"); }, 15000);
    helper = new YT.Player(el, {width: 200, height: 200, playerVars: {listType: "playlist", list: list, origin: location.origin},
      events: {
        onReady: function () { poll = setInterval(function () { var l = ids(); if (l.length) answer(l); }, 400); },
        onError: function (e) { var l = ids(); if (l.length) answer(l); else answer([], e.data); }
      }});
  }
  function run(m) {
    switch (m.cmd) {
      case "load":
        var start = typeof m.start === "number" ? m.start : 0;
        if (m.autoplay) player.loadVideoById({videoId: m.id, startSeconds: start});
        else player.cueVideoById({videoId: m.id, startSeconds: start});
        break;
      case "play": player.playVideo(); break;
      case "pause": player.pauseVideo(); break;
      case "stop": player.stopVideo(); break;
      case "seek": player.seekTo(m.t, true); sendTime(); break;
      case "volume": player.setVolume(Math.round(m.v * 100)); break;
      case "mute": if (m.on === true) player.mute(); else player.unMute(); break;
      case "expand": expand(m.req, m.list); break;
    }
  }
  window.addEventListener("message", function (e) {
    if (e.source !== window.parent || window.parent === window || !ORIGIN_OK.test(e.origin)) return;
    var m = e.data; if (!m || typeof m !== "object") return;
    parentOrigin = e.origin;
    if (m.cmd === "hello") { if (ready) post({type: "ready"}); return; }
    if (!ready) { kept.push(m); return; }
    run(m);
  });
  window.onYouTubeIframeAPIReady = function () {
    player = new YT.Player("player", {width: "100%", height: "100%",
      playerVars: {playsinline: 1, rel: 0, modestbranding: 1, origin: location.origin},
      events: {
        onReady: function () { ready = true; post({type: "ready"}); var k = kept; kept = []; k.forEach(run); },
        onStateChange: onState,
        onError: function (e) { post({type: "error", code: e.data}); }
      }});
  };
  var s = document.createElement("script"); s.src = "@API@/iframe_api"; document.head.appendChild(s);
})();
</script></body></html>
)PAGE";

}  // namespace

// The view points into a static string, so it stays valid until static destruction and callers
// need no copy. Some rules of the script in PAGE matter to whoever sends it commands: volume is a
// fraction, so 0.35 becomes 35 for the player; time is posted every 500 ms while the state is 1;
// and expand answers once per request, with the ids, the player's error code, or "timeout" after
// 15 seconds.
std::string_view player_page() {
    // Initialised once even when several threads make the first call together. The service address
    // is read at that moment, so a later change of it does not reach the page.
    static const std::string page = [] {
        std::string p(PAGE);
        // The 5 is the length of the marker, so the two must change together. Only the first
        // marker is replaced, and without one find gives npos and replace throws
        // std::out_of_range. The address lands directly before "/iframe_api", so it must not end
        // in a slash.
        p.replace(p.find("@API@"), 5, http::service_address(http::YOUTUBE_WEB));
        return p;
    }();
    return page;
}

}  // namespace kavrel::youtube
