// The shell's start page: calls a command, listens to the shell's own events and shows what it
// received, in the page and in its title.
"use strict";
(function () {
  const state = { cpu: "…", nokey: "…", tray: "on", files: 0, taken: [], links: [] };
  const $ = (id) => document.getElementById(id);

  function show() {
    $("cpu").textContent = String(state.cpu);
    $("nokey").textContent = state.nokey;
    $("files").textContent = String(state.files);
    $("taken").textContent = state.taken.length ? state.taken.join("\n") : "none";
    $("links").textContent = state.links.length ? state.links.join("\n") : "none";
    document.title =
      `kavrel desktop (beta) | cpu=${state.cpu} | nokey=${state.nokey} | tray=${state.tray}` +
      ` | files=${state.files} | taken=${state.taken.join(" ")} | links=${state.links.join(" ")}`;
  }

  // A link kavrel://frame?src=http://127.0.0.1:PORT/... shows that loopback page in a frame here
  // (the frame has no bridge of its own and the shell refuses its calls).
  function maybeFrame(url) {
    if (!url.startsWith("kavrel://frame?")) return;
    const src = new URLSearchParams(url.slice("kavrel://frame?".length)).get("src") || "";
    if (!src.startsWith("http://127.0.0.1:")) return;
    const frame = document.createElement("iframe");
    frame.src = src;
    $("frames").appendChild(frame);
  }

  const bridge = window.__kavrel;
  if (!bridge) {
    state.cpu = "no bridge";
    show();
    return;
  }
  bridge.listen("deep-link", (e) => {
    for (const url of e.payload || []) {
      state.links.push(url);
      maybeFrame(url);
    }
    show();
  });
  // Files opened from outside wait in the shell until the page takes them: at start and on each
  // "open-files".
  function takeFiles() {
    bridge.invoke("take_open_files").then((paths) => {
      state.taken.push(...paths);
      show();
    });
  }
  bridge.listen("open-files", () => {
    state.files += 1;
    takeFiles();
  });
  takeFiles();
  bridge.invoke("cpu_count").then(
    (n) => { state.cpu = n; show(); },
    (err) => { state.cpu = "error: " + err; show(); });
  fetch("ipc://localhost/cpu_count", { method: "POST", body: "{}" }).then(
    (r) => { state.nokey = r.ok ? "accepted" : "refused"; show(); },
    () => { state.nokey = "refused"; show(); });
  const box = $("close-to-tray");
  box.addEventListener("change", () => {
    const enabled = box.checked;
    bridge.invoke("set_close_to_tray", { enabled }).then(
      () => { state.tray = enabled ? "on" : "off"; show(); },
      (err) => { state.tray = "error: " + err; show(); });
  });
  $("restart").addEventListener("click", () => {
    bridge.invoke("restart_app").catch((err) => { state.cpu = "restart failed: " + err; show(); });
  });
  show();
})();
