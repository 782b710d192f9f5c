import { afterEach, beforeEach, describe, expect, it } from "vitest";

import * as s from "./suwayomi";
import { installFakeBridge, removeFakeBridge, type Handler } from "../testing/fakeBridge";

const NOW = 1_000_000_000;
const MIN = 60_000;

beforeEach(() => {
  localStorage.clear();
  s.resetSuwayomiForTests(NOW);
});
afterEach(() => removeFakeBridge());

const secrets = () => {
  const store = new Map<string, string>();
  const handlers: Record<string, Handler> = {
    "plugin:secrets|get": ({ name }) => store.get(name as string) ?? null,
    "plugin:secrets|set": ({ name, value }) => void store.set(name as string, value as string),
    "plugin:secrets|delete": ({ name }) => void store.delete(name as string),
  };
  return { store, handlers };
};

describe("connection", () => {
  it("falls back to the managed default and 30 minutes; anything but a positive number turns auto-off off", async () => {
    expect(await s.suwayomiConnection()).toEqual({
      url: "http://127.0.0.1:4567",
      username: "",
      password: "",
    });
    expect(s.autoOffMinutes()).toBe(30);
    for (const [stored, minutes] of [
      ["abc", 0],
      ["0", 0],
      ["", 0],
      ["15", 15],
      ["120", 120],
    ] as const) {
      localStorage.setItem("kavrel.suwayomi.autoOffMinutes", stored);
      expect(s.autoOffMinutes(), stored).toBe(minutes);
    }
    s.setAutoOffMinutes(0);
    expect(localStorage.getItem("kavrel.suwayomi.autoOffMinutes")).toBe("0");
    localStorage.setItem("kavrel.suwayomi.url", "");
    expect(s.suwayomiAddress()).toBe("http://127.0.0.1:4567");
  });

  it("keeps the password in the protected store only, and writes only the fields given", async () => {
    const { store, handlers } = secrets();
    installFakeBridge(handlers);
    await s.saveSuwayomiConnection({ url: "http://nas:4567", username: "ann", password: "hunter2" });
    await s.saveSuwayomiConnection({ url: null, username: undefined });
    expect(store.get("kavrel.suwayomi.pass")).toBe("hunter2");
    expect(Object.values({ ...localStorage })).not.toContain("hunter2");
    s.resetSuwayomiForTests(NOW);
    expect(await s.suwayomiConnection()).toEqual({
      url: "http://nas:4567",
      username: "ann",
      password: "hunter2",
    });
  });

  it("reads a store that fails as an empty password", async () => {
    installFakeBridge({
      "plugin:secrets|get": () => {
        throw "no keyring";
      },
    });
    expect((await s.suwayomiConnection()).password).toBe("");
  });

  it.each([
    ["", true],
    ["http://127.0.0.1:4567", true],
    ["http://127.0.0.1:4567///", true],
    ["http://localhost:4567/", true],
    ["http://127.0.0.1:4568", false],
    ["https://127.0.0.1:4567", false],
    ["http://192.168.1.20:4567", false],
  ])("managed address %j → %s", (url, managed) => {
    expect(s.isManagedAddress(url)).toBe(managed);
  });
});

