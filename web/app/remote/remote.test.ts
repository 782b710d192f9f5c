import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge/toolCommands", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../bridge/toolCommands")>()),
  deleteDuplicatePages: vi.fn(),
}));

import { deleteDuplicatePages } from "../bridge/toolCommands";
import type { FlowEngine } from "../flows/engine";
import { logCompanionActivity, onCompanionActivity, readCompanionActivity } from "../notify/activity";
import { runTask } from "./kinds";
import { PhoneDownloads, NOT_ON_SOURCE, type PhoneDeps } from "./phone";
import {
  handleRemoteCommand,
  readerStateOf,
  registerRemoteReader,
  startStatePush,
  type RemoteReader,
} from "./reader";
import { downloadList, intakeState, phoneTitle, type RemoteTask } from "./rules";
import { RemoteTasks, SERIES_MISSING, type TaskDeps } from "./tasks";

const fakeReader = (): RemoteReader & { calls: [string, unknown][] } => {
  const calls: [string, unknown][] = [];
  return {
    calls,
    state: () => ({ path: "/lib/A", seriesId: "a", chapter: 2, page: 5 }),
    command: (action, value) => void calls.push([action, value]),
    subscribe: () => () => {},
  };
};

describe("reader state and commands", () => {
  it("shows the reader's own state only while the reader is the view showing", () => {
    const r = fakeReader();
    const recent = [{ id: "a", title: "A", path: "/lib/A", read: 2, chapters: 9 }];
    expect(readerStateOf(false, recent, r)).toEqual({ open: false, recent });
    expect(readerStateOf(true, recent, r)).toEqual({
      open: true,
      recent,
      path: "/lib/A",
      seriesId: "a",
      chapter: 2,
      page: 5,
    });
    // No registered reader (its module never loaded): closed even in the reader view.
    expect(readerStateOf(true, recent, null)).toEqual({ open: false, recent });
    const stop = registerRemoteReader(r);
    expect(readerStateOf(true, [])).toMatchObject({ open: true, seriesId: "a" });
    stop();
    expect(readerStateOf(true, [])).toEqual({ open: false, recent: [] });
  });

  it.each([
    ["next", undefined, false, false],
    ["mode", "webtoon", false, false],
    ["close", undefined, false, false],
    ["autoTurnSecs", 20, false, true],
    ["next", undefined, true, true],
    ["mode", "webtoon", true, true],
    ["mode", "sideways", true, false],
    ["direction", "up", true, false],
    ["jump", 3, true, false],
  ])("%s %s in the reader %s reaches it: %s", (action, value, inReader, reaches) => {
    const r = fakeReader();
    const ctx = { inReader, open: vi.fn(() => true), setAutoTurnSecs: vi.fn(), toast: vi.fn() };
    handleRemoteCommand({ action, value }, ctx, r);
    expect(r.calls).toEqual(reaches ? [[action, value]] : []);
    expect(ctx.open).not.toHaveBeenCalled();
  });

  it("opens a known series from anywhere and says when the id is gone", () => {
    const ctx = {
      inReader: false,
      open: vi.fn((id: string) => id === "a"),
      setAutoTurnSecs: vi.fn(),
      toast: vi.fn(),
    };
    handleRemoteCommand({ action: "open", value: "a" }, ctx, null);
    expect(ctx.toast).not.toHaveBeenCalled();
    handleRemoteCommand({ action: "open", value: "zz" }, ctx, null);
    expect(ctx.toast).toHaveBeenCalledWith("That series isn't in this library anymore.");
    // Without a reader the interval still reaches the stored setting.
    handleRemoteCommand({ action: "autoTurnSecs", value: 30 }, ctx, null);
    expect(ctx.setAutoTurnSecs).toHaveBeenCalledWith(30);
  });

  it("pushes 60 ms after a burst of changes and every five seconds", () => {
    vi.useFakeTimers();
    const send = vi.fn();
    const p = startStatePush(send);
    p.changed();
    p.changed();
    vi.advanceTimersByTime(59);
    expect(send).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(send).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(5000);
    expect(send).toHaveBeenCalledTimes(2);
    p.stop();
    vi.advanceTimersByTime(20000);
    expect(send).toHaveBeenCalledTimes(2);
    vi.useRealTimers();
  });
});

