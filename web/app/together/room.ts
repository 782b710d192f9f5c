// A Read Together room as this reader sees it: the socket to the room service, the messages both
// ways, the state they build, reconnects, following the host and the copy reports. The reader
// surface hands it its position and operations through `RoomHost`; the panel renders `RoomState`.
import { serviceWaitMs } from "../bridge/apiFetch";
import { readJson, readString, removeKey, writeJson, writeText } from "../bridge/storage";
import { readSecret, removeSecret, writeSecret } from "../bridge/secrets";
import {
  errorMessage,
  leftHost,
  MAX_RECONNECTS,
  matchChapter,
  newClientKey,
  normalizeCode,
  pageKey,
  reconnectDelay,
  REPLACED_CLOSE,
  reportedProgress,
  sameSeries,
  tokenAllowed,
  type Shape,
} from "./rules";
import {
  type Position,
  type Member,
  type ChatLine,
  type QueueItem,
  type Want,
  type Ping,
  type RoomState,
  type VolumeHave,
  type RoomHost,
  type SocketLike,
  type RoomDeps,
  type Target,
  OPEN,
  initial,
  type SavedSeat,
  str,
  position,
  chatLine,
} from "./roomRecords";
import { derivedOf } from "./derived";
import { membersOf, plainPatch, roomSnapshot, systemLine, wantOf } from "./messages";

export const SEAT_KEY = "kavrel.together.session";
export const NAME_KEY = "kavrel.together.name";
export const LOBBY_KEY = "kavrel.together.lobby";
export const MUTED_KEY = "kavrel.together.muted";
export const URL_KEY = "kavrel.together.url";
/** The saved seat's room password, in the protected store. */
export const SEAT_PASSWORD = "kavrel.together.password";
const SEAT_HOURS = 24;

// The close code a socket given up for want of an answer counts as (abnormal closure).
const NO_ANSWER_CLOSE = 1006;

export class RoomClient {
  private state: RoomState = initial();
  private listeners = new Set<() => void>();
  private socket: SocketLike | null = null;
  private target: Target | null = null;
  private attempts = 0;
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private answerTimer: ReturnType<typeof setTimeout> | null = null;
  private posTimer: ReturnType<typeof setTimeout> | null = null;
  private haveTimer: ReturnType<typeof setInterval> | null = null;
  private pendingLeaves = new Map<string, ReturnType<typeof setTimeout>>();
  private lastApplied: { chapter: number; page: number } | null = null;
  private pendingSeries: Position | null = null;
  private lastReport = "";
  private lastSentPos = "";
  private viewKey: string | null = null;
  private rtcHandlers = new Set<(from: string, sig: unknown) => void>();
  private memberListeners = new Set<(ids: string[]) => void>();
  host: RoomHost | null = null;
  private deps: Required<RoomDeps>;

  constructor(deps: RoomDeps = {}) {
    this.deps = {
      socket: deps.socket ?? ((url) => new WebSocket(url) as unknown as SocketLike),
      url: deps.url ?? (() => ""),
      now: deps.now ?? Date.now,
      answerWait: deps.answerWait ?? serviceWaitMs,
    };
  }

