// A fake Read Together room service for the browser tests: the WebSocket endpoint "/together"
// speaking the room messages, and "/rooms" on its HTTP form. Every message both ways goes to
// `log`, so a test can check what a client sent (the hello's token among them).
import { createServer } from "node:http";
import { WebSocketServer } from "ws";

const VALID_TOKEN = "desktop-token";

export async function startFakeRooms() {
  const rooms = new Map();
  const log = [];
  const state = { refuse: false, silent: false, listening: true };
  // Connections taken and never answered while `silent` is on, ended when the fake closes.
  const held = new Set();
  let seq = 0;
  const nextId = (p) => `${p}${++seq}`;

  const server = createServer((req, res) => {
    const url = new URL(req.url, "http://x");
    res.setHeader("Access-Control-Allow-Origin", "*");
    if (url.pathname !== "/rooms") {
      res.writeHead(404).end();
      return;
    }
    const code = url.searchParams.get("code");
    const out = (r) => ({
      code: r.code,
      series: r.pos?.series ?? "",
      label: r.pos?.label ?? "",
      host: r.members.get(r.host)?.name ?? "",
      size: r.members.size,
    });
    res.setHeader("Content-Type", "application/json");
    if (code !== null) {
      const r = rooms.get(code);
      if (!r) return res.writeHead(404).end(JSON.stringify({ detail: "no room" }));
      return res.end(JSON.stringify({ room: out(r) }));
    }
    res.end(JSON.stringify({ rooms: [...rooms.values()].filter((r) => r.public).map(out) }));
  });
  const wss = new WebSocketServer({ noServer: true });
  server.on("upgrade", (req, socket, head) => {
    if (state.silent) return void held.add(socket);
    if (new URL(req.url, "http://x").pathname !== "/together") return socket.destroy();
    wss.handleUpgrade(req, socket, head, (ws) => wss.emit("connection", ws, req));
  });

  const send = (ws, msg) => {
    if (ws.readyState !== 1) return;
    log.push({ dir: "out", to: ws.memberId ?? "", msg });
    ws.send(JSON.stringify(msg));
  };
  const live = (r) => [...r.members.values()].filter((m) => m.ws);
  const broadcast = (r, msg, except) => {
    for (const m of live(r)) if (m.id !== except) send(m.ws, msg);
  };
  const memberList = (r) =>
    live(r).map((m) => ({
      id: m.id,
      name: m.name,
      avatar: m.avatar,
      ...(m.user ? { user: m.user } : {}),
      here: Date.now() - m.joined,
      ...(m.have ? { have: m.have } : {}),
    }));
  const fullState = (r, you) => ({
    t: "room",
    code: r.code,
    you,
    host: r.host,
    size: live(r).length,
    members: memberList(r),
    owner: r.owner,
    pos: r.pos,
    mode: r.mode,
    secs: r.secs,
    layout: r.layout,
    ready: [...r.ready],
    away: [...r.away],
    ...(r.deadline ? { timer: Math.max(0, r.deadline - Date.now()) } : {}),
    marks: r.marks,
    chat: r.chat,
    chatOn: r.chatOn,
    drawOn: r.drawOn,
    noChat: [...r.noChat],
    noDraw: [...r.noDraw],
    suggestions: r.suggestions,
    public: r.public,
    stream: r.stream,
    lobby: r.lobby,
    next: r.pos ? { series: r.pos.series, label: r.pos.label } : null,
    locked: !!r.password,
    queue: r.queue,
    age: Date.now() - r.created,
  });
  const members = (r) => broadcast(r, { t: "members", members: memberList(r), host: r.host });

  const stopTimer = (r) => {
    clearInterval(r.timer);
    r.timer = null;
    r.deadline = null;
  };
  const startTimer = (r) => {
    stopTimer(r);
    if (r.mode !== "timed" || r.lobby) return;
    r.deadline = Date.now() + r.secs * 1000;
    broadcast(r, { t: "timer", left: r.secs * 1000 });
    r.timer = setInterval(() => {
      const host = r.members.get(r.host);
      if (host?.ws) send(host.ws, { t: "advance" });
      r.deadline = Date.now() + r.secs * 1000;
      broadcast(r, { t: "timer", left: r.secs * 1000 });
    }, r.secs * 1000);
  };
  const checkReady = (r) => {
    const waiting = live(r).filter((m) => !r.away.has(m.id));
    if (waiting.length > 0 && waiting.every((m) => r.ready.has(m.id))) {
      r.ready.clear();
      broadcast(r, { t: "ready", ids: [] });
      const host = r.members.get(r.host);
      if (host?.ws) send(host.ws, { t: "advance" });
    }
  };

  wss.on("connection", (ws) => {
    if (state.refuse) {
      ws.close(1011);
      return;
    }
    let room = null;
    let me = null;
    ws.on("message", (data) => {
      let m;
      try {
        m = JSON.parse(String(data));
      } catch {
        return;
      }
      log.push({ dir: "in", from: me?.id ?? "", msg: m });
      if (m.t === "hello") return hello(m);
      if (!room || !me) return;
      handle(room, me, m);
    });
    ws.on("close", () => {
      if (!room || !me || me.ws !== ws) return;
      me.ws = null;
      room.ready.delete(me.id);
      members(room);
    });

    function hello(m) {
      const key = String(m.key ?? "");
      if (!m.code) {
        if (typeof m.token !== "string" || m.token === "") return fail("auth");
        const code = String(100000 + rooms.size * 7919 + 11)
          .slice(0, 6)
          .replace(/^/, "R");
        const r = {
          code,
          host: "",
          owner: "",
          members: new Map(),
          kicked: new Set(),
          password: typeof m.password === "string" ? m.password : "",
          lobby: m.lobby === true,
          public: m.public === true,
          stream: false,
          chatOn: true,
          drawOn: true,
          mode: "free",
          secs: 30,
          layout: "",
          ready: new Set(),
          away: new Set(),
          noChat: new Set(),
          noDraw: new Set(),
          queue: [],
          suggestions: [],
          marks: {},
          chat: [],
          pos: null,
          created: Date.now(),
          timer: null,
          deadline: null,
        };
        rooms.set(code, r);
        return seat(r, key, m, true);
      }
      const r = rooms.get(String(m.code));
      if (!r) return fail("notfound");
      const known = [...r.members.values()].find((x) => x.key === key);
      if (r.kicked.has(key)) return fail("kicked");
      if (r.password && !known) {
        if (!m.password) return fail("password");
        if (m.password !== r.password) return fail("badpassword");
      }
      seat(r, key, m, false);
    }

    function seat(r, key, m, creating) {
      let member = [...r.members.values()].find((x) => x.key === key);
      if (member?.ws && member.ws !== ws) member.ws.close(4000);
      if (!member) {
        member = {
          id: nextId("m"),
          key,
          name: String(m.name ?? "Reader").slice(0, 32),
          avatar: "",
          joined: Date.now(),
        };
        r.members.set(member.id, member);
      }
      if (typeof m.token === "string" && m.token) member.user = "robin";
      member.ws = ws;
      ws.memberId = member.id;
      room = r;
      me = member;
      if (creating) {
        r.host = member.id;
        r.owner = member.id;
      }
      send(ws, fullState(r, member.id));
      members(r);
    }

    function fail(code, message) {
      send(ws, { t: "error", code, ...(message ? { message } : {}) });
      ws.close(1000);
    }
  });

  function handle(r, me, m) {
    const isHost = me.id === r.host;
    const hostOnly = () => isHost;
    switch (m.t) {
      case "chat": {
        if (!r.chatOn || (r.noChat.has(me.id) && !isHost)) return;
        const text = String(m.text ?? "")
          .trim()
          .slice(0, 500);
        if (!text) return;
        const message = {
          id: nextId("c"),
          from: me.id,
          name: me.name,
          text,
          page: Number.isInteger(m.page) ? m.page : null,
        };
        r.chat = [...r.chat, message].slice(-60);
        return broadcast(r, { t: "chat", message });
      }
      case "pos":
        if (!hostOnly()) return;
        r.pos = { series: m.series, chapter: m.chapter, label: m.label, page: m.page };
        if (r.ready.size) {
          r.ready.clear();
          broadcast(r, { t: "ready", ids: [] });
        }
        if (r.mode === "timed") startTimer(r);
        return broadcast(r, { t: "pos", ...r.pos, by: me.id });
      case "mode":
        if (!hostOnly()) return;
        r.mode = ["free", "ready", "timed"].includes(m.mode) ? m.mode : "free";
        r.secs = Number(m.secs) > 0 ? Number(m.secs) : r.secs;
        broadcast(r, { t: "mode", mode: r.mode, secs: r.secs });
        if (r.mode === "timed") startTimer(r);
        else {
          stopTimer(r);
          broadcast(r, { t: "timer" });
        }
        return;
      case "layout":
        if (!hostOnly()) return;
        r.layout = m.layout;
        return broadcast(r, { t: "layout", layout: r.layout });
      case "ready":
        if (m.on) r.ready.add(me.id);
        else r.ready.delete(me.id);
        broadcast(r, { t: "ready", ids: [...r.ready] });
        return r.mode === "ready" && checkReady(r);
      case "away":
        if (!hostOnly()) return;
        if (m.on) r.away.add(m.id);
        else r.away.delete(m.id);
        broadcast(r, { t: "away", ids: [...r.away] });
        return checkReady(r);
      case "kick": {
        if (!hostOnly()) return;
        const target = r.members.get(m.id);
        if (!target) return;
        r.kicked.add(target.key);
        r.members.delete(target.id);
        if (target.ws) {
          send(target.ws, { t: "error", code: "kicked" });
          target.ws.close(1000);
        }
        return members(r);
      }
      case "password":
        if (!hostOnly()) return;
        r.password = String(m.password ?? "");
        if (r.password) r.public = false;
        broadcast(r, { t: "locked", on: !!r.password });
        return broadcast(r, { t: "public", on: r.public });
      case "chat_on":
      case "draw_on":
      case "public":
      case "stream": {
        if (!hostOnly()) return;
        const field = { chat_on: "chatOn", draw_on: "drawOn", public: "public", stream: "stream" }[m.t];
        r[field] = m.on === true;
        return broadcast(r, { t: m.t, on: r[field] });
      }
      case "lobby":
        if (!hostOnly()) return;
        r.lobby = m.on === true;
        broadcast(r, { t: "lobby", on: r.lobby });
        if (!r.lobby && r.mode === "timed") startTimer(r);
        return;
      case "close":
        if (!hostOnly()) return;
        stopTimer(r);
        for (const x of live(r)) if (x.id !== me.id) send(x.ws, { t: "error", code: "closed" });
        for (const x of live(r)) x.ws.close(1000);
        rooms.delete(r.code);
        return;
      case "queue_add":
        if (!hostOnly()) return;
        r.queue.push({ ...m.item, id: nextId("q") });
        return broadcast(r, { t: "queue", items: r.queue });
      case "queue_remove":
        if (!hostOnly()) return;
        r.queue = r.queue.filter((i) => i.id !== m.id);
        return broadcast(r, { t: "queue", items: r.queue });
      case "queue_move": {
        if (!hostOnly()) return;
        const i = r.queue.findIndex((x) => x.id === m.id);
        const j = i + (m.dir === -1 ? -1 : 1);
        if (i < 0 || j < 0 || j >= r.queue.length) return;
        [r.queue[i], r.queue[j]] = [r.queue[j], r.queue[i]];
        return broadcast(r, { t: "queue", items: r.queue });
      }
      case "suggest":
        if (r.suggestions.filter((s) => s.by === me.id).length >= 3) return;
        r.suggestions.push({ ...m.item, id: nextId("s"), by: me.id, name: me.name, votes: [] });
        return broadcast(r, { t: "suggestions", items: r.suggestions });
      case "suggest_vote":
        r.suggestions = r.suggestions.map((s) =>
          s.id !== m.id
            ? s
            : { ...s, votes: m.on ? [...new Set([...s.votes, me.id])] : s.votes.filter((v) => v !== me.id) },
        );
        return broadcast(r, { t: "suggestions", items: r.suggestions });
      case "suggest_accept": {
        if (!hostOnly()) return;
        const s = r.suggestions.find((x) => x.id === m.id);
        if (!s) return;
        r.suggestions = r.suggestions.filter((x) => x !== s);
        r.queue.push({
          id: nextId("q"),
          series: s.series,
          volume: s.volume,
          chapter: s.chapter,
          label: s.label,
        });
        broadcast(r, { t: "queue", items: r.queue });
        return broadcast(r, { t: "suggestions", items: r.suggestions });
      }
      case "suggest_drop":
        r.suggestions = r.suggestions.filter((x) => x.id !== m.id || !(isHost || x.by === me.id));
        return broadcast(r, { t: "suggestions", items: r.suggestions });
      case "restrict":
        if (!hostOnly()) return;
        if (m.chat) r.noChat.add(m.id);
        else r.noChat.delete(m.id);
        if (m.draw) r.noDraw.add(m.id);
        else r.noDraw.delete(m.id);
        return broadcast(r, { t: "restrict", noChat: [...r.noChat], noDraw: [...r.noDraw] });
      case "have":
        me.have = { state: m.state, progress: m.progress ?? null };
        return broadcast(r, { t: "have", id: me.id, ...me.have });
      case "want": {
        const host = r.members.get(r.host);
        if (host?.ws)
          send(host.ws, {
            t: "want",
            from: me.id,
            id: nextId("w"),
            name: me.name,
            item: m.item,
            device: m.device,
          });
        return;
      }
      case "want_reply": {
        if (!hostOnly()) return;
        const to = r.members.get(m.to);
        if (to?.ws) send(to.ws, { t: "want_reply", status: m.status, name: me.name });
        return;
      }
      case "rtc": {
        const to = r.members.get(m.to);
        if (to?.ws) send(to.ws, { t: "rtc", from: me.id, sig: m.sig });
        return;
      }
      case "mark": {
        if (!isHost && (!r.drawOn || r.noDraw.has(me.id))) return;
        const shape = { ...m.shape, by: me.id };
        const list = (r.marks[m.key] ?? []).filter((s) => s.id !== shape.id);
        r.marks[m.key] = [...list, shape];
        return broadcast(r, { t: "mark", key: m.key, shape }, me.id);
      }
      case "unmark":
        r.marks[m.key] = (r.marks[m.key] ?? []).filter((s) => !(s.id === m.id && s.by === me.id));
        return broadcast(r, { t: "marks", key: m.key, shapes: r.marks[m.key] });
      case "clear":
        r.marks[m.key] = m.all && isHost ? [] : (r.marks[m.key] ?? []).filter((s) => s.by !== me.id);
        return broadcast(r, { t: "marks", key: m.key, shapes: r.marks[m.key] });
      case "ping":
        return broadcast(r, { t: "ping", key: m.key, x: m.x, y: m.y, color: m.color }, me.id);
    }
  }

  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const port = server.address().port;
  return {
    port,
    origin: `ws://127.0.0.1:${port}`,
    rooms,
    log,
    /** Every new socket is closed at once (a service that keeps dropping). */
    refuseAll(on = true) {
      state.refuse = on;
    },
    /** Every new socket is taken and never answered, not even its handshake (a service that hangs). */
    silentAll(on = true) {
      state.silent = on;
    },
    /** Stops listening: every later connection is refused (the service is down). */
    refuseConnections() {
      if (!state.listening) return;
      state.listening = false;
      server.close();
    },
    /** What clients sent of one kind. */
    received(kind) {
      return log.filter((l) => l.dir === "in" && l.msg.t === kind).map((l) => l.msg);
    },
    /** Drops every open socket (the service restarting). */
    dropAll() {
      for (const c of wss.clients) c.terminate();
    },
    async close() {
      for (const r of rooms.values()) stopTimer(r);
      for (const c of wss.clients) c.terminate();
      for (const socket of held) socket.destroy();
      server.closeAllConnections();
      if (state.listening) await new Promise((resolve) => server.close(resolve));
    },
    VALID_TOKEN,
  };
}