describe("remote tasks", () => {
  let pushed: { id: string; status: string; message: string; progress: number }[];
  let stored: RemoteTask[];
  let now: number;
  const make = (over: Partial<TaskDeps> = {}) =>
    new RemoteTasks({
      now: () => now,
      library: () => [{ id: "s1", title: "Blue Harbor", path: "/lib/Blue Harbor" }],
      push: (items) => void (pushed = items),
      storePending: (list) => void (stored = list),
      execute: async () => ({ message: "3 volumes organized" }),
      sourceLink: async () => ({ status: "done", message: "", result: null }),
      activity: vi.fn(),
      locale: "en-GB",
      ...over,
    });
  beforeEach(() => {
    pushed = [];
    stored = [];
    now = 1_000_000;
  });

  it("schedules a task only when it is due more than five seconds ahead", () => {
    expect(intakeState(now + 5000, now).status).toBe("queued");
    expect(intakeState(now + 5001, now)).toMatchObject({ status: "scheduled", runAt: now + 5001 });
    expect(intakeState("soon", now)).toEqual({ status: "queued", runAt: 0, message: "Queued" });
    const tasks = make();
    tasks.intake([
      { id: "t1", kind: "organize", series: "s1", params: { runAt: now + 3_600_000 } },
      { id: "t2", kind: "organize", series: "", title: "blue harbor!", params: { runAt: now + 2000 } },
      { id: "t3", kind: "organize", series: "nope", title: "Gone", params: {} },
    ]);
    expect(pushed.map((t) => [t.id, t.status])).toEqual([
      ["t1", "scheduled"],
      ["t2", "queued"],
      ["t3", "error"],
    ]);
    expect(pushed[0]!.message).toMatch(/^Scheduled · /);
    expect(pushed[2]!.message).toBe(SERIES_MISSING);
    // The waiting ones are stored, and come back (once) after a restart.
    expect(stored.map((t) => t.id)).toEqual(["t1", "t2"]);
    const again = make();
    again.restore(stored);
    again.restore(stored);
    expect(again.tasks.map((t) => [t.id, t.status, t.path])).toEqual([
      ["t1", "scheduled", "/lib/Blue Harbor"],
      ["t2", "queued", "/lib/Blue Harbor"],
    ]);
  });

  it("runs one at a time, due scheduled tasks too, and logs the finished ones", async () => {
    const order: string[] = [];
    const activity = vi.fn();
    const tasks = make({
      activity,
      execute: async (task, ctx) => {
        order.push(task.id);
        ctx.progress({ done: 1, total: 4, label: "Vol.01" });
        expect(pushed.find((t) => t.id === task.id)).toMatchObject({
          progress: 0.25,
          message: "Vol.01 · 1/4",
        });
        if (task.id === "b") throw new Error("disk full");
        return { message: "2 volumes organized" };
      },
    });
    tasks.intake([
      { id: "a", kind: "organize", series: "s1" },
      { id: "b", kind: "optimize", series: "s1" },
      { id: "c", kind: "organize", series: "s1", params: { runAt: now + 60_000 } },
    ]);
    await Promise.all([tasks.run(), tasks.run()]);
    expect(order).toEqual(["a", "b"]);
    now += 60_000;
    await tasks.run();
    expect(order).toEqual(["a", "b", "c"]);
    expect(pushed.map((t) => [t.id, t.status, t.message, t.progress])).toEqual([
      ["a", "done", "2 volumes organized", 1],
      ["b", "error", "disk full", 0.25],
      ["c", "done", "2 volumes organized", 1],
    ]);
    expect(activity).toHaveBeenCalledTimes(2);
    expect(activity).toHaveBeenCalledWith("organize", "Blue Harbor", "2 volumes organized");
  });

  it("keeps the newest twenty finished tasks of twenty-five", async () => {
    const tasks = make();
    tasks.intake(Array.from({ length: 25 }, (_, i) => ({ id: `t${i}`, kind: "organize", series: "s1" })));
    await tasks.run();
    tasks.intake([{ id: "late", kind: "organize", series: "s1", params: { runAt: now + 60_000 } }]);
    expect(pushed).toHaveLength(21);
    expect(pushed[0]!.id).toBe("t5");
    expect(pushed.filter((t) => t.status === "done")).toHaveLength(20);
    expect(pushed.at(-1)).toMatchObject({ id: "late", status: "scheduled" });
  });

  it("cancels a waiting task, and stops a running one through its stop", async () => {
    let release!: () => void;
    const stop = vi.fn(() => release());
    const tasks = make({
      execute: (_task, ctx) => {
        ctx.setStop(stop);
        return new Promise((r) => (release = () => r({ status: "cancelled", message: "Cancelled" })));
      },
    });
    tasks.intake([
      { id: "a", kind: "dedup", series: "s1" },
      { id: "b", kind: "dedup", series: "s1" },
    ]);
    const running = tasks.run();
    expect(tasks.cancel("b")).toBe(true);
    expect(tasks.cancel("a")).toBe(true);
    expect(stop).toHaveBeenCalled();
    await running;
    expect(pushed.map((t) => [t.id, t.status, t.message])).toEqual([
      ["a", "cancelled", "Cancelled"],
      ["b", "cancelled", "Cancelled"],
    ]);
  });
});