  getState = (): RoomState => this.state;
  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  private set(patch: Partial<RoomState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of this.listeners) l();
  }

  // --- the saved seat ------------------------------------------------------------------------

  savedSeat(): SavedSeat | null {
    const seat = readJson<SavedSeat | null>(SEAT_KEY, null, "object");
    if (!seat || typeof seat.code !== "string" || typeof seat.key !== "string" || typeof seat.at !== "number")
      return null;
    return this.deps.now() - seat.at < SEAT_HOURS * 3600_000 ? seat : null;
  }

  private saveSeat(code: string, key: string, password: string): void {
    writeJson(SEAT_KEY, { code, key, at: this.deps.now() });
    void writeSecret(SEAT_PASSWORD, password).catch(() => {});
  }

  forget = (): void => {
    removeKey(SEAT_KEY);
    void removeSecret(SEAT_PASSWORD).catch(() => {});
    this.set({});
  };

  // --- connecting ----------------------------------------------------------------------------

  create = (options: { password?: string; lobby?: boolean; isPublic?: boolean } = {}): Promise<void> =>
    this.connect({ code: "", password: options.password ?? "", key: newClientKey() }, options);

  join = async (code: string, password = ""): Promise<void> => {
    const c = normalizeCode(code);
    const seat = this.savedSeat();
    const same = seat?.code === c;
    const pass = password || (same ? ((await readSecret(SEAT_PASSWORD)) ?? "") : "");
    return this.connect({ code: c, password: pass, key: same ? seat!.key : newClientKey() });
  };

  rejoin = async (): Promise<void> => {
    const seat = this.savedSeat();
    if (!seat) return;
    const pass = (await readSecret(SEAT_PASSWORD)) ?? "";
    return this.connect({ code: seat.code, password: pass, key: seat.key });
  };

  private async connect(
    target: Target,
    options: { lobby?: boolean; isPublic?: boolean } = {},
    reconnect = false,
  ): Promise<void> {
    if (this.reconnectTimer) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    if (!reconnect) this.attempts = 0;
    this.closeSocket();
    this.set({ status: "connecting", error: "" });
    const url = readString(URL_KEY, "") || this.deps.url();
    const token = tokenAllowed(url) ? await (this.host?.token() ?? Promise.resolve("")).catch(() => "") : "";
    let socket: SocketLike;
    try {
      socket = this.deps.socket(url);
    } catch {
      this.set({ status: "idle", error: errorMessage("network") });
      return;
    }
    this.socket = socket;
    // A service that takes the connection and never answers is as unreachable as one that refuses it.
    this.answerTimer = setTimeout(() => {
      this.answerTimer = null;
      if (this.socket !== socket) return;
      this.closeSocket();
      this.closed(NO_ANSWER_CLOSE);
    }, this.deps.answerWait());
    socket.onopen = () => {
      const hello: Record<string, unknown> = { t: "hello", key: target.key, name: this.myName() };
      if (target.code) hello.code = target.code;
      if (token) hello.token = token;
      if (target.password) hello.password = target.password;
      if (options.lobby) hello.lobby = true;
      if (options.isPublic) hello.public = true;
      socket.send(JSON.stringify(hello));
    };
    socket.onmessage = (e) => {
      if (this.socket !== socket || typeof e.data !== "string") return;
      let msg: unknown;
      try {
        msg = JSON.parse(e.data);
      } catch {
        return;
      }
      if (msg && typeof msg === "object") this.receive(msg as Record<string, unknown>, target);
    };
    socket.onclose = (e) => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.closed(e.code);
    };
    socket.onerror = () => {};
  }

  private myName(): string {
    return this.host?.identity()?.name || readString(NAME_KEY, "").trim() || "Reader";
  }

  private closed(code: number): void {
    this.stopTimers();
    if (code === REPLACED_CLOSE) {
      this.target = null;
      this.set({ ...this.emptied(), error: errorMessage("replaced") });
      return;
    }
    // Closed before the room's state ever arrived: the service could not be reached (or refused).
    if (!this.target) {
      this.set({ status: "idle", room: null, error: errorMessage("network") });
      return;
    }
    if (this.attempts >= MAX_RECONNECTS) {
      this.target = null;
      this.set({ ...this.emptied(), error: errorMessage("network") });
      return;
    }
    const target = this.target;
    const wait = reconnectDelay(this.attempts++);
    this.set({ status: "connecting" });
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      void this.connect(target, {}, true);
    }, wait);
  }

  private emptied(): Partial<RoomState> {
    return { ...initial(), status: "idle", room: null };
  }

  private closeSocket(): void {
    if (this.answerTimer) clearTimeout(this.answerTimer);
    this.answerTimer = null;
    const s = this.socket;
    this.socket = null;
    if (s) {
      s.onclose = null;
      s.onmessage = null;
      try {
        s.close();
      } catch {
        // already closed
      }
    }
  }

  private stopTimers(): void {
    if (this.posTimer) clearTimeout(this.posTimer);
    if (this.haveTimer) clearInterval(this.haveTimer);
    this.posTimer = null;
    this.haveTimer = null;
    for (const t of this.pendingLeaves.values()) clearTimeout(t);
    this.pendingLeaves.clear();
  }

  leave = (): void => {
    this.target = null;
    if (this.reconnectTimer) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    removeKey(SEAT_KEY);
    void removeSecret(SEAT_PASSWORD).catch(() => {});
    this.stopTimers();
    this.closeSocket();
    this.lastApplied = null;
    this.pendingSeries = null;
    this.lastReport = "";
    this.lastSentPos = "";
    this.viewKey = null;
    this.state = initial();
    this.set({});
  };

  /** Leaving the reader: the socket closes, the seat stays for a rejoin. */
  detach = (): void => {
    this.target = null;
    if (this.reconnectTimer) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    this.stopTimers();
    this.closeSocket();
    this.state = initial();
    this.set({});
  };

  // --- sending -------------------------------------------------------------------------------

  /** Sends one message; dropped while the socket is not open. */
  send(t: string, fields: Record<string, unknown> = {}): void {
    const s = this.socket;
    if (!s || s.readyState !== OPEN) return;
    s.send(JSON.stringify({ t, ...fields }));
  }

  // --- receiving -----------------------------------------------------------------------------

  private me(): string {
    return this.state.room?.you ?? "";
  }

  private receive(m: Record<string, unknown>, target: Target): void {
    const room = this.state.room;
    const plain = plainPatch(m, this.state, () => this.deps.now());
    if (plain !== undefined) {
      if (plain) this.set(plain);
      return;
    }
    switch (m.t) {
      case "room":
        return this.applyRoom(m, target);
      case "members": {
        if (!room) return;
        const members = this.members(m.members);
        this.announce(room.members, members);
        const host = str(m.host, room.host);
        this.set({ room: { ...room, members, host, size: members.length } });
        for (const l of this.memberListeners) l(members.map((x) => x.id));
        return;
      }
      case "have": {
        if (!room) return;
        const id = str(m.id);
        const have = {
          state: str(m.state, "missing"),
          progress: typeof m.progress === "number" ? m.progress : null,
        };
        this.set({ room: { ...room, members: room.members.map((x) => (x.id === id ? { ...x, have } : x)) } });
        return;
      }
      case "pos": {
        const p = position(m);
        if (!p) return;
        this.set({ hostPos: p });
        if (!this.isHost() && this.state.following && p.by !== this.me()) this.goTo(p);
        return;
      }
      case "advance":
        if (this.isHost()) this.host?.nextPage();
        return;
      case "ping": {
        const x = Number(m.x);
        const y = Number(m.y);
        const color = str(m.color);
        if (!Number.isFinite(x) || !Number.isFinite(y) || !/^#[0-9a-fA-F]{6}$/.test(color)) return;
        return this.addPing({ key: str(m.key), x, y, color, at: this.deps.now() });
      }
      case "lobby": {
        const on = m.on === true;
        const was = this.state.lobby;
        this.set({ lobby: on, ...(was && !on ? { following: true } : {}) });
        if (was && !on && !this.isHost() && this.state.hostPos) this.goTo(this.state.hostPos);
        return;
      }
      case "rtc":
        for (const h of this.rtcHandlers) h(str(m.from), m.sig);
        return;
      case "want": {
        if (!this.isHost()) return;
        const w = wantOf(m);
        return this.set({ wants: [...this.state.wants.filter((x) => x.from !== w.from), w].slice(-6) });
      }
      case "error":
        return this.failed(str(m.code), str(m.message), target.code);
    }
  }

  private members(v: unknown): Member[] {
    if (!Array.isArray(v)) return [];
    return membersOf(v, this.deps.now(), this.state.room?.members ?? []);
  }

  private announce(before: Member[], after: Member[]): void {
    const me = this.me();
    const had = new Set(before.map((m) => m.id));
    const has = new Set(after.map((m) => m.id));
    const lines: ChatLine[] = [];
    for (const m of after) {
      if (had.has(m.id) || m.id === me) continue;
      const pending = this.pendingLeaves.get(m.id);
      if (pending) {
        clearTimeout(pending);
        this.pendingLeaves.delete(m.id);
      } else lines.push(systemLine(m, "joined", this.deps.now()));
    }
    for (const m of before) {
      if (has.has(m.id) || m.id === me || this.pendingLeaves.has(m.id)) continue;
      this.pendingLeaves.set(
        m.id,
        setTimeout(() => {
          this.pendingLeaves.delete(m.id);
          if (this.state.room?.members.some((x) => x.id === m.id)) return;
          this.set({ chat: [...this.state.chat, systemLine(m, "left", this.deps.now())].slice(-60) });
        }, 6000),
      );
    }
    if (lines.length) this.state = { ...this.state, chat: [...this.state.chat, ...lines].slice(-60) };
  }

  private applyRoom(m: Record<string, unknown>, target: Target): void {
    if (this.answerTimer) clearTimeout(this.answerTimer);
    this.answerTimer = null;
    this.attempts = 0;
    const code = str(m.code, target.code);
    this.target = { ...target, code };
    this.saveSeat(code, target.key, target.password);
    const members = this.members(m.members);
    const hostPos = position(m.pos);
    const chat = Array.isArray(m.chat) ? m.chat.map(chatLine).filter((x): x is ChatLine => x !== null) : [];
    const fresh = this.state.room?.code !== code;
    this.set({
      ...roomSnapshot(m, code, members, hostPos, chat, () => this.deps.now()),
      ...(fresh ? { following: true, want: { status: "", name: "" }, wants: [] } : {}),
    });
    this.lastReport = "";
    this.lastSentPos = "";
    if (!this.haveTimer) this.haveTimer = setInterval(() => this.reportHave(), 1000);
    if (this.isHost()) this.positionChanged();
    else if (this.state.following && hostPos) this.goTo(hostPos);
  }

  private failed(code: string, message: string, joining: string): void {
    this.target = null;
    if (code === "kicked" || code === "notfound" || code === "closed") {
      removeKey(SEAT_KEY);
      void removeSecret(SEAT_PASSWORD).catch(() => {});
    }
    const needPassword = code === "password" || code === "badpassword" ? joining : "";
    this.stopTimers();
    this.closeSocket();
    this.set({ ...this.emptied(), needPassword, error: errorMessage(code, message) });
  }

  // --- following and hosting -----------------------------------------------------------------

  isHost = (): boolean => !!this.state.room && this.state.room.you === this.state.room.host;

  private goTo(p: Position): void {
    const host = this.host;
    const mine = host?.position();
    if (!host) return;
    if (!mine || !sameSeries(p.series, mine.series)) {
      this.pendingSeries = p;
      void host.open({ series: p.series, chapter: p.chapter, label: p.label }).then((ok) => {
        if (!ok) {
          this.pendingSeries = null;
          this.set({ missing: p.series });
        }
      });
      return;
    }
    const chapter = matchChapter(host.chapters(), p.label, p.chapter);
    if (chapter === null) {
      this.set({ missing: p.label });
      return;
    }
    if (this.state.missing) this.set({ missing: "" });
    this.lastApplied = { chapter, page: p.page };
    if (mine.chapter !== chapter || mine.page !== p.page) host.syncReaderTo(chapter, p.page);
  }

  /** The reader calls this whenever its position changes. */
  positionChanged = (): void => {
    const s = this.state;
    if (s.status !== "live") return;
    const mine = this.host?.position();
    if (this.isHost()) {
      if (this.posTimer) clearTimeout(this.posTimer);
      this.posTimer = setTimeout(() => {
        this.posTimer = null;
        const p = this.host?.position();
        if (!p) return;
        const text = JSON.stringify([p.series, p.chapter, p.label, p.page]);
        if (text === this.lastSentPos) return;
        this.lastSentPos = text;
        this.send("pos", { series: p.series, chapter: p.chapter, label: p.label, page: p.page });
        this.set({ hostPos: { ...p, by: this.me() } });
      }, 120);
      return;
    }
    if (!mine || !s.following) return;
    if (this.pendingSeries) {
      if (!sameSeries(this.pendingSeries.series, mine.series)) return;
      const latest = s.hostPos && sameSeries(s.hostPos.series, mine.series) ? s.hostPos : this.pendingSeries;
      this.pendingSeries = null;
      this.goTo(latest);
      return;
    }
    if (this.lastApplied && leftHost(this.lastApplied, mine)) {
      this.lastApplied = null;
      this.set({ following: false });
    }
  };

  follow = (): void => {
    this.set({ following: true });
    if (this.state.hostPos) this.goTo(this.state.hostPos);
  };

  /** A download finished: what was missing may be there now. */
  retry = (): void => {
    if (this.state.missing && this.state.following && this.state.hostPos) this.goTo(this.state.hostPos);
  };

  /** The copy target: the lobby's next item during the lobby, else the host's position. */
  copyTarget(): { series: string; label: string } | null {
    const s = this.state;
    if (s.lobby && s.next) return { series: s.next.series, label: s.next.label };
    if (s.hostPos?.series) return { series: s.hostPos.series, label: s.hostPos.label };
    return null;
  }

  private reportHave(): void {
    const s = this.state;
    if (s.status !== "live") return;
    const target = this.copyTarget();
    if (!target) return;
    let have: VolumeHave;
    if (this.isHost()) have = { state: "ready" };
    else if (s.lobby) have = this.host?.haveOf(target) ?? { state: "missing" };
    else have = s.missing ? { state: "missing" } : { state: "ready" };
    const progress = reportedProgress(have.state, have.progress);
    const text = JSON.stringify([target.series, target.label, have.state, progress]);
    if (text === this.lastReport) return;
    this.lastReport = text;
    this.set({ have: { state: have.state, progress } });
    this.send("have", { state: have.state, progress });
  }

  /** In ready mode the next-page action marks me ready; true when it did. */
  nextAsReady = (): boolean => {
    const s = this.state;
    if (s.status !== "live" || s.lobby || s.mode !== "ready") return false;
    this.setReady(true);
    return true;
  };

  // --- operations ----------------------------------------------------------------------------

  say = (text: string): void => {
    const t = text.trim();
    if (!t) return;
    this.send("chat", { text: t.slice(0, 500), page: this.host?.position()?.page ?? null });
  };
  saveName = (name: string): void => void writeText(NAME_KEY, name.trim().slice(0, 32));
  setMode = (mode: RoomState["mode"], secs = this.state.secs) => this.send("mode", { mode, secs });
  setLayout = (layout: RoomState["layout"]) => this.send("layout", { layout });
  markAway = (id: string, on: boolean) => this.send("away", { id, on });
  kick = (id: string) => this.send("kick", { id });
  setPassword = (password: string) => {
    this.send("password", { password });
    if (this.target) this.target = { ...this.target, password };
    void writeSecret(SEAT_PASSWORD, password).catch(() => {});
  };
  setReady = (on: boolean) => this.send("ready", { on });
  setChatOn = (on: boolean) => this.send("chat_on", { on });
  setPublic = (on: boolean) => this.send("public", { on });
  setStream = (on: boolean) => this.send("stream", { on });
  setDrawOn = (on: boolean) => this.send("draw_on", { on });
  setLobby = (on: boolean) => this.send("lobby", { on });
  restrict = (id: string, chat: boolean, draw: boolean) => this.send("restrict", { id, chat, draw });
  closeRoom = () => this.send("close");
  queueAdd = (i: Omit<QueueItem, "id">) => this.send("queue_add", { item: i });
  queueRemove = (id: string) => this.send("queue_remove", { id });
  queueMove = (id: string, dir: -1 | 1) => this.send("queue_move", { id, dir });
  /** Starts an Up next item: it leaves the list and opens in the host's reader. */
  startItem = (i: QueueItem) => {
    this.queueRemove(i.id);
    const mine = this.host?.position();
    if (mine && sameSeries(mine.series, i.series)) {
      const chapters = this.host!.chapters();
      const chapter = matchChapter(chapters, i.label, i.chapter ?? 0);
      if (chapter !== null) this.host!.syncReaderTo(chapter, 0);
    } else void this.host?.open({ series: i.series, chapter: i.chapter, label: i.label });
  };
  suggest = (i: Omit<QueueItem, "id">) => this.send("suggest", { item: i });
  voteSuggestion = (id: string, on: boolean) => this.send("suggest_vote", { id, on });
  acceptSuggestion = (id: string) => this.send("suggest_accept", { id });
  dropSuggestion = (id: string) => this.send("suggest_drop", { id });

  askForVolume = async (): Promise<void> => {
    const p = this.state.hostPos;
    if (!p || this.isHost()) return;
    const device = (await this.host?.shareId().catch(() => "")) ?? "";
    if (!device) {
      this.set({ want: { status: "noshare", name: "" } });
      return;
    }
    this.send("want", { item: { series: p.series, label: p.label || p.series, chapter: p.chapter }, device });
    this.set({ want: { status: "asked", name: "" } });
  };

  replyWant = (w: Want, status: string) => {
    this.send("want_reply", { to: w.from, id: w.id, status });
    this.set({ wants: this.state.wants.filter((x) => x !== w) });
  };

  answerWant = async (w: Want): Promise<void> => {
    const host = this.host;
    const status = host
      ? await Promise.resolve()
          .then(() => host.sendWant(w))
          .catch(() => "unreachable")
      : "unreachable";
    this.replyWant(w, status || "unreachable");
  };

  downloadVolume = async (): Promise<void> => {
    const target = this.copyTarget();
    if (!target || !this.host) return;
    this.set({ downloading: "busy" });
    const host = this.host;
    const message = await Promise.resolve()
      .then(() => host.getVolume(target))
      .catch((e: unknown) => (e instanceof Error && e.message ? e.message : "Couldn't start the download."));
    this.set({ downloading: message });
  };

  // --- drawing and streaming -----------------------------------------------------------------

  /** The page key drawings go under: the shared page's while viewing the host's pages. */
  markKey = (): string => {
    if (this.viewKey) return this.viewKey;
    const p = this.host?.position();
    if (!p) return "";
    // A guest on the host's page files drawings under the host's key: the two copies may label
    // the same volume differently.
    const h = this.state.hostPos;
    const a = this.lastApplied;
    if (
      !this.isHost() &&
      h &&
      a &&
      a.chapter === p.chapter &&
      a.page === p.page &&
      sameSeries(h.series, p.series)
    )
      return pageKey(h);
    return pageKey(p);
  };
  setPageKey = (key: string | null) => {
    this.viewKey = key;
    this.set({});
  };

  addMark = (shape: Shape): void => {
    const key = this.markKey();
    if (!key) return;
    this.send("mark", { key, shape });
    const mine = { ...shape, by: this.me() };
    const list = (this.state.marks[key] ?? []).filter((s) => s.id !== shape.id);
    this.set({ marks: { ...this.state.marks, [key]: [...list, mine] } });
  };

  undoMark = (): void => {
    const key = this.markKey();
    const list = this.state.marks[key] ?? [];
    const mine = [...list].reverse().find((s) => s.by === this.me());
    if (!mine) return;
    this.send("unmark", { key, id: mine.id });
    this.set({ marks: { ...this.state.marks, [key]: list.filter((s) => s !== mine) } });
  };

  clearMarks = (all: boolean): void => {
    const key = this.markKey();
    const everyone = all && this.isHost();
    this.send("clear", { key, all: everyone });
    const list = this.state.marks[key] ?? [];
    this.set({
      marks: { ...this.state.marks, [key]: everyone ? [] : list.filter((s) => s.by !== this.me()) },
    });
  };

  ping = (x: number, y: number, color: string): void => {
    const key = this.markKey();
    if (!key) return;
    this.send("ping", { key, x, y, color });
    this.addPing({ key, x, y, color, at: this.deps.now() });
  };

  private addPing(p: Ping): void {
    this.set({ pings: [...this.state.pings.filter((q) => this.deps.now() - q.at < 1600), p] });
    setTimeout(() => this.set({ pings: this.state.pings.filter((q) => q !== p) }), 1600);
  }

  sendRtc = (to: string, sig: unknown) => this.send("rtc", { to, sig });
  onRtc = (handler: (from: string, sig: unknown) => void): (() => void) => {
    this.rtcHandlers.add(handler);
    return () => void this.rtcHandlers.delete(handler);
  };
  /** Called with the member ids whenever the list changes (page sharing drops who left). */
  onMembers = (handler: (ids: string[]) => void): (() => void) => {
    this.memberListeners.add(handler);
    return () => void this.memberListeners.delete(handler);
  };

  // --- derived values ------------------------------------------------------------------------

  derived() {
    return derivedOf(this.state, this.me(), this.isHost(), this.host?.position());
  }
}