describe("wake-up and idle stop", () => {
  const managed = { url: "http://localhost:4567/", username: "", password: "" };

  async function stopIdle(handlers: Record<string, Handler> = {}) {
    const fake = installFakeBridge({
      "plugin:secrets|get": () => null,
      suwayomi_idle_stop: () => true,
      suwayomi_install_and_start: () =>
        new Promise((r) => setTimeout(() => r({ installed: true, running: true }), 5)),
      suwayomi_search: () => [
        { id: 1, title: "Harbor Lights", url: "/m/1", thumbnail_url: "", in_library: false },
      ],
      suwayomi_ping: () => ({
        connected: false,
        version: null,
        sources: 0,
        message: "Could not reach Suwayomi: refused",
      }),
      ...handlers,
    });
    expect(await s.idleStopIfDue(30, NOW + 31 * MIN)).toBe(true);
    expect(s.isIdleStopped()).toBe(true);
    return fake;
  }

  it("two searches while idle-stopped share one start, with the wake notices around it", async () => {
    const { calls } = await stopIdle();
    const seen: unknown[] = [];
    s.onSuwayomiWake((starting, ok) => seen.push([starting, ok]));
    const [a, b] = await Promise.all([
      s.searchSource("7", "harbor", managed),
      s.searchSource(7, "lights", managed),
    ]);
    expect(a).toHaveLength(1);
    expect(b).toHaveLength(1);
    expect(calls.filter((c) => c.cmd === "suwayomi_install_and_start")).toHaveLength(1);
    expect(calls.find((c) => c.cmd === "suwayomi_search")?.args).toEqual({
      baseUrl: managed.url,
      username: "",
      password: "",
      sourceId: "7",
      query: "harbor",
    });
    expect(seen).toEqual([
      [true, undefined],
      [false, true],
    ]);
    expect(s.isIdleStopped()).toBe(false);
  });

  it("a card ping does not wake the server; a failed wake lets the call fail on its own", async () => {
    const { calls } = await stopIdle({
      suwayomi_install_and_start: () => {
        throw "One-click install isn't available on this platform yet.";
      },
      suwayomi_search: () => {
        throw "Could not reach Suwayomi: refused";
      },
    });
    expect((await s.pingSuwayomi(managed, { wake: false })).message).toBe(
      "Could not reach Suwayomi: refused",
    );
    expect(calls.some((c) => c.cmd === "suwayomi_install_and_start")).toBe(false);
    const seen: unknown[] = [];
    s.onSuwayomiWake((starting, ok) => seen.push([starting, ok]));
    await expect(s.searchSource("7", "x", managed)).rejects.toThrow("Could not reach Suwayomi: refused");
    expect(seen).toEqual([
      [true, undefined],
      [false, false],
    ]);
    expect(s.isIdleStopped()).toBe(true);
  });

  it("never wakes a server on another machine", async () => {
    const { calls } = await stopIdle();
    await s.searchSource("7", "x", { url: "http://192.168.1.20:4567", username: "", password: "" });
    expect(calls.some((c) => c.cmd === "suwayomi_install_and_start")).toBe(false);
  });

  it("idleStopIfDue asks the back end only when every condition holds", async () => {
    const cases: [string, () => void, number, number, boolean][] = [
      ["auto-off never", () => {}, 0, 31, false],
      ["idle below the limit", () => {}, 30, 29, false],
      [
        "another machine",
        () => localStorage.setItem("kavrel.suwayomi.url", "http://nas:4567"),
        30,
        31,
        false,
      ],
      ["due", () => {}, 30, 30, true],
    ];
    for (const [what, setup, minutes, idleMinutes, asked] of cases) {
      localStorage.clear();
      s.resetSuwayomiForTests(NOW);
      setup();
      const { calls } = installFakeBridge({ suwayomi_idle_stop: () => false });
      expect(await s.idleStopIfDue(minutes, NOW + idleMinutes * MIN), what).toBe(false);
      expect(calls.length, what).toBe(asked ? 1 : 0);
    }
    removeFakeBridge();
    expect(await s.idleStopIfDue(30, NOW + 60 * MIN), "outside the shell").toBe(false);
  });

  it("a call in flight holds the idle time at zero; its end restarts the count", async () => {
    let finish: (v: unknown) => void = () => {};
    const { calls } = installFakeBridge({
      "plugin:secrets|get": () => null,
      suwayomi_sources: () => new Promise((r) => (finish = r)),
      suwayomi_idle_stop: () => true,
    });
    const listing = s.listSources(managed);
    await new Promise((r) => setTimeout(r, 0));
    expect(await s.idleStopIfDue(30, NOW + 90 * MIN)).toBe(false);
    finish([]);
    await listing;
    expect(await s.idleStopIfDue(30, Date.now() + 29 * MIN)).toBe(false);
    expect(calls.some((c) => c.cmd === "suwayomi_idle_stop")).toBe(false);
    expect(await s.idleStopIfDue(30, Date.now() + 31 * MIN)).toBe(true);
  });

  it("the idle tick only touches while Plugins is open, and tells the span when it stopped", async () => {
    installFakeBridge({ suwayomi_idle_stop: () => true });
    const told: string[] = [];
    // The tick reads the clock itself; an hour-long limit with the activity an hour and more ago.
    localStorage.setItem("kavrel.suwayomi.autoOffMinutes", "60");
    s.resetSuwayomiForTests(Date.now() - 61 * MIN);
    await s.idleTick(true, (m) => told.push(m));
    expect(s.isIdleStopped()).toBe(false);
    s.resetSuwayomiForTests(Date.now() - 61 * MIN);
    installFakeBridge({ suwayomi_idle_stop: () => true });
    await s.idleTick(false, (m) => told.push(m));
    expect(told).toEqual(["Suwayomi turned off after 1 hour without use. It starts again when needed."]);
  });

  it.each([
    [15, "15 minutes"],
    [30, "30 minutes"],
    [60, "1 hour"],
    [120, "2 hours"],
  ])("span of %i minutes is %j", (minutes, text) => expect(s.idleSpan(minutes)).toBe(text));

  it("start, stop and sign-in start clear the idle mark", async () => {
    const { calls } = await stopIdle({
      suwayomi_managed_status: () => ({ installed: true, running: false }),
    });
    await s.startManagedIfInstalled();
    expect(s.isIdleStopped()).toBe(false);
    expect(calls.filter((c) => c.cmd === "suwayomi_install_and_start")).toHaveLength(1);
    await s.stopManaged();
    expect(calls.at(-1)?.cmd).toBe("suwayomi_managed_stop");
  });
});