describe("deleting the duplicate pages a phone picked", () => {
  const deleteMock = vi.mocked(deleteDuplicatePages);
  const deps = {
    library: () => [{ id: "s1", title: "A", path: "/lib/A" }],
    catalogSeries: async () => null,
    flows: {} as FlowEngine,
    sources: async () => [],
  };
  const task = (selections: unknown): RemoteTask => ({
    id: "d",
    kind: "dedup_delete",
    series: "",
    title: "",
    params: { selections },
    path: "",
    status: "active",
    runAt: 0,
    progress: 0,
    message: "",
    result: null,
  });
  const ctx = { progress: () => {}, setStop: () => {} };
  afterEach(() => deleteMock.mockReset());

  it("drops pages outside the library's series folders and reports the count deleted", async () => {
    deleteMock.mockResolvedValue({
      deleted: 1,
      repacked_archives: 0,
      skipped: 1,
      warnings: ["p2.jpg was already gone"],
    });
    const out = await runTask(
      task([
        { chapterPath: "/lib/A/Ch 1", entry: "p1.jpg", inArchive: false },
        { chapterPath: "/lib/A/Ch 1", entry: "p2.jpg", inArchive: false },
        { chapterPath: "/home/me/Documents", entry: "taxes.pdf", inArchive: false },
        { chapterPath: "/lib/A/../../etc", entry: "passwd", inArchive: false },
        { chapterPath: "/lib/AB/Ch 1", entry: "p1.jpg", inArchive: false },
        { chapterPath: "/lib/A", entry: "cover.jpg", inArchive: false },
      ]),
      ctx,
      deps,
    );
    expect(deleteMock).toHaveBeenCalledWith([
      { chapterPath: "/lib/A/Ch 1", entry: "p1.jpg", inArchive: false },
      { chapterPath: "/lib/A/Ch 1", entry: "p2.jpg", inArchive: false },
    ]);
    expect(out.message).toBe("1 duplicate page deleted · p2.jpg was already gone");
  });

  it("deletes nothing when no page is inside the library, and reads 0 when the back end gives no count", async () => {
    const out = await runTask(task([{ chapterPath: "/tmp/x", entry: "a.jpg", inArchive: false }]), ctx, deps);
    expect(deleteMock).not.toHaveBeenCalled();
    expect(out.message).toBe("0 duplicate pages deleted");
    deleteMock.mockResolvedValue(null);
    const none = await runTask(
      task([{ chapterPath: "/lib/A/c", entry: "a.jpg", inArchive: false }]),
      ctx,
      deps,
    );
    expect(none.message).toBe("0 duplicate pages deleted");
  });
});

