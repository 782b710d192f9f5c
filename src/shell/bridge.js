// The bridge object the page sees as window.__kavrel. The host (desktop shell or test host) runs this
// file before any page script and then calls installKavrelBridge with its own addresses:
//   ipcBase     where command calls go ("ipc://localhost/" in the shell)
//   invokeKey   the per-process key the shell checks on every call (absent in the test host)
//   eventsUrl   a server-sent-events stream (test host); the shell delivers events by calling emit()
//   schemeBase  {reader, music}: the base address of each custom scheme
//   deployment  {serviceOrigin, serviceConfigured, updaterEndpoint, updaterConfigured}: the host's
//               deployment settings
//   mediaBase   {music}: where media elements load a music address instead (the shell's
//               loopback server; absent where the scheme itself plays)
function installKavrelBridge(config) {
  "use strict";
  if (window.__kavrel) return;
  const listeners = new Map();
  let nextId = 1;
  let source = null;
  const sourceEvents = new Set();

  function emit(event, payload) {
    for (const [id, l] of Array.from(listeners)) {
      if (l.event !== event) continue;
      try {
        l.handler({ event, id, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  function subscribeSource(event) {
    if (!config.eventsUrl || sourceEvents.has(event)) return;
    if (!source) source = new EventSource(config.eventsUrl);
    sourceEvents.add(event);
    source.addEventListener(event, (e) => {
      let payload = null;
      try {
        payload = JSON.parse(e.data);
      } catch (_) {
        payload = e.data;
      }
      emit(event, payload);
    });
  }

  // Resolves with the command's JSON result (or bytes); rejects with its error message as a string.
  async function invoke(cmd, args) {
    const binary = args instanceof Uint8Array || args instanceof ArrayBuffer;
    const headers = { "Content-Type": binary ? "application/octet-stream" : "application/json" };
    if (config.invokeKey) headers["Kavrel-Invoke-Key"] = config.invokeKey;
    let res;
    try {
      res = await fetch(config.ipcBase + encodeURIComponent(cmd), {
        method: "POST",
        headers,
        body: binary ? args : JSON.stringify(args === undefined ? {} : args),
      });
    } catch (e) {
      throw String(e && e.message ? e.message : e);
    }
    if (!res.ok) throw await res.text();
    const type = res.headers.get("Content-Type") || "";
    if (type.startsWith("application/octet-stream")) return new Uint8Array(await res.arrayBuffer());
    const text = await res.text();
    return text ? JSON.parse(text) : null;
  }

  function listen(event, handler) {
    const id = nextId++;
    listeners.set(id, { event, handler });
    subscribeSource(event);
    return id;
  }

  function unlisten(id) {
    listeners.delete(id);
  }

  function schemeUrl(scheme, rest) {
    const base = (config.schemeBase && config.schemeBase[scheme]) || scheme + "://localhost/";
    return base + (rest || "");
  }

  Object.defineProperty(window, "__kavrel", {
    value: Object.freeze({
      invoke,
      listen,
      unlisten,
      emit,
      schemeUrl,
      deployment: Object.freeze(Object.assign({}, config.deployment || {})),
      mediaBase: Object.freeze(Object.assign({}, config.mediaBase || {})),
    }),
    writable: false,
    configurable: false,
  });
}