describe("answers outside the shell and on failure", () => {
  it("answers the fallbacks without calling anything", async () => {
    expect(await s.pingSuwayomi()).toEqual({
      connected: false,
      version: null,
      sources: 0,
      message: "Desktop app only",
    });
    expect(await s.listSources()).toEqual([]);
    expect(await s.sourceIconData("/icon.png")).toBe("");
    expect(await s.installSuwayomiSource(null)).toEqual({ installed: false, pkg_name: "", name: "" });
    expect(await s.searchSource("1", "x")).toEqual([]);
    expect(await s.fetchMangaMeta(3)).toBeNull();
    expect(await s.managedStatus()).toEqual({ installed: false, running: false });
    expect(await s.checkManagedUpdate()).toEqual({ current: null, latest: null, update_available: false });
    await expect(s.installAndStartManaged()).rejects.toThrow("Desktop app only");
    await expect(s.uninstallManaged()).rejects.toThrow("Desktop app only");
    expect(await s.idleStopIfDue(30, NOW + 999 * MIN)).toBe(false);
  });

  it("swallows status, update, icon and name failures; passes search and source failures on", async () => {
    const failing: Handler = () => {
      throw "Could not reach Suwayomi: refused";
    };
    installFakeBridge({
      "plugin:secrets|get": () => null,
      suwayomi_managed_status: failing,
      suwayomi_check_update: failing,
      suwayomi_icon_data: failing,
      redownload_names: failing,
      suwayomi_sources: failing,
      suwayomi_ping: failing,
    });
    expect(await s.managedStatus()).toEqual({ installed: false, running: false });
    expect((await s.checkManagedUpdate()).update_available).toBe(false);
    expect(await s.sourceIconData("/i.png")).toBe("");
    expect(
      await s.previewRedownloadNames({ libraryRoot: "/m", seriesName: "A", chapters: [1], volumes: [] }),
    ).toBeNull();
    expect((await s.pingSuwayomi()).message).toBe("Could not reach Suwayomi: refused");
    await expect(s.listSources()).rejects.toThrow("Could not reach Suwayomi: refused");
  });

  it("listens to the setup and download events only while their command runs", async () => {
    let emit: (event: string, payload: unknown) => void = () => {};
    const fake = installFakeBridge({
      "plugin:secrets|get": () => null,
      suwayomi_update: () => {
        emit("suwayomi:setup", { phase: "download", done: 1, total: 2, label: "x" });
        throw "Update failed: disk full";
      },
      suwayomi_download_series: () => {
        emit("suwayomi:progress", { phase: "download", done: 1, total: 3, label: "Ch. 1" });
        emit("suwayomi:covers", {});
        return { series_path: "/m/A" };
      },
    });
    emit = fake.bridge.emit;
    const progress: unknown[] = [];
    await expect(s.updateManaged((p) => progress.push(p))).rejects.toThrow("Update failed: disk full");
    const events: unknown[] = [];
    await s.downloadSeries({ mangaId: 4, libraryRoot: "/m", seriesName: "A", plan: [] }, (e) =>
      events.push(e),
    );
    expect(progress).toEqual([{ phase: "download", done: 1, total: 2, label: "x" }]);
    expect(events).toEqual([
      { phase: "download", done: 1, total: 3, label: "Ch. 1" },
      { phase: "covers", covers: [] },
    ]);
    expect(fake.listeners.size).toBe(0);
  });
});