describe("phone downloads", () => {
  it.each([
    [[3, 1, 2, 5, 2], null, "Blue · Ch. 1–3, 5"],
    [[7], null, "Blue · Ch. 7"],
    [[], 4, "Blue · Vol.04"],
    [[], 12, "Blue · Vol.12"],
    [[], null, "Blue"],
  ])("titles chapters %j / volume %s as %s", (chapters, vol, title) => {
    const numbers = [...new Set(chapters)].sort((a, b) => a - b);
    expect(phoneTitle("Blue", numbers, vol)).toBe(title);
  });

  const series = { id: "c1", title: "Blue", volumePlan: [{ n: 4, chapters: [30, 31] }] };
  const setup = (over: Partial<PhoneDeps> = {}) => {
    const state = {
      connected: false,
      list: [] as unknown[],
      enqueued: [] as unknown[],
      toasts: [] as string[],
    };
    const phone = new PhoneDownloads({
      now: () => 5000,
      catalogSeries: async (id) => (id === "c1" ? series : null),
      items: () => [],
      connected: async () => state.connected,
      find: async () => null,
      enqueue: (r) => void state.enqueued.push(r),
      toast: (m) => void state.toasts.push(m),
      pushList: (l) => void (state.list = l),
      pause: () => {},
      resume: () => {},
      cancelActive: () => {},
      remove: () => {},
      clearFinished: () => {},
      cancelTask: () => false,
      ...over,
    });
    return { phone, state };
  };

  it("does not count attempts while the download server is down, then reports after six", async () => {
    const { phone, state } = setup();
    await phone.round([{ id: "c1", vol: 4, chapters: null }]);
    for (let i = 0; i < 10; i++) await phone.round([]);
    expect(phone.kept).toMatchObject([{ id: "c1", attempts: 0 }]);
    state.connected = true;
    for (let i = 0; i < 5; i++) await phone.round([]);
    expect(phone.kept).toMatchObject([{ attempts: 5 }]);
    expect(state.toasts).toEqual([]);
    await phone.round([]);
    expect(phone.kept).toEqual([]);
    expect(state.toasts).toEqual(["Couldn't find “Blue · Vol.04” on your source — download skipped."]);
    expect(state.list).toEqual([
      {
        id: "c1",
        title: "Blue · Vol.04",
        vol: 4,
        chapters: null,
        status: "rejected",
        progress: 0,
        reason: NOT_ON_SOURCE,
      },
    ]);
  });

  it("skips a volume already downloaded, and reports what the catalogue cannot give", async () => {
    const done = {
      id: "q1",
      series: { catalogId: "c1" },
      title: "Blue · Vol.04",
      plan: [{ n: 4, chapters: [30, 31] }],
      chapterPull: false,
      status: "done",
      progress: null,
      error: "",
    };
    const { phone, state } = setup({ items: () => [done], connected: async () => true });
    await phone.round([
      { id: "c1", vol: 4 },
      { id: "c1", vol: 9 },
      { id: "zz", title: "Elsewhere", vol: null },
    ]);
    expect(state.enqueued).toEqual([]);
    expect(state.list).toEqual([
      { id: "c1", title: "Blue · Vol.04", vol: 4, chapters: null, status: "done", progress: 1, reason: "" },
      {
        id: "zz",
        title: "Elsewhere",
        vol: null,
        chapters: null,
        status: "rejected",
        progress: 0,
        reason: "Not in the catalog on your PC",
      },
      {
        id: "c1",
        title: "Blue · Vol.09",
        vol: 9,
        chapters: null,
        status: "rejected",
        progress: 0,
        reason: "This volume isn't in the catalog's plan on your PC yet",
      },
    ]);
  });

  it("lists chapter pulls with their chapters and running items with their progress", () => {
    expect(
      downloadList(
        [
          {
            series: { id: "c2" },
            title: "Red · Ch. 1–2",
            plan: [{ n: 0, chapters: [2, 1, 2] }],
            chapterPull: true,
            status: "active",
            progress: { done: 3, total: 2 },
            error: "",
          },
          {
            series: null,
            title: "Loose",
            plan: null,
            chapterPull: false,
            status: "queued",
            progress: null,
            error: "",
          },
          {
            series: { catalogId: "c3" },
            title: "Green",
            plan: [
              { n: 1, chapters: [] },
              { n: 2, chapters: [] },
            ],
            chapterPull: false,
            status: "error",
            progress: null,
            error: "Source timed out",
          },
        ],
        [],
      ),
    ).toEqual([
      {
        id: "c2",
        title: "Red · Ch. 1–2",
        vol: null,
        chapters: [1, 2],
        status: "active",
        progress: 1,
        reason: "",
      },
      {
        id: "c3",
        title: "Green",
        vol: null,
        chapters: null,
        status: "error",
        progress: 0,
        reason: "Source timed out",
      },
    ]);
  });
});

describe("the companion's activity log", () => {
  it("keeps the newest fifty entries that have a title and tells its listener", () => {
    localStorage.clear();
    const seen = vi.fn();
    const stop = onCompanionActivity(seen);
    logCompanionActivity("organize", "", "3 volumes organized", 1);
    expect(seen).not.toHaveBeenCalled();
    for (let i = 0; i < 55; i++) logCompanionActivity("optimize", `S${i}`, "Optimized", 100 + i);
    stop();
    const log = readCompanionActivity();
    expect(log).toHaveLength(50);
    expect(log[0]).toEqual({ kind: "optimize", title: "S54", detail: "Optimized", at: 154 });
    expect(log.at(-1)!.title).toBe("S5");
    expect(seen).toHaveBeenCalledTimes(55);
    expect(JSON.parse(localStorage.getItem("kavrel.activityLog")!)).toEqual(log);
  });
});
