import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { RoomClient } from "./room";
import { type RoomHost, type SocketLike } from "./roomRecords";
import {
  emojiOnly,
  errorMessage,
  httpBase,
  keepShape,
  matchChapter,
  normalizeCode,
  reconnectDelay,
  reportedProgress,
  tokenAllowed,
  validShape,
} from "./rules";

class FakeSocket implements SocketLike {
  static all: FakeSocket[] = [];
  readyState = 0;
  sent: Record<string, unknown>[] = [];
  onopen: SocketLike["onopen"] = null;
  onmessage: SocketLike["onmessage"] = null;
  onclose: SocketLike["onclose"] = null;
  onerror: SocketLike["onerror"] = null;
  constructor(public url: string) {
    FakeSocket.all.push(this);
  }
  send(data: string) {
    this.sent.push(JSON.parse(data));
  }
  close() {
    this.readyState = 3;
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  receive(msg: Record<string, unknown>) {
    this.onmessage?.({ data: JSON.stringify(msg) });
  }
  drop(code = 1006) {
    this.readyState = 3;
    this.onclose?.({ code });
  }
  kinds() {
    return this.sent.map((m) => m.t);
  }
}

const last = () => FakeSocket.all[FakeSocket.all.length - 1]!;

interface Reader {
  series: string;
  chapter: number;
  page: number;
  chapters: { index: number; label: string }[];
}

function makeHost(reader: Reader, extra: Partial<RoomHost> = {}): RoomHost & { synced: [number, number][] } {
  const synced: [number, number][] = [];
  return {
    synced,
    position: () => ({
      series: reader.series,
      chapter: reader.chapter,
      label: reader.chapters.find((c) => c.index === reader.chapter)?.label ?? "",
      page: reader.page,
    }),
    chapters: () => reader.chapters,
    syncReaderTo: (c, p) => {
      synced.push([c, p]);
      reader.chapter = c;
      reader.page = p;
    },
    open: async () => false,
    nextPage: () => {},
    identity: () => null,
    token: async () => "secret-token",
    shareId: async () => "",
    sendWant: async () => "sending",
    haveOf: () => ({ state: "missing" }),
    getVolume: async () => "",
    ...extra,
  };
}

const member = (id: string, name = id) => ({ id, name, avatar: "", here: 1000 });
const roomMsg = (fields: Record<string, unknown> = {}) => ({
  t: "room",
  code: "ABC123",
  you: "g1",
  host: "h1",
  members: [member("h1", "Hana"), member("g1", "Gus")],
  owner: "h1",
  ...fields,
});

function client(url = "wss://rooms.example/together") {
  return new RoomClient({ socket: (u) => new FakeSocket(u), url: () => url });
}

beforeEach(() => {
  FakeSocket.all = [];
  localStorage.clear();
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe("connecting", () => {
  it("joins with the code reduced to upper-case letters and digits", async () => {
    const c = client();
    c.host = makeHost({ series: "Tide", chapter: 0, page: 0, chapters: [] });
    await c.join("abc-123");
    last().open();
    expect(last().sent[0]).toMatchObject({ t: "hello", code: "ABC123", name: "Reader" });
  });

  it.each([
    ["wss://rooms.example/together", true],
    ["ws://127.0.0.1:4100/together", true],
    ["ws://localhost:4100/together", true],
    ["ws://[::1]:4100/together", true],
    ["ws://rooms.example/together", false],
    ["ws://192.168.1.20/together", false],
  ])("the session token goes to %s: %s", async (url, sent) => {
    expect(tokenAllowed(url)).toBe(sent);
    const c = client(url);
    c.host = makeHost({ series: "Tide", chapter: 0, page: 0, chapters: [] });
    await c.create();
    last().open();
    expect(last().sent[0]!.token).toBe(sent ? "secret-token" : undefined);
  });

  it("reconnects after 500, 1000 … 8000 ms with the same key, then gives up after eight", async () => {
    const c = client();
    c.host = makeHost({ series: "Tide", chapter: 0, page: 0, chapters: [] });
    await c.join("ABC123");
    last().open();
    const key = last().sent[0]!.key;
    last().receive(roomMsg());
    expect(c.getState().status).toBe("live");
    expect([0, 1, 2, 3, 4, 5, 6, 7].map(reconnectDelay)).toEqual([
      500, 1000, 2000, 4000, 8000, 8000, 8000, 8000,
    ]);
    for (let n = 0; n < 8; n++) {
      const before = FakeSocket.all.length;
      last().drop();
      expect(c.getState().status).toBe("connecting");
      await vi.advanceTimersByTimeAsync(reconnectDelay(n) - 1);
      expect(FakeSocket.all.length).toBe(before);
      await vi.advanceTimersByTimeAsync(1);
      expect(FakeSocket.all.length).toBe(before + 1);
      last().open();
      expect(last().sent[0]).toMatchObject({ key, code: "ABC123" });
    }
    last().drop();
    expect(c.getState()).toMatchObject({
      status: "idle",
      room: null,
      error: "Couldn't reach Read Together. Check your connection.",
    });
  });

  it.each([
    ["refuses the connection", (s: FakeSocket) => s.drop(), 0],
    ["takes it and never answers", (s: FakeSocket) => s.open(), 5000],
  ])("starting a room on a service that %s ends with the network message", async (_case, act, wait) => {
    const c = new RoomClient({
      socket: (u) => new FakeSocket(u),
      url: () => "wss://rooms.example/together",
      answerWait: () => 5000,
    });
    c.host = makeHost({ series: "Tide", chapter: 0, page: 0, chapters: [] });
    await c.create();
    act(last());
    if (wait > 0) {
      await vi.advanceTimersByTimeAsync(wait - 1);
      expect(c.getState()).toMatchObject({ status: "connecting", error: "" });
      await vi.advanceTimersByTimeAsync(1);
    }
    expect(c.getState()).toMatchObject({
      status: "idle",
      room: null,
      error: "Couldn't reach Read Together. Check your connection.",
    });
    expect(last().readyState).toBe(3);
    // A room never reached is not tried again.
    await vi.advanceTimersByTimeAsync(60000);
    expect(FakeSocket.all.length).toBe(1);
  });

  it("a close with 4000 leaves at once with the replaced message", async () => {
    const c = client();
    await c.join("ABC123");
    last().open();
    last().receive(roomMsg());
    const count = FakeSocket.all.length;
    last().drop(4000);
    await vi.advanceTimersByTimeAsync(10000);
    expect(FakeSocket.all.length).toBe(count);
    expect(c.getState().error).toBe("You opened this room somewhere else, so this window left it.");
  });

  it("a room saves the seat; an error of a closed room forgets it, a password error asks for one", async () => {
    const c = client();
    await c.join("ABC123");
    last().open();
    last().receive(roomMsg());
    expect(c.savedSeat()?.code).toBe("ABC123");
    last().receive({ t: "error", code: "closed" });
    expect(c.savedSeat()).toBeNull();
    expect(c.getState()).toMatchObject({ status: "idle", error: "The host closed the room." });

    await c.join("PW9999");
    last().open();
    last().receive({ t: "error", code: "password" });
    expect(c.getState()).toMatchObject({ needPassword: "PW9999", error: "This room has a password." });
  });
});

describe("the HTTP form", () => {
  it.each([
    ["wss://rooms.example/together", "https://rooms.example"],
    ["ws://127.0.0.1:9/together/", "http://127.0.0.1:9"],
    ["wss://rooms.example/", "https://rooms.example"],
  ])("%s lists rooms under %s", (url, base) => {
    expect(httpBase(url)).toBe(base);
  });
});

describe("error texts", () => {
  it.each([
    ["notfound", "", "No room with that code. Check it with the host."],
    ["badpassword", "", "Wrong password. Check it with the host."],
    ["full", "", "That room is full."],
    ["full", "Rooms hold 12 readers", "Rooms hold 12 readers."],
    ["busy", "Back soon.", "Back soon."],
    ["auth", "ignored words", "Sign in to start a room."],
    ["weird", "A message of the service", "A message of the service"],
    ["weird", "", "Something went wrong. Try again."],
  ])("%s (%s)", (code, message, text) => expect(errorMessage(code, message)).toBe(text));
});

describe("joins and leaves", () => {
  it("announces joins, a leave after 6 s, and neither for a reconnect within 6 s", async () => {
    const c = client();
    await c.join("ABC123");
    last().open();
    last().receive(roomMsg());
    const ann = () =>
      c
        .getState()
        .chat.filter((m) => m.system)
        .map((m) => `${m.name} ${m.text}`);
    last().receive({
      t: "members",
      host: "h1",
      members: [member("h1", "Hana"), member("g1"), member("x", "Xia")],
    });
    expect(ann()).toEqual(["Xia joined"]);
    // Xia drops and is back within 6 s: nothing more.
    last().receive({ t: "members", host: "h1", members: [member("h1", "Hana"), member("g1")] });
    await vi.advanceTimersByTimeAsync(5000);
    last().receive({
      t: "members",
      host: "h1",
      members: [member("h1", "Hana"), member("g1"), member("x", "Xia")],
    });
    await vi.advanceTimersByTimeAsync(7000);
    expect(ann()).toEqual(["Xia joined"]);
    // Gone for good.
    last().receive({ t: "members", host: "h1", members: [member("h1", "Hana"), member("g1")] });
    await vi.advanceTimersByTimeAsync(5999);
    expect(ann()).toEqual(["Xia joined"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(ann()).toEqual(["Xia joined", "Xia left"]);
  });
});

describe("following the host", () => {
  it.each([
    ["same label", "Vol 3", 2],
    ["the same volume written differently", "Volume 03", 2],
    ["a chapter number", "Chapter 12", 4],
    ["nothing like it", "Extras", null],
  ])("matches %s", (_what, label, index) => {
    const chapters = [
      { index: 0, label: "Vol 1" },
      { index: 1, label: "Vol 2" },
      { index: 2, label: "Vol 3" },
      { index: 3, label: "Ch. 11" },
      { index: 4, label: "Ch. 012" },
    ];
    expect(matchChapter(chapters, label, 9)).toBe(index);
  });

  it("without a label or chapter list goes by the index", () => {
    expect(matchChapter([], "Volume 03", 7)).toBe(7);
    expect(matchChapter([{ index: 0, label: "A" }], "", 5)).toBe(5);
  });

  it("goes to the host's page across labels, and stops following two pages away", async () => {
    const reader: Reader = {
      series: "Tide Atlas",
      chapter: 0,
      page: 0,
      chapters: [
        { index: 0, label: "Vol 1" },
        { index: 1, label: "Vol 3" },
      ],
    };
    const c = client();
    const host = makeHost(reader);
    c.host = host;
    await c.join("ABC123");
    last().open();
    last().receive(roomMsg({ pos: { series: "tide atlas", chapter: 2, label: "Volume 03", page: 4 } }));
    expect(host.synced).toEqual([[1, 4]]);
    c.positionChanged();
    // On the host's page, drawings go under the host's key, whatever my copy calls the volume.
    expect(c.markKey()).toBe("Volume 03#4");
    reader.page = 5; // one page ahead: still following
    c.positionChanged();
    expect(c.getState().following).toBe(true);
    expect(c.markKey()).toBe("Vol 3#5");
    reader.page = 6; // two pages ahead of where the host put me
    c.positionChanged();
    expect(c.getState().following).toBe(false);
    last().receive({ t: "pos", series: "Tide Atlas", chapter: 2, label: "Volume 03", page: 8, by: "h1" });
    expect(host.synced).toEqual([[1, 4]]);
    c.follow();
    expect(host.synced).toEqual([
      [1, 4],
      [1, 8],
    ]);
    expect(c.getState().following).toBe(true);
  });

  it("a series the library lacks is missing", async () => {
    const reader: Reader = { series: "Tide Atlas", chapter: 0, page: 0, chapters: [] };
    const c = client();
    c.host = makeHost(reader);
    await c.join("ABC123");
    last().open();
    last().receive(roomMsg({ pos: { series: "Moon Garden", chapter: 0, label: "Vol 1", page: 0 } }));
    await vi.advanceTimersByTimeAsync(0);
    expect(c.getState().missing).toBe("Moon Garden");
    expect(c.derived().seriesMismatch).toBe(true);
  });
});

describe("copy reports", () => {
  it("rounds progress to twentieths and sends only changes", async () => {
    expect(reportedProgress("downloading", 0.33)).toBe(0.35);
    expect(reportedProgress("downloading", 0.999)).toBe(1);
    expect(reportedProgress("ready", 0.5)).toBeNull();
    let progress = 0.12;
    const c = client();
    c.host = makeHost(
      { series: "Tide Atlas", chapter: 0, page: 0, chapters: [] },
      { haveOf: () => ({ state: "downloading", progress }) },
    );
    await c.join("ABC123");
    last().open();
    last().receive(roomMsg({ lobby: true, next: { series: "Moon Garden", label: "Vol. 2" } }));
    await vi.advanceTimersByTimeAsync(1000);
    progress = 0.13; // still 0.1
    await vi.advanceTimersByTimeAsync(1000);
    progress = 0.16;
    await vi.advanceTimersByTimeAsync(1000);
    const haves = last().sent.filter((m) => m.t === "have");
    expect(haves).toEqual([
      { t: "have", state: "downloading", progress: 0.1 },
      { t: "have", state: "downloading", progress: 0.15 },
    ]);
  });
});

describe("hosting", () => {
  it("sends the position 120 ms after it changes, and turns the page on advance", async () => {
    const reader: Reader = {
      series: "Tide Atlas",
      chapter: 0,
      page: 0,
      chapters: [{ index: 0, label: "Vol 1" }],
    };
    const next = vi.fn();
    const c = client();
    c.host = makeHost(reader, { nextPage: next });
    await c.create();
    last().open();
    last().receive(roomMsg({ you: "h1" }));
    await vi.advanceTimersByTimeAsync(120);
    reader.page = 3;
    c.positionChanged();
    await vi.advanceTimersByTimeAsync(119);
    expect(last().sent.filter((m) => m.t === "pos")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(
      last()
        .sent.filter((m) => m.t === "pos")
        .pop(),
    ).toEqual({
      t: "pos",
      series: "Tide Atlas",
      chapter: 0,
      label: "Vol 1",
      page: 3,
    });
    last().receive({ t: "advance" });
    expect(next).toHaveBeenCalledTimes(1);
  });

  it("drops outgoing messages while the socket is not open", async () => {
    const c = client();
    await c.join("ABC123");
    c.say("hello");
    expect(last().sent).toEqual([]);
  });
});

describe("chat", () => {
  it.each([
    ["😂", true],
    ["🔥 🔥", true],
    ["👍🏽", true],
    ["👨‍👩‍👧", true],
    ["🇯🇵", true],
    ["lol 😂", false],
    ["", false],
    ["   ", false],
    ["😂".repeat(17), false],
    ["😂".repeat(16), true],
  ])("%s is emoji only: %s", (text, yes) => expect(emojiOnly(text)).toBe(yes));

  it("keeps the last 60 messages", async () => {
    const c = client();
    await c.join("ABC123");
    last().open();
    last().receive(roomMsg());
    for (let i = 0; i < 65; i++)
      last().receive({
        t: "chat",
        message: { id: `m${i}`, from: "h1", name: "Hana", text: `n${i}`, page: 0 },
      });
    expect(c.getState().chat).toHaveLength(60);
    expect(c.getState().chat[0]!.text).toBe("n5");
  });
});

describe("shapes", () => {
  const pen = (pts: unknown[][]) => ({ id: "abcdefgh1234", kind: "pen", color: "#ff4d4f", pts });
  it.each([
    [
      "a pen stroke",
      pen([
        [0.1, 0.1],
        [0.2, 0.2],
      ]),
      true,
    ],
    ["an unknown kind", { ...pen([[0, 0]]), kind: "script" }, false],
    ["a colour that is not #rrggbb", { ...pen([[0, 0]]), color: "red" }, false],
    ["a colour with CSS in it", { ...pen([[0, 0]]), color: "#fff;x" }, false],
    [
      "a stamp from the list",
      { id: "s1", kind: "stamp", color: "#ffb020", pts: [[0.5, 0.5]], text: "⭐" },
      true,
    ],
    [
      "a stamp with other text",
      { id: "s1", kind: "stamp", color: "#ffb020", pts: [[0.5, 0.5]], text: "<b>hi</b>" },
      false,
    ],
    ["600 points", pen(Array.from({ length: 600 }, () => [0.5, 0.5])), true],
    ["601 points", pen(Array.from({ length: 601 }, () => [0.5, 0.5])), false],
    [
      "a point that is not finite",
      pen([
        [0, 0],
        [Infinity, 1],
      ]),
      false,
    ],
    [
      "a point that is text",
      pen([
        [0, 0],
        ["1", 1],
      ]),
      false,
    ],
  ])("%s is drawn: %s", (_what, raw, ok) => expect(validShape(raw) !== null).toBe(ok));

  it("drops bad shapes received from the room", async () => {
    const c = client();
    await c.join("ABC123");
    last().open();
    last().receive(
      roomMsg({
        marks: {
          "Vol 1#0": [
            pen([
              [0, 0],
              [1, 1],
            ]),
            { ...pen([[0, 0]]), color: "url(x)" },
          ],
        },
      }),
    );
    expect(c.getState().marks["Vol 1#0"]).toHaveLength(1);
    last().receive({ t: "mark", key: "Vol 1#0", shape: { ...pen([[0, 0]]), id: "z", kind: "img" } });
    expect(c.getState().marks["Vol 1#0"]).toHaveLength(1);
  });

  it.each([
    [
      "a pen stroke under 5 px with three points",
      "pen",
      [
        [0, 0],
        [0.001, 0],
        [0.002, 0],
      ],
      false,
    ],
    [
      "a pen stroke under 5 px with four points",
      "pen",
      [
        [0, 0],
        [0.001, 0],
        [0.002, 0],
        [0.003, 0],
      ],
      true,
    ],
    [
      "a long pen stroke with two points",
      "pen",
      [
        [0, 0],
        [0.1, 0],
      ],
      true,
    ],
    [
      "a tiny box",
      "rect",
      [
        [0, 0],
        [0.004, 0],
      ],
      false,
    ],
    [
      "a box",
      "rect",
      [
        [0, 0],
        [0.1, 0.1],
      ],
      true,
    ],
  ] as const)("keeps %s: %s", (_what, kind, pts, kept) =>
    expect(keepShape(kind, pts as unknown as [number, number][], 1000, 1000)).toBe(kept),
  );
});

it("normalizes codes", () => expect(normalizeCode(" ab-12 c ")).toBe("AB12C"));