describe("addresses", () => {
  const withLogin = { url: "http://nas:4567/", username: "ann", password: "hunter2" };

  it.each([
    ["", ""],
    ["/api/v1/extension/icon/a.apk", "http://nas:4567/api/v1/extension/icon/a.apk"],
    ["api/v1/manga/3/thumbnail", "http://nas:4567/api/v1/manga/3/thumbnail"],
    ["HTTPS://cdn.example/cover.jpg", "HTTPS://cdn.example/cover.jpg"],
  ])("asset %j → %j, without the credentials", (path, url) => {
    expect(s.suwayomiAssetUrl(path, withLogin)).toBe(url);
  });

  it("no image address holds the password: covers on the server come as data, icons once per path", async () => {
    const { calls } = installFakeBridge({
      suwayomi_icon_data: ({ path }) => `data:image/png;base64,${btoa(String(path))}`,
    });
    const cover = await s.suwayomiImage("/api/v1/manga/3/thumbnail", withLogin);
    expect(cover).toMatch(/^data:image\/png;base64,/);
    expect(await s.suwayomiImage("https://cdn.example/c.jpg", withLogin)).toBe("https://cdn.example/c.jpg");
    expect(await s.suwayomiImage("/x.png", { ...withLogin, username: "", password: "" })).toBe(
      "http://nas:4567/x.png",
    );
    await Promise.all([s.sourceIconData("/i/a.png", withLogin), s.sourceIconData("/i/a.png", withLogin)]);
    expect(calls.filter((c) => c.args.path === "/i/a.png")).toHaveLength(1);
    for (const text of [cover, s.suwayomiAssetUrl("/i/a.png", withLogin), s.suwayomiMangaUrl(3, withLogin)])
      expect(text).not.toMatch(/hunter2|ann@/);
  });

  it.each([
    ["https://site.example", "/series/9", "https://site.example/series/9"],
    ["https://site.example/", "series/9", "https://site.example/series/9"],
    ["", "/series/9", ""],
    [" https://site.example ", " https://other.example/x ", "https://other.example/x"],
    // Every scheme but http and https is refused, in the address or in the base.
    ["https://site.example", "javascript:alert(1)", ""],
    ["https://site.example", " JavaScript:alert(1)", ""],
    ["https://site.example", "data:text/html,x", ""],
    ["https://site.example", "file:///etc/passwd", ""],
    ["javascript:alert(1)//", "x", ""],
    ["file:///srv", "series/9", ""],
    ["site.example", "/series/9", ""],
    ["https://site.example", "/a:b", "https://site.example/a:b"],
  ])("joins base %j and url %j into %j", (base, url, joined) =>
    expect(s.joinSourceUrl(base, url)).toBe(joined),
  );

  it.each([
    ["https://site.example", "/series/9", "https://site.example/series/9"],
    ["javascript:alert(1)//", "x", "http://nas:4567/manga/12"],
    ["file:///etc", "passwd", "http://nas:4567/manga/12"],
    ["reader-app://open", "/x", "http://nas:4567/manga/12"],
    ["", "", "http://nas:4567/manga/12"],
  ])("a source page of base %j and url %j opens %j", (base, url, page) => {
    expect(s.sourcePageAddress(base, url, 12, withLogin)).toBe(page);
  });

  it("hands the opener web pages only", async () => {
    const { calls } = installFakeBridge({ "plugin:opener|open_url": () => null });
    expect(await s.openWebPage("file:///etc/passwd")).toBe(false);
    expect(await s.openWebPage("https://site.example/a")).toBe(true);
    expect(calls.map((c) => c.args.url)).toEqual(["https://site.example/a"]);
  });
});
